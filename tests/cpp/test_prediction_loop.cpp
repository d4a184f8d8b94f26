// The prediction loop's choice of the next batch.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

#include "runtime/host.h"
#include "service/descriptor.h"
#include "service/exchange_states.h"
#include "service/prediction_loop.h"

namespace {

struct Round {
  std::vector<DescriptorObj*> records;  // the list after the head
  std::vector<int> order;               // 1-based positions, as predicted
  int calls = 0;
};

// Records which connection's batch is predicted.  While the second batch
// is predicted, the first connection and the third close batches: the
// third, behind the one served last, goes before the first one's next.
void recordingPredictor(void* context, const BatchView& batch, int, double* prediction) {
  auto* round = static_cast<Round*>(context);
  for (std::size_t k = 0; k < round->records.size(); ++k)
    if (round->records[k]->xValues == batch.xValues) round->order.push_back(static_cast<int>(k + 1));
  prediction[1] = 0.0;
  if (++round->calls == 2) {
    DescriptorLock lock;
    round->records[0]->state = kStateClosed;
    round->records[2]->state = kStateClosed;
  }
}

std::mutex g_writtenMutex;
std::string g_written;

void keepWritten(const char* text) {
  std::lock_guard<std::mutex> lock(g_writtenMutex);
  g_written += text;
}

bool written(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_writtenMutex);
  return g_written.find(text) != std::string::npos;
}

struct Taken {
  std::atomic<int> calls{0};
};

void countingPredictor(void* context, const BatchView&, int, double* prediction) {
  prediction[1] = 0.0;
  static_cast<Taken*>(context)->calls.fetch_add(1);
}

}  // namespace

TEST(PredictionLoop, WaitingBatchesGoInListOrderAndInRounds) {
  initDescriptorLock();
  resetServiceSignal();
  DescriptorObj* head = makeDescriptorObj(0, 0, kClosedSocket, kIoHeader);
  Round round;
  DescriptorObj* last = head;
  for (int k = 0; k < 3; ++k) {
    DescriptorObj* record = makeDescriptorObj(1, 1, 10 + k, kIoHeader);
    setDescriptorObj(record, 1, 0);
    record->acceptedCount = 1;
    record->state = k < 2 ? kStateClosed : kStateIdle;
    last->next = record;
    record->prev = last;
    last = record;
    round.records.push_back(record);
  }
  markServerEnded();  // the loop ends once no batch waits
  predictForestRT(head, PredictionHook{recordingPredictor, &round, 1});
  EXPECT_EQ(round.order, (std::vector<int>{1, 2, 3, 1}));
  for (DescriptorObj* record : round.records) EXPECT_EQ(record->state, kStateReady);
  freeAllDescriptors(head);
  freeDescriptorObj(head);
  deinitDescriptorLock();
}

// With nothing to predict the loop sleeps instead of spinning (its thread
// spends a small part of the wall time on the processor), and a batch that
// closes later is still taken.
TEST(PredictionLoop, AnIdleLoopSleepsAndStillTakesTheNextBatch) {
  initDescriptorLock();
  resetServiceSignal();
  DescriptorObj* head = makeDescriptorObj(0, 0, kClosedSocket, kIoHeader);
  DescriptorObj* record = makeDescriptorObj(1, 1, 10, kIoHeader);
  setDescriptorObj(record, 1, 0);
  record->acceptedCount = 1;
  record->state = kStateIdle;
  head->next = record;
  record->prev = head;
  Taken taken;
  std::atomic<double> cpuSeconds{-1.0};
  std::thread loop([&] {
    predictForestRT(head, PredictionHook{countingPredictor, &taken, 1});
    timespec used{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    cpuSeconds.store(static_cast<double>(used.tv_sec) + 1e-9 * static_cast<double>(used.tv_nsec));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  {
    DescriptorLock lock;
    record->state = kStateClosed;
  }
  notifyPredictionLoop();
  for (int i = 0; i < 2000 && taken.calls.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  markServerEnded();
  loop.join();
  EXPECT_EQ(taken.calls.load(), 1);
  EXPECT_EQ(record->state, kStateReady);
  // 400 ms idle: a loop that spun would have used most of them.
  EXPECT_GE(cpuSeconds.load(), 0.0);
  EXPECT_LT(cpuSeconds.load(), 0.1);
  freeAllDescriptors(head);
  freeDescriptorObj(head);
  deinitDescriptorLock();
}

TEST(PredictionLoop, TheServersMessagesArePrintedWhileTheServiceRuns) {
  initDescriptorLock();
  resetServiceSignal();
  DescriptorObj* head = makeDescriptorObj(0, 0, kClosedSocket, kIoHeader);
  Taken taken;
  setConsoleWriter(keepWritten);
  bool seenWhileRunning = false;
  // The server's thread prints (as it does when a send fails) and waits
  // for the text to reach the console before it ends the service.
  std::thread server([&] {
    printR("\nMELDRA:  Unsuccessful send to client %10d with errno %10d.", 7, 32);
    for (int i = 0; i < 3000 && !seenWhileRunning; ++i) {
      seenWhileRunning = written("Unsuccessful send to client");
      if (!seenWhileRunning) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    markServerEnded();
  });
  predictForestRT(head, PredictionHook{countingPredictor, &taken, 1});
  server.join();
  setConsoleWriter(nullptr);
  EXPECT_TRUE(seenWhileRunning);
  freeDescriptorObj(head);
  deinitDescriptorLock();
}
