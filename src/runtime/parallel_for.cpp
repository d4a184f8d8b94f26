#include "runtime/parallel_for.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/console_queue.h"
#include "runtime/host.h"

#ifdef _OPENMP
#include <omp.h>
#endif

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

void parallelForRaw(int threads, std::size_t n, ParallelBody body, void* context) {
  if (threads < 1) threads = 1;
  if (n == 0) return;
  if (static_cast<std::size_t>(threads) > n) threads = static_cast<int>(n);

  std::vector<std::string> queues(static_cast<std::size_t>(threads));
  std::atomic<bool> cancelled(false);
  std::exception_ptr failure;
  std::mutex failureMutex;
  std::string* const callerQueue = setThreadConsoleQueue(nullptr);
  setThreadConsoleQueue(callerQueue);

  auto work = [&](int thread, int team) {
    std::string* previous = setThreadConsoleQueue(&queues[static_cast<std::size_t>(thread)]);
    try {
      const BlockRange block = staticBlock(n, team, thread);
      for (std::size_t k = 0; k < block.count; ++k) {
        if (cancelled.load(std::memory_order_relaxed)) break;
        body(context, block.first + k, thread);
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(failureMutex);
      if (!failure) failure = std::current_exception();
      cancelled.store(true, std::memory_order_relaxed);
    }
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
}
