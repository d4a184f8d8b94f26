#include "runtime/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/console_queue.h"
#include "runtime/host.h"
#include "runtime/loop_progress.h"

#ifdef _OPENMP
#include <omp.h>
#endif

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#endif

namespace {

// A process forked from one whose OpenMP team has run (R's mclapply and
// mcparallel fork the session) inherits the runtime's record of that team
// but none of its threads: a team asked for there would wait for ever on
// threads that do not exist.  Such a child runs every region on its one
// thread.
std::atomic<bool> g_forkedChild(false);

void markForkedChild() { g_forkedChild.store(true); }

}  // namespace

// The team may be another library's (one OpenMP runtime serves the whole
// process), so the watch starts when the library is loaded, not at its
// own first region.
void watchForForks() {
#if defined(__unix__) || defined(__APPLE__)
  static const int registered = pthread_atfork(nullptr, nullptr, markForkedChild);
  (void)registered;
#endif
}

bool inForkedChild() { return g_forkedChild.load(); }

int openmpMaxThreads() {
#ifdef _OPENMP
  return omp_get_max_threads();
#else
  return 1;
#endif
}

int applyThreadRule(int requested) {
  const int most = openmpMaxThreads();
  if (requested < 0) return most;
  return requested < most ? requested : most;
}

BlockRange staticBlock(std::size_t n, int threads, int thread) {
  if (threads < 1) threads = 1;
  const std::size_t t = static_cast<std::size_t>(thread);
  const std::size_t q = n / static_cast<std::size_t>(threads);
  const std::size_t r = n % static_cast<std::size_t>(threads);
  if (t < r) return {t * (q + 1) + 1, q + 1};
  return {t * q + r + 1, q};
}

namespace {

// Hands one thread's queued text to whoever called the region: the host
// console, or the caller's own queue when the region is nested.
void forwardQueuedText(std::string* callerQueue, const std::string& text) {
  if (text.empty()) return;
  if (callerQueue != nullptr) {
    callerQueue->append(text);
  } else if (onHostThread()) {
    consoleWriteNow(text.c_str());
  } else {
    printR("%s", text.c_str());
  }
}

}  // namespace

bool parallelForRaw(int threads, std::size_t n, ParallelBody body, void* context,
                    const LoopTracking* tracking) {
  watchForForks();
  if (threads < 1 || inForkedChild()) threads = 1;
  if (n == 0) return true;
  if (static_cast<std::size_t>(threads) > n) threads = static_cast<int>(n);

  std::vector<std::string> queues(static_cast<std::size_t>(threads));
  std::atomic<bool> cancelled(false);
  std::exception_ptr failure;
  std::mutex failureMutex;
  std::string* const callerQueue = setThreadConsoleQueue(nullptr);
  setThreadConsoleQueue(callerQueue);

  // Only the host thread may ask the host anything; a tracked loop started
  // elsewhere runs untracked.
  const bool watching = tracking != nullptr && onHostThread();
  LoopWatch watch = startLoopWatch(watching ? tracking->label : nullptr, n);
  std::atomic<std::size_t> done(0);
  std::atomic<int> blocksFinished(0);
  bool interrupted = false;  // written by thread 0 only

  auto watchOnce = [&]() {
    if (!interrupted && watchLoop(watch, done.load(std::memory_order_relaxed))) {
      interrupted = true;
      cancelled.store(true, std::memory_order_relaxed);
    }
  };

  // Thread 0 has finished its block: it goes on watching, sleeping a
  // little longer each time, until the other threads have finished theirs.
  auto watchUntilOthersFinish = [&](int team) {
    std::chrono::microseconds pause(100);
    while (blocksFinished.load(std::memory_order_acquire) < team - 1) {
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::microseconds(20000));
      watchOnce();
    }
  };

  auto work = [&](int thread, int team) {
    std::string* previous = setThreadConsoleQueue(&queues[static_cast<std::size_t>(thread)]);
    const bool watcher = watching && thread == 0;
    try {
      const BlockRange block = staticBlock(n, team, thread);
      for (std::size_t k = 0; k < block.count; ++k) {
        if (cancelled.load(std::memory_order_relaxed)) break;
        body(context, block.first + k, thread);
        done.fetch_add(1, std::memory_order_relaxed);
        if (watcher) watchOnce();
      }
      if (watcher) watchUntilOthersFinish(team);
    } catch (...) {
      std::lock_guard<std::mutex> lock(failureMutex);
      if (!failure) failure = std::current_exception();
      cancelled.store(true, std::memory_order_relaxed);
    }
    blocksFinished.fetch_add(1, std::memory_order_release);
    setThreadConsoleQueue(previous);
  };

#ifdef _OPENMP
  if (threads == 1) {
    work(0, 1);
  } else {
#pragma omp parallel num_threads(threads)
    work(omp_get_thread_num(), omp_get_num_threads());
  }
#else
  work(0, 1);
#endif

  for (const std::string& text : queues) forwardQueuedText(callerQueue, text);
  if (failure) std::rethrow_exception(failure);
  return !interrupted;
}
