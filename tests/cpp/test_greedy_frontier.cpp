/*
 * Checks two parts of greedy tree growth: the window of recent risks that counts a strike when its
 * mean rises, and the linked list of members waiting to be split. Risks go in one at a time
 * through insertRisk. Releasing the list also releases the candidate splits and daughters its
 * members hold, while the leaves they refer to stay with the caller.
 */
#include <gtest/gtest.h>

#include <vector>

#include "grow/greedy_frontier.h"
#include "runtime/host.h"
#include "runtime/indexed_arrays.h"
#include "split/augmentation.h"
#include "tree/node.h"
#include "tree/split_info.h"

namespace {

struct WindowCase {
  const char* name;
  unsigned int lag;
  unsigned int strikeout;
  std::vector<double> risks;
  unsigned int strikes;
};

unsigned int strikesAfter(const WindowCase& c) {
  LatOptTreeObj* lot = makeLatOptTreeObj(c.lag, c.strikeout);
  for (double r : c.risks) insertRisk(1, lot, r);
  // Read before the object that holds it is released.
  const unsigned int strikes = lot->strikes;
  freeLatOptTreeObj(lot);
  return strikes;
}

TEST(GreedyFrontier, StrikeWindowCountsRisesOfTheMovingMean) {
  const double na = naReal();
  // With lag 3 the risks 9, 6, 3 have mean 6, and 12 in place of 9 lifts it to 7: one strike. With
  // lag 1 the mean is the latest risk, so 3, 4, 2, 5, 6 rises three times. An NA keeps its effect
  // after leaving the window: fresh means of {5, 9} and {9, 20} would rise from 7 to 14.5, yet no
  // strike is expected.
  const std::vector<WindowCase> cases = {
      {"filling window judges nothing", 3, 1, {9, 6, 3}, 0},
      {"12 replaces 9 and raises the mean", 3, 1, {9, 6, 3, 12}, 1},
      {"a falling series never strikes", 3, 1, {9, 8, 7, 6, 5, 4}, 0},
      {"equal means are no strike", 2, 1, {5, 5, 5, 5, 5}, 0},
      {"every rise in a full window counts", 1, 1, {3, 4, 2, 5, 6}, 3},
      {"inactive without strikeout", 3, 0, {1, 2, 3, 4, 5, 6}, 0},
      {"NA poisons the mean: no strike after it", 2, 1, {1, na, 5, 9, 20}, 0},
      {"a window of length zero records nothing", 0, 1, {1, 2, 3}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(strikesAfter(c), c.strikes) << c.name;
}

TEST(GreedyFrontier, WindowHoldsTheLastLagValuesDividedByLag) {
  LatOptTreeObj* lot = makeLatOptTreeObj(3, 2);
  EXPECT_EQ(lot->splitCount, 1u);
  EXPECT_EQ(lot->oldest, 0u);
  // The slots run from 1 to 3 and are reused in turn: 12 overwrites slot 1 and the last 3
  // overwrites slot 2, leaving slot 3 the oldest. Slots hold the risk divided by the lag, here 3 /
  // 3 = 1. The means go 6, 7, 6, which is one strike.
  for (double r : {9.0, 6.0, 3.0, 12.0, 3.0}) insertRisk(7, lot, r);
  EXPECT_EQ(lot->count, 3u);
  EXPECT_DOUBLE_EQ(lot->movingMean, (3.0 + 12.0 + 3.0) / 3.0);
  EXPECT_EQ(lot->newest, 2u);
  EXPECT_EQ(lot->oldest, 3u);
  EXPECT_DOUBLE_EQ(lot->window[lot->newest], 1.0);
  EXPECT_EQ(lot->strikes, 1u);
  freeLatOptTreeObj(lot);
}

TEST(GreedyFrontier, NewMembersStartUnsearched) {
  GreedyObj* head = makeGreedyObjHead();
  EXPECT_EQ(head->head, head);
  EXPECT_EQ(head->node, nullptr);
  NodeDerived* node = makeNodeDerived(0);
  GreedyObj* member = makeGreedyObj(node, head);
  EXPECT_EQ(member->node, node);
  EXPECT_EQ(member->nodeAlias, node);
  EXPECT_EQ(member->head, head);
  EXPECT_TRUE(isNA(member->gain));
  EXPECT_EQ(member->splitKind, 0);
  EXPECT_EQ(member->closed, 0);
  EXPECT_EQ(member->cartSplit, nullptr);
  freeGreedyObj(member);
  freeGreedyObj(head);
  // The member did not own its node, so the node is released separately.
  freeNodeDerived(node);
}

// A list whose members still hold candidate splits and daughters releases
// all of them (the sanitizer build checks that nothing leaks).
TEST(GreedyFrontier, ReleasingTheListReleasesCandidatesAndDaughters) {
  makeNode = makeNodeDerived;
  freeNode = freeNodeDerived;
  AugmentationObjCommon common{};
  common.observationCount = 5;
  common.featureCount = 2;
  GreedyObj* head = makeGreedyObjHead();
  GreedyObj* last = head;
  std::vector<NodeDerived*> leaves;
  for (int k = 0; k < 3; ++k) {
    NodeDerived* leaf = makeNodeDerived(2);
    leaves.push_back(leaf);
    GreedyObj* m = makeGreedyObj(leaf, head);
    m->prev = last;
    last->next = m;
    last = m;
    m->cartSplit = makeSplitInfoDerived(&common);
    setCartSplitScore(m->cartSplit, 1, 0.5);
    m->cartLeft = makeNodeDerived(2);
    m->cartRight = makeNodeDerived(2);
    // Only the middle member has a second candidate, so one release meets members with and without
    // it.
    if (k == 1) {
      m->lassoSplit = makeSplitInfoDerived(&common);
      m->lassoLeft = makeNodeDerived(2);
      m->lassoRight = makeNodeDerived(2);
    }
  }
  freeGreedyObjList(head);
  // Freed here because the list does not own the leaves.
  for (NodeDerived* leaf : leaves) freeNodeDerived(leaf);
  SUCCEED();
}

}  // namespace
