#include <gtest/gtest.h>

#include <malloc.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "forest/restore_work.h"
#include "forest_run_state.h"
#include "frame/mode_defaults.h"
#include "frame/option_bits.h"
#include "frame/output_list.h"
#include "frame/run_state.h"
#include "grow/forest_driver.h"
#include "data/predefined_arrays.h"
#include "split/augmentation.h"
#include "tree/leaf_list.h"
#include "tree/node.h"
#include "tree/terminal.h"
#include "tree/tree.h"
#include "runtime/host.h"
#include "saved_forest_fixture.h"
#include "support/console_capture.h"

namespace {

const double NA = naReal();
const double NaN = std::numeric_limits<double>::quiet_NaN();

struct RestoreTreeFixture : ::testing::Test {
  ForestRunState state;
  SavedForest forest = twoTreeHandForest();
  std::vector<double> newX;
  std::vector<double*> newColumns;

  void TearDown() override { endFakeCall(); }

  void lay() {
    state.n = 6;
    state.ntree = 2;
    state.apply();
    VK_hcut = 1;
    TK_opt = OPT_FENS;
    TK_optHigh = OPTH_TERM_MEMB | OPTH_MEMB;
    forest.apply();
  }

  void layNewCases(const std::vector<std::vector<double>>& cases) {
    const unsigned int m = static_cast<unsigned int>(cases.size());
    newX.assign(2 * m, 0.0);
    for (unsigned int i = 0; i < m; ++i) {
      newX[i] = cases[i][0];
      newX[m + i] = cases[i][1];
    }
    newColumns = {nullptr, newX.data() - 1, newX.data() + m - 1};
    TK_fobservationSize = m;
    TK_fobservationIn = newColumns.data();
  }
};

}  // namespace

TEST_F(RestoreTreeFixture, NewCasesFollowTheSavedScoresToTheirLeaves) {
  lay();
  // (x1, x2), the leaf record each tree sends it to, and the average.
  struct Case {
    double x1, x2;
    int g1, g2;
    double prediction;
  };
  const std::vector<Case> cases = {
      {kSplitPoint, 0, 2, 5, (5 + 100) / 2.0},  // the CART point itself goes left
      {5, 1, 3, 5, (1 + 10 + 3 + 100) / 2.0},
      {3, NaN, 2, 5, (5 + 100) / 2.0},          // a NaN score goes left
      // ... but a missing covariate the split does not use leaves it alone:
      // right at tree 1, whose lasso leaf uses x2 and predicts NaN.
      {5, NaN, 3, 5, NaN},
      {6, 4, 3, 5, (1 + 12 + 12 + 100) / 2.0},  // lasso score equal to the cut point: left
      {7, 4, 3, 6, (1 + 14 + 12 + 200) / 2.0},
      {NaN, 0, 2, 5, (5 + 100) / 2.0},
  };
  std::vector<std::vector<double>> x;
  for (const Case& c : cases) x.push_back({c.x1, c.x2});
  layNewCases(x);
  const unsigned int mode = processDefaultPredict();
  ASSERT_EQ(mode, RF_PRED);
  ASSERT_TRUE(vskMain(mode, -1));
  ASSERT_EQ(TK_stackCount, TK_nativeIndex);

  const std::vector<int>& offsets = namedElement("ambrOffset").ints;
  const std::vector<int>& membership = namedElement("nodeMembership").ints;
  const std::vector<double>& all = namedElement("allEnsbRGR").reals;
  const unsigned int m = static_cast<unsigned int>(cases.size());
  ASSERT_EQ(offsets.size(), 2 * m);
  for (unsigned int i = 0; i < m; ++i) {
    EXPECT_EQ(offsets[i], cases[i].g1) << "case " << i + 1;
    EXPECT_EQ(offsets[m + i], cases[i].g2) << "case " << i + 1;
    EXPECT_EQ(membership[i], forest.nodeID[cases[i].g1 - 1]);
    EXPECT_EQ(membership[m + i], forest.nodeID[cases[i].g2 - 1]);
    if (std::isnan(cases[i].prediction)) {
      EXPECT_TRUE(std::isnan(all[i])) << "case " << i + 1;
    } else {
      EXPECT_DOUBLE_EQ(all[i], cases[i].prediction) << "case " << i + 1;
    }
  }
}

TEST_F(RestoreTreeFixture, CartTreesRouteEveryCaseAsItsFullScoreSays) {
  // Both trees CART with mean leaves: tree 1 splits x1 at 4 (leaves 5, 9),
  // tree 2 splits x2 at 2 (leaves 100, 200).
  forest.yBar = {20, 5, 9, 30, 100, 200};
  forest.yStar = {NA, NA, NA, NA, NA, NA};
  forest.betaZ = {-kSplitPoint, -kSplitPoint, -kSplitPoint, -2, -2, -2};
  forest.betaP = {1, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1};
  lay();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double x1, x2;
    int g1, g2;
  };
  // A covariate that is not finite decides only the splits on it (NaN
  // left, an infinity by its sign); the other splits route the case by
  // their own covariates, as for a finite case.
  const std::vector<Case> cases = {
      {kSplitPoint, 2, 2, 5}, {4.5, 2.5, 3, 6}, {inf, 1, 3, 5},   {-inf, 3, 2, 6},
      {5, inf, 3, 6},         {5, NaN, 3, 5},   {NaN, 3, 2, 6},   {3, -inf, 2, 5},
  };
  std::vector<std::vector<double>> x;
  for (const Case& c : cases) x.push_back({c.x1, c.x2});
  layNewCases(x);
  ASSERT_TRUE(vskMain(processDefaultPredict(), -1));
  const std::vector<int>& offsets = namedElement("ambrOffset").ints;
  const std::vector<double>& all = namedElement("allEnsbRGR").reals;
  const unsigned int m = static_cast<unsigned int>(cases.size());
  for (unsigned int i = 0; i < m; ++i) {
    EXPECT_EQ(offsets[i], cases[i].g1) << "case " << i + 1;
    EXPECT_EQ(offsets[m + i], cases[i].g2) << "case " << i + 1;
    EXPECT_DOUBLE_EQ(all[i], (forest.yBar[cases[i].g1 - 1] + forest.yBar[cases[i].g2 - 1]) / 2);
  }
}

TEST_F(RestoreTreeFixture, RestoringPredictsTheTrainingCasesOfTheSavedLists) {
  lay();
  const unsigned int mode = processDefaultPredict();
  ASSERT_EQ(mode, RF_REST);
  ASSERT_TRUE(vskMain(mode, -1));
  const std::vector<double>& all = namedElement("allEnsbRGR").reals;
  const std::vector<int>& membership = namedElement("nodeMembership").ints;
  ASSERT_EQ(all.size(), 6u);
  for (unsigned int i = 1; i <= 6; ++i) {
    const double x1 = TK_observationIn[1][i], x2 = TK_observationIn[2][i];
    const double tree1 = i <= 3 ? 5.0 : 1 + 2 * x1 + 3 * x2;
    const double tree2 = i <= 2 ? 100.0 : 200.0;
    EXPECT_DOUBLE_EQ(all[i - 1], (tree1 + tree2) / 2) << "case " << i;
    EXPECT_EQ(membership[i - 1], i <= 3 ? 1 : 2);
    EXPECT_EQ(membership[6 + i - 1], i <= 2 ? 1 : 2);
  }
}

TEST_F(RestoreTreeFixture, ARootLeafPredictsItsMeanEverywhere) {
  forest.leafCount = {1, 1};
  forest.treeID = {1, 2};
  forest.nodeID = {1, 1};
  forest.nodeSZ = {6, 6};
  forest.brnodeID = {0, 0};
  forest.yBar = {3, 7};
  forest.yStar = {NA, NA};
  forest.betaZ = {0, 0};
  forest.betaP = {0, 0, 0, 0};
  forest.rmbrCount = {6, 6};
  forest.ombrCount = {0, 0};
  forest.ombrIdent = {0, 0};
  lay();
  layNewCases({{1, 1}, {100, -100}});
  ASSERT_TRUE(vskMain(processDefaultPredict(), -1));
  EXPECT_EQ(namedElement("allEnsbRGR").reals, (std::vector<double>{5, 5}));
  EXPECT_EQ(namedElement("ambrOffset").ints, (std::vector<int>{1, 1, 2, 2}));
}

TEST_F(RestoreTreeFixture, AnInternalRecordOfNeitherKindStopsTheCallBeforeAnyTree) {
  // Tree 2's root now has neither yBar nor yStar (both set would make it a
  // factor split).  The checks refuse it before any tree is restored, so
  // that the call releases everything it laid out.
  forest.yStar[3] = naReal();
  lay();
  layNewCases({{1, 1}});
  ConsoleCapture console;
  EXPECT_THROW(vskMain(processDefaultPredict(), -1), FatalError);
  EXPECT_NE(console.text().find("\nVOSKAR: Record 4 is a split that holds neither yBar nor yStar"),
            std::string::npos)
      << console.text();
}

// A saved forest the checks refuse stops the call before any tree is
// restored; what the call had laid out by then (data views, outputs,
// streams, locks, augmentation) is released on the way out, call after
// call.
TEST_F(RestoreTreeFixture, ARefusedForestLeavesNothingBehind) {
  for (int round = 1; round <= 4; ++round) {
    forest = twoTreeHandForest();
    forest.rmbrIdent[4] = 7;
    const struct mallinfo2 before = mallinfo2();
    {
      lay();
      layNewCases({{1, 1}, {2, 2}});
      ConsoleCapture console;
      EXPECT_THROW(vskMain(processDefaultPredict(), -1), FatalError);
      EXPECT_NE(console.text().find("rmbrIdent holds 7 at position 5"), std::string::npos)
          << console.text();
      endFakeCall();
    }
    const struct mallinfo2 after = mallinfo2();
    // The first round also starts what outlives a call (the thread pools).
    if (round >= 2)
      EXPECT_LE(after.uordblks + after.hblkhd, before.uordblks + before.hblkhd + 1024)
          << "round " << round;
  }
}

namespace {

// A restored tree of one split as centered prediction finds it: saved
// sizes on the nodes, saved in-bag lists on the leaves' terminals, no
// in-bag lists on the nodes themselves.
struct RebuildFixture : ::testing::Test {
  AugmentationObjCommon common{};
  std::vector<NodeDerived*> membership = std::vector<NodeDerived*>(4 + 1, nullptr);
  NodeDerived** membershipSlots[2] = {nullptr, nullptr};
  LeafLinkedObj* heads[2] = {nullptr, nullptr};
  LeafLinkedObj* tails[2] = {nullptr, nullptr};
  NodeDerived* root = nullptr;
  std::vector<unsigned int> leftIdents = {1, 2}, rightIdents = {3, 3};

  void SetUp() override {
    makeNode = makeNodeDerived;
    freeNode = freeNodeDerived;
    makeTerminal = makeTerminalDerived;
    freeTerminal = freeTerminalDerived;
    common.observationCount = 4;
    VK_augmObjCommon = &common;
    membershipSlots[1] = membership.data();
    TK_nodeMembership = membershipSlots;
    root = makeNodeDerived(0);
    root->rmbrSize = 4;
    heads[1] = makeLeafLinkedObj();
    tails[1] = heads[1];
    TK_leafLinkedObjHead = heads;
    TK_leafLinkedObjTail = tails;
    addLeaf(true, leftIdents);
    addLeaf(false, rightIdents);
  }
  void addLeaf(bool left, std::vector<unsigned int>& idents) {
    NodeDerived* leaf = makeNodeDerived(0);
    setParent(leaf, root);
    if (left) setLeftDaughter(leaf, root);
    else setRightDaughter(leaf, root);
    leaf->rmbrSize = static_cast<unsigned int>(idents.size());
    LeafLinkedObj* e = makeAndSpliceLeafLinkedObj(tails[1]);
    tails[1] = e;
    e->leafNode = leaf;
    e->leafTerminal = makeTerminalDerived();
    e->leafTerminal->node = leaf;
    e->leafTerminal->rmbrCount = leaf->rmbrSize;
    e->leafTerminal->rmbrIdent = idents.data() - 1;
    leaf->terminal = e->leafTerminal;
  }
  void TearDown() override {
    freeLeafLinkedObjList(heads[1]);
    freeTree(1, root);
    TK_leafLinkedObjHead = TK_leafLinkedObjTail = nullptr;
    TK_nodeMembership = nullptr;
    VK_augmObjCommon = nullptr;
  }
};

}  // namespace

TEST_F(RebuildFixture, EveryNodeCollectsItsInBagCasesInSampleOrder) {
  std::vector<unsigned int> sample = {1, 3, 2, 3};
  rebuildInBagLists(1, root, sample.data() - 1, 4);
  EXPECT_EQ(std::vector<unsigned int>(root->left->rmbrIndex + 1, root->left->rmbrIndex + 3),
            (std::vector<unsigned int>{1, 2}));
  EXPECT_EQ(std::vector<unsigned int>(root->right->rmbrIndex + 1, root->right->rmbrIndex + 3),
            (std::vector<unsigned int>{3, 3}));
}

TEST_F(RebuildFixture, ListsThatDisagreeWithTheSavedOnesStopTheCall) {
  const std::string message =
      "\nVOSKAR:  *** ERROR *** \nVOSKAR: Unable to reconstruct centered prediction memberships for tree 1.";
  struct Case {
    const char* what;
    std::vector<unsigned int> sample;
    unsigned int leftSize;
  };
  const std::vector<Case> cases = {
      {"saved members in another order", {2, 3, 1, 3}, 2},
      {"a drawn case no leaf holds", {1, 3, 4, 3}, 2},
      {"a saved size larger than collected", {1, 3, 2, 3}, 3},
      {"a saved size of zero", {1, 3, 2, 3}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    root->left->rmbrSize = c.leftSize;
    std::vector<unsigned int> sample = c.sample;
    ConsoleCapture console;
    EXPECT_THROW(rebuildInBagLists(1, root, sample.data() - 1, 4), FatalError);
    EXPECT_NE(console.text().find(message), std::string::npos) << console.text();
  }
}
