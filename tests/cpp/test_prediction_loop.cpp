// The prediction loop's choice of the next batch.
#include <gtest/gtest.h>

#include <vector>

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
