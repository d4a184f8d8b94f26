#include "service/prediction_loop.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "runtime/host.h"
#include "runtime/watch_for.h"
#include "service/exchange_states.h"

namespace {

struct ServiceSignal {
  std::mutex mutex;
  std::condition_variable changed;
  // Written under the mutex; atomic so that the loop can watch it spinning.
  std::atomic<std::uint64_t> generation{0};
  bool serverEnded = false;
  std::atomic<bool> predictionFailed{false};
  std::atomic<bool> interrupted{false};
};

ServiceSignal g_signal;

const PredictionHook* g_layer = nullptr;

std::uint64_t signalGeneration() { return g_signal.generation.load(); }

// How long the loop watches for the next batch before it sleeps: a busy
// service's batches follow each other closely, and an idle service sleeps
// after this short while.
constexpr auto kWatchTime = std::chrono::microseconds(2000);

// True when the server signalled past generation `seen` within kWatchTime.
bool watchForSignal(std::uint64_t seen) {
  return watchFor(kWatchTime, [seen] { return g_signal.generation.load() != seen; });
}

// Sleeps until the server signals past generation `seen`.  The wait is
// bounded so that a lost wake-up could only delay, never stall, the loop.
void waitForSignal(std::uint64_t seen) {
  std::unique_lock<std::mutex> lock(g_signal.mutex);
  g_signal.changed.wait_for(lock, std::chrono::milliseconds(500), [seen] {
    return g_signal.generation != seen || g_signal.serverEnded;
  });
}

// The next closed batch in list order after the connection served last,
// now marked as taken; none when no batch waits.  Batches waiting together
// go in list order (oldest connection first), and in rounds: a connection
// that closes batch after batch waits for the others' batches before its
// next one, so none of them waits behind it for ever.
DescriptorObj* takeClosedBatch(DescriptorObj* head, std::uint64_t& lastServed) {
  DescriptorLock lock;
  DescriptorObj* first = nullptr;  // first waiting in the list
  DescriptorObj* next = nullptr;   // first waiting after the last served
  for (DescriptorObj* record = head->next; record != nullptr; record = record->next) {
    if (record->state != kStateClosed) continue;
    if (first == nullptr) first = record;
    if (record->connectionNumber > lastServed) {
      next = record;
      break;
    }
  }
  DescriptorObj* taken = next != nullptr ? next : first;
  if (taken != nullptr) {
    taken->state = kStatePredicting;
    lastServed = taken->connectionNumber;
  }
  return taken;
}

}  // namespace

void resetServiceSignal() {
  std::lock_guard<std::mutex> lock(g_signal.mutex);
  g_signal.generation = 0;
  g_signal.serverEnded = false;
  g_signal.predictionFailed.store(false);
  g_signal.interrupted.store(false);
}

void notifyPredictionLoop() {
  {
    std::lock_guard<std::mutex> lock(g_signal.mutex);
    ++g_signal.generation;
  }
  g_signal.changed.notify_all();
}

void markServerEnded() {
  {
    std::lock_guard<std::mutex> lock(g_signal.mutex);
    g_signal.serverEnded = true;
    ++g_signal.generation;
  }
  g_signal.changed.notify_all();
}

bool serverHasEnded() {
  std::lock_guard<std::mutex> lock(g_signal.mutex);
  return g_signal.serverEnded;
}

void markPredictionFailed() { g_signal.predictionFailed.store(true); }

bool predictionHasFailed() { return g_signal.predictionFailed.load(); }

bool serviceInterrupted() { return g_signal.interrupted.load(); }

BatchView batchOf(const DescriptorObj* record) {
  return BatchView{record->acceptedCount, record->xSize,     record->augmSize,
                   record->xValues,       record->augmValues, record->laid};
}

void setBatchLayer(const PredictionHook* hook) { g_layer = hook; }

void layClosedBatch(DescriptorObj* record) {
  const PredictionHook* hook = g_layer;
  if (hook == nullptr || hook->lay == nullptr || record->acceptedCount == 0) return;
  record->laid = hook->lay(hook->context, batchOf(record));
  record->releaseLaid = record->laid != nullptr ? hook->release : nullptr;
}

void predictBatchRT(DescriptorObj* record, const PredictionHook& hook) {
  // A batch without accepted observations is ready at once, with no
  // results: there is nothing to drop down the trees.
  if (record->acceptedCount == 0) return;
  hook.predict(hook.context, batchOf(record), hook.threads, record->prediction);
}

namespace {

// How many batches in a row the loop predicts before it looks for an
// interrupt: often enough for a prompt stop, rarely enough to cost nothing.
constexpr unsigned int kBatchesBetweenInterruptLooks = 64;

// On R's thread the loop asks R whether the user interrupted the call; the
// server then ends at its next look, within a select slice.
void lookForInterrupt() {
  if (!g_signal.interrupted.load() && pollUserInterrupt()) g_signal.interrupted.store(true);
}

}  // namespace

void predictForestRT(DescriptorObj* head, const PredictionHook& hook) {
  std::uint64_t lastServed = 0;
  unsigned int sinceLook = 0;
  for (;;) {
    const std::uint64_t seen = signalGeneration();
    const bool ended = serverHasEnded();
    DescriptorObj* record = takeClosedBatch(head, lastServed);
    if (record == nullptr) {
      // The server's messages (a client gone while it was answered) wait
      // for the calling thread; printed while the service is idle, they
      // appear as they happen and do not pile up over a long service.
      flushConsoleQueue();
      if (ended) return;
      lookForInterrupt();
      sinceLook = 0;
      if (!watchForSignal(seen)) waitForSignal(seen);
      continue;
    }
    if (++sinceLook == kBatchesBetweenInterruptLooks) {
      lookForInterrupt();
      sinceLook = 0;
    }
    predictBatchRT(record, hook);
    DescriptorLock lock;
    if (record->state == kStatePredicting) record->state = kStateReady;
  }
}
