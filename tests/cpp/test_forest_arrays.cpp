/*
 * Grows a small forest through vskMain, copies the arrays it returned, and checks them against
 * each other and against later restoring and predicting calls. SetUp runs and closes the grow
 * call, so each test starts from the copies in GrownForest and has room for one call of its own.
 * Restoring tests lay the training data, options and a saved forest with layRestore, add new cases
 * afterwards if they want any, and let processDefaultPredict choose the mode. The results are then
 * looked up by name and compared with the copies.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "forest_run_state.h"
#include "frame/mode_defaults.h"
#include "frame/option_bits.h"
#include "frame/output_list.h"
#include "frame/run_state.h"
#include "grow/forest_driver.h"
#include "runtime/host.h"
#include "saved_forest_fixture.h"

namespace {

constexpr unsigned int kCases = 12;
constexpr unsigned int kTrees = 3;

// The grow call's results the restoring calls are compared with.
struct GrownForest {
  SavedForest forest;
  std::vector<double> oob;
  std::vector<int> membership, bootCounts, ambrOffset, prnodeID, bsfOrder;
};

struct ForestArraysFixture : ::testing::Test {
  ForestRunState state;
  GrownForest grown;

  void TearDown() override { endFakeCall(); }

  // Shared by the growing and the restoring calls, so both run on the same cases. A test that
  // wants another tree size sets VK_lotSize after this call, as the unsplit-tree test does with 1.
  void layTrainingData() {
    state.n = kCases;
    state.ntree = kTrees;
    state.apply();
    VK_lotSize = 4;
  }

  void SetUp() override {
    layTrainingData();
    TK_opt = OPT_FENS | OPT_OENS | OPT_TREE | OPT_BOOT_RANDOM;
    TK_optHigh = OPTH_TERM_MEMB | OPTH_MEMB;
    processDefaultGrow();
    ASSERT_TRUE(vskMain(RF_GROW, -17));
    // The announced and the filled elements must agree in number before one is looked up by name.
    ASSERT_EQ(TK_stackCount, TK_nativeIndex);
    grown.forest = savedForestOfGrowCall();
    grown.oob = namedElement("oobEnsbRGR").reals;
    grown.membership = namedElement("nodeMembership").ints;
    grown.bootCounts = namedElement("bootstrapCount").ints;
    grown.ambrOffset = namedElement("ambrOffset").ints;
    grown.prnodeID = namedElement("prnodeID").ints;
    grown.bsfOrder = namedElement("bsfOrder").ints;
    // The results are copied by this point, so the grow call can be closed and the test body can
    // start another.
    endFakeCall();
  }

  // The run state of an entryPred call on the grown forest.
  void layRestore(SavedForest& forest) {
    layTrainingData();
    TK_opt = OPT_FENS | OPT_OENS | OPT_BOOT_RANDOM;
    TK_optHigh = OPTH_TERM_MEMB | OPTH_MEMB;
    forest.apply();
  }

  // Indexed by one-based case number, so idents from rmbrIdent go in unchanged.
  double response(unsigned int i) const { return TK_responseIn[1][i]; }
};

// NA matches only NA, since a plain comparison with a NaN is false. Otherwise the tolerance grows
// with the value: 1e-12 at a = 0 and 1e-10 at a = 99.
bool sameReal(double a, double b) {
  if (isNA(a) || isNA(b)) return isNA(a) && isNA(b);
  return std::fabs(a - b) <= 1e-12 * (1.0 + std::fabs(a));
}

}  // namespace

// Three running bases move from tree to tree: first for node records, leafBase for per-leaf counts
// and rmbrBase for in-bag idents. A position k within a tree starts at 1, so its index in the
// whole forest is first + k - 1.
TEST_F(ForestArraysFixture, GrowthWritesEveryTreeAsPreorderRecords) {
  const SavedForest& f = grown.forest;
  const unsigned int N = f.records();
  ASSERT_EQ(f.leafCount.size(), kTrees);
  unsigned int expected = 0;
  // A binary tree with L leaves has L - 1 splits and so 2L - 1 records; 4 leaves give 7.
  for (int L : f.leafCount) expected += 2 * L - 1;
  ASSERT_EQ(N, expected);
  ASSERT_EQ(f.width, 2u);  // hcut 0: the base covariates
  ASSERT_EQ(f.rmbrIdent.size(), kTrees * kCases);

  unsigned int first = 0, leafBase = 0;
  std::size_t rmbrBase = 0;
  for (unsigned int t = 1; t <= kTrees; ++t) {
    const unsigned int records = 2 * f.leafCount[t - 1] - 1;
    std::set<int> leafIDs, orders;
    // In-bag idents of each leaf record, in record order.
    std::vector<std::vector<int>> inBag(records + 1);
    unsigned int q = 0;
    std::size_t position = rmbrBase;
    for (unsigned int k = 1; k <= records; ++k) {
      const unsigned int g = first + k - 1;
      EXPECT_EQ(f.treeID[g], static_cast<int>(t));
      // A right daughter of 0 marks a leaf. The per-leaf arrays have no entries for split records,
      // so q moves on at leaves alone.
      if (f.brnodeID[g] == 0) {
        const int count = f.rmbrCount[leafBase + q];
        EXPECT_EQ(f.nodeSZ[g], count);
        for (int r = 0; r < count; ++r) inBag[k].push_back(f.rmbrIdent[position++]);
        ++q;
      }
    }
    EXPECT_EQ(q, static_cast<unsigned int>(f.leafCount[t - 1]));
    EXPECT_EQ(position - rmbrBase, kCases);

    // Subtree in-bag members, gathered bottom-up (daughters follow parents).
    std::vector<std::vector<int>> below(inBag);
    // The unsigned k ends at 0 and fails the test there, so it does not wrap around.
    for (unsigned int k = records; k >= 1; --k) {
      const unsigned int g = first + k - 1;
      if (f.brnodeID[g] == 0) continue;
      const unsigned int right = f.brnodeID[g];
      // In pre-order the left daughter is the very next record, which is why only the right one
      // has a stored position.
      below[k] = below[k + 1];
      below[k].insert(below[k].end(), below[right].begin(), below[right].end());
    }

    // Positions start at 1, so 0 can stand for the root's missing parent.
    EXPECT_EQ(grown.prnodeID[first], 0);
    for (unsigned int k = 1; k <= records; ++k) {
      const unsigned int g = first + k - 1;
      EXPECT_TRUE(std::isnan(f.yStar[g]) && isNA(f.yStar[g]));
      if (f.brnodeID[g] == 0) {
        EXPECT_EQ(grown.bsfOrder[g], 0);
        leafIDs.insert(f.nodeID[g]);
        double sum = 0;
        // A case drawn twice appears twice in inBag and weighs twice in the leaf mean.
        for (int h : inBag[k]) sum += response(h);
        EXPECT_NEAR(f.yBar[g], sum / inBag[k].size(), 1e-12);
        continue;
      }
      const unsigned int right = f.brnodeID[g];
      // The left subtree takes at least the record at k + 1, so the right daughter starts at k + 2
      // or later.
      ASSERT_GT(right, k + 1);
      ASSERT_LE(right, records);
      EXPECT_EQ(grown.prnodeID[g + 1], static_cast<int>(k));
      EXPECT_EQ(grown.prnodeID[first + right - 1], static_cast<int>(k));
      EXPECT_EQ(f.nodeSZ[g], f.nodeSZ[g + 1] + f.nodeSZ[first + right - 1]);
      orders.insert(grown.bsfOrder[g]);
      // A CART record: -s, then 1 at the split covariate.
      const double* row = &f.betaP[static_cast<std::size_t>(g) * f.width];
      // The row {1, 0} gives v = 1 and {0, 1} gives v = 2; row[2 - v] is then the other
      // covariate's coefficient.
      const int v = row[0] == 1.0 ? 1 : 2;
      EXPECT_EQ(row[v - 1], 1.0);
      EXPECT_EQ(row[2 - v], 0.0);
      EXPECT_FALSE(isNA(f.yBar[g]));
      // The cut is stored negated. Members equal to it belong to the left daughter, hence LE on
      // the left and GT on the right.
      const double s = -f.betaZ[g];
      for (int h : below[k + 1]) EXPECT_LE(TK_observationIn[v][h], s);
      for (int h : below[right]) EXPECT_GT(TK_observationIn[v][h], s);
    }
    // With L leaves and L - 1 splits counted, equal sets mean that each leaf number from 1 to L
    // and each split order from 1 to L - 1 occurs exactly once.
    std::set<int> allLeaves, allOrders;
    for (int id = 1; id <= f.leafCount[t - 1]; ++id) allLeaves.insert(id);
    for (int o = 1; o < f.leafCount[t - 1]; ++o) allOrders.insert(o);
    EXPECT_EQ(leafIDs, allLeaves);
    EXPECT_EQ(orders, allOrders);
    first += records;
    leafBase += f.leafCount[t - 1];
    rmbrBase += kCases;
  }
}

TEST_F(ForestArraysFixture, LeafOffsetsNameTheLeafRecordOfEveryTrainingCase) {
  const SavedForest& f = grown.forest;
  ASSERT_EQ(grown.ambrOffset.size(), kTrees * kCases);
  for (unsigned int t = 1; t <= kTrees; ++t) {
    for (unsigned int i = 1; i <= kCases; ++i) {
      // The offsets lie tree by tree, kCases apiece: case 3 of tree 2 is at index 12 + 2 = 14. The
      // value is a one-based record number within the whole forest, not within the tree.
      const int g = grown.ambrOffset[(t - 1) * kCases + i - 1];
      ASSERT_GE(g, 1);
      ASSERT_LE(g, static_cast<int>(f.records()));
      EXPECT_EQ(f.treeID[g - 1], static_cast<int>(t));
      EXPECT_EQ(f.brnodeID[g - 1], 0);
      EXPECT_EQ(grown.membership[(t - 1) * kCases + i - 1], f.nodeID[g - 1]);
    }
  }
}

TEST_F(ForestArraysFixture, RestoringWithTheSavedSeedsReproducesTheGrowCall) {
  SavedForest forest = grown.forest;
  layRestore(forest);
  const unsigned int mode = processDefaultPredict();
  // Without new cases the prediction defaults settle on restoring.
  ASSERT_EQ(mode, RF_REST);
  ASSERT_TRUE(vskMain(mode, -4242));  // any run seed: chain A comes from the saved seeds
  ASSERT_EQ(TK_stackCount, TK_nativeIndex);
  EXPECT_EQ(namedElement("bootstrapCount").ints, grown.bootCounts);
  EXPECT_EQ(namedElement("nodeMembership").ints, grown.membership);
  // Restoring returns no membership arrays of its own.
  EXPECT_FALSE(hasElement("ambrOffset"));
  const std::vector<double>& oob = namedElement("oobEnsbRGR").reals;
  ASSERT_EQ(oob.size(), grown.oob.size());
  for (std::size_t i = 0; i < oob.size(); ++i)
    EXPECT_TRUE(sameReal(oob[i], grown.oob[i])) << "case " << i + 1 << ": " << oob[i] << " vs " << grown.oob[i];
}

TEST_F(ForestArraysFixture, PredictingTheTrainingCasesSendsEachToItsRecordedLeaf) {
  SavedForest forest = grown.forest;
  layRestore(forest);
  // Giving a count of new cases turns the mode into RF_PRED. The training matrix serves as the new
  // data, so every case has a known leaf in each tree.
  TK_fobservationSize = kCases;
  TK_fobservationIn = TK_observationIn;
  const unsigned int mode = processDefaultPredict();
  ASSERT_EQ(mode, RF_PRED);
  ASSERT_TRUE(vskMain(mode, -3));
  ASSERT_EQ(TK_stackCount, TK_nativeIndex);
  EXPECT_EQ(namedElement("ambrOffset").ints, grown.ambrOffset);
  EXPECT_EQ(namedElement("nodeMembership").ints, grown.membership);
  const std::vector<double>& all = namedElement("allEnsbRGR").reals;
  ASSERT_EQ(all.size(), kCases);
  for (unsigned int i = 1; i <= kCases; ++i) {
    double sum = 0;
    for (unsigned int t = 1; t <= kTrees; ++t)
      sum += forest.yBar[grown.ambrOffset[(t - 1) * kCases + i - 1] - 1];
    EXPECT_NEAR(all[i - 1], sum / kTrees, 1e-12) << "case " << i;
  }
}

TEST_F(ForestArraysFixture, OnlySelectedTreesPredict) {
  SavedForest forest = grown.forest;
  // One flag per tree, so tree 2 predicts alone. The offsets keep their full layout with zeros for
  // the other trees, and the ensemble is tree 2's leaf mean, not a third of it.
  forest.getTree = {0, 1, 0};
  layRestore(forest);
  TK_fobservationSize = kCases;
  TK_fobservationIn = TK_observationIn;
  ASSERT_TRUE(vskMain(processDefaultPredict(), -3));
  const std::vector<int>& offsets = namedElement("ambrOffset").ints;
  const std::vector<double>& all = namedElement("allEnsbRGR").reals;
  for (unsigned int i = 1; i <= kCases; ++i) {
    EXPECT_EQ(offsets[i - 1], 0);
    EXPECT_EQ(offsets[2 * kCases + i - 1], 0);
    const int g = offsets[kCases + i - 1];
    EXPECT_EQ(g, grown.ambrOffset[kCases + i - 1]);
    EXPECT_DOUBLE_EQ(all[i - 1], forest.yBar[g - 1]);
  }
}

TEST_F(ForestArraysFixture, AForestOfUnsplitTreesIsOneRecordPerTree) {
  // Grows afresh instead of using the forest from SetUp. A tree size of 1 leaves each root
  // unsplit, so record t of the forest is the whole of tree t and every case has offset t.
  layTrainingData();
  VK_lotSize = 1;
  TK_opt = OPT_OENS | OPT_TREE | OPT_BOOT_RANDOM;
  TK_optHigh = OPTH_TERM_MEMB;
  processDefaultGrow();
  ASSERT_TRUE(vskMain(RF_GROW, -5));
  EXPECT_EQ(namedElement("brnodeID").ints, std::vector<int>(kTrees, 0));
  EXPECT_EQ(namedElement("prnodeID").ints, std::vector<int>(kTrees, 0));
  EXPECT_EQ(namedElement("bsfOrder").ints, std::vector<int>(kTrees, 0));
  EXPECT_EQ(namedElement("rmbrCount").ints, std::vector<int>(kTrees, kCases));
  const std::vector<int>& offsets = namedElement("ambrOffset").ints;
  for (unsigned int t = 1; t <= kTrees; ++t)
    for (unsigned int i = 1; i <= kCases; ++i) EXPECT_EQ(offsets[(t - 1) * kCases + i - 1], static_cast<int>(t));
}
