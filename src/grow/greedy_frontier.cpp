/*
 * Builds and releases two kinds of record: members of a doubly linked list, each holding a node
 * with its split candidates, and a ring of recent values that counts how often their moving mean
 * rises. Members start unlinked, and whoever links them must set both next and prev, since the
 * list release walks both. Releasing a member reads its node, so the node must outlive it.
 */
#include "grow/greedy_frontier.h"

#include "runtime/host.h"
#include "runtime/indexed_arrays.h"
#include "split/augmentation.h"
#include "tree/node.h"
#include "tree/record_pool.h"
#include "tree/split_info.h"

GreedyObj* makeGreedyObj(NodeDerived* node, GreedyObj* head) {
  RecordPool* pool = lentRecordPool();
  auto* member = static_cast<GreedyObj*>(pool != nullptr ? carveRecord(pool, sizeof(GreedyObj))
                                                         : gblock(sizeof(GreedyObj)));
  // Remembers where the memory came from, because freeGreedyObj returns only block-allocated
  // records and leaves pooled ones to their pool.
  member->pooled = pool != nullptr ? 1 : 0;
  member->node = node;
  member->nodeAlias = node;
  member->lassoLeft = nullptr;
  member->lassoRight = nullptr;
  member->cartLeft = nullptr;
  member->cartRight = nullptr;
  member->next = nullptr;
  member->prev = nullptr;
  member->head = head;
  member->lassoSplit = nullptr;
  member->cartSplit = nullptr;
  member->closed = 0;
  member->gain = naReal();
  member->splitKind = 0;
  return member;
}

GreedyObj* makeGreedyObjHead() {
  GreedyObj* head = makeGreedyObj(nullptr, nullptr);
  head->head = head;
  return head;
}

void freeGreedyObj(GreedyObj* member) {
  // The head has no node, so common stays null for it; the member's own node is read here but not
  // freed.
  AugmentationObjCommon* common =
      (member->node != nullptr && member->node->augm != nullptr) ? member->node->augm->common
                                                                 : nullptr;
  if (member->lassoSplit != nullptr) freeSplitInfoDerived(member->lassoSplit, common);
  if (member->cartSplit != nullptr) freeSplitInfoDerived(member->cartSplit, common);
  if (member->lassoLeft != nullptr) freeNode(member->lassoLeft);
  if (member->lassoRight != nullptr) freeNode(member->lassoRight);
  if (member->cartLeft != nullptr) freeNode(member->cartLeft);
  if (member->cartRight != nullptr) freeNode(member->cartRight);
  if (!member->pooled) free_gblock(member);
}

void freeGreedyObjList(GreedyObj* member) {
  // Walk to the tail first and release backwards: the successors of every
  // member go before it, without recursion over a long frontier.
  if (member == nullptr) return;
  GreedyObj* last = member;
  while (last->next != nullptr) last = last->next;
  while (true) {
    GreedyObj* before = last->prev;
    // Decided before the free, while last still points to a live record; members ahead of the
    // starting one are left alone.
    bool done = (last == member);
    freeGreedyObj(last);
    if (done) break;
    last = before;
  }
}

LatOptTreeObj* makeLatOptTreeObj(unsigned int lag, unsigned int strikeout) {
  auto* record = static_cast<LatOptTreeObj*>(gblock(sizeof(LatOptTreeObj)));
  record->active = (strikeout != 0) ? 1 : 0;
  record->strikes = 0;
  record->lag = lag;
  record->window = dvector(1, static_cast<Index>(lag) + 1);
  for (unsigned int i = 1; i <= lag; ++i) record->window[i] = 0.0;
  record->count = 0;
  record->oldest = 0;
  record->newest = 0;
  record->movingMean = 0.0;
  record->splitCount = 1;
  return record;
}

void freeLatOptTreeObj(LatOptTreeObj* record) {
  free_dvector(record->window, 1, static_cast<Index>(record->lag) + 1);
  free_gblock(record);
}

void insertRisk(unsigned int /*tree*/, LatOptTreeObj* record, double x) {
  // A window of length zero holds nothing; without this guard the full-
  // window branch would read slot 0, outside the ring.
  if (record->active == 0 || record->lag == 0) return;
  // Each slot holds its share of the mean, so a full window sums to the mean: with lag 2, inputs 4
  // and 2 store 2 and 1, giving 3.
  const double v = x / record->lag;
  unsigned int w = record->newest + 1;
  if (record->count < record->lag) {
    if (record->count == 0) record->oldest = 1;
    record->newest = w;
    record->count += 1;
    record->movingMean += v;
    record->window[w] = v;
    return;
  }
  // Swaps the oldest share for the new one: a third input of 6 gives 3 - 2 + 3 = 4, a rise and so
  // a strike. Slot 1 is then overwritten and slot 2 becomes the oldest.
  const double m = record->movingMean - record->window[record->oldest] + v;
  if (m - record->movingMean > 0) record->strikes += 1;
  record->movingMean = m;
  record->newest = (w > record->lag) ? 1 : w;
  record->oldest = (record->oldest + 1 > record->lag) ? 1 : record->oldest + 1;
  record->window[record->newest] = v;
}
