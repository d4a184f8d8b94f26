// Forests over a factor covariate: growth splits it by level sets, routes
// its out-of-bag cases by their level, saves the sets in the forest arrays,
// and prediction and the served trees route new cases by the same sets.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "forest_run_state.h"
#include "frame/mode_defaults.h"
#include "frame/option_bits.h"
#include "frame/run_state.h"
#include "grow/forest_driver.h"
#include "runtime/host.h"
#include "runtime/indexed_arrays.h"
#include "saved_forest_fixture.h"
#include "service/served_drop.h"
#include "split/augmentation.h"
#include "support/console_capture.h"
#include "tree/factor_levels.h"
#include "tree/node.h"
#include "tree/split_info.h"
#include "tree_split_fixture.h"

namespace {

constexpr unsigned int kCases = 40;
constexpr unsigned int kTrees = 6;
constexpr unsigned int kLevels = 5;
const double NA = naReal();
const double NaN = std::numeric_limits<double>::quiet_NaN();

// The response of a level: levels 1, 3 and 4 are high, 2 and 5 low, so no
// ordering of the codes separates them with one point.
double levelEffect(unsigned int level) { return level == 1 || level == 3 || level == 4 ? 10.0 : 0.0; }

// Grows one small forest and keeps copies of its saved records, membership and out-of-bag values,
// so that a test can end the growing call and start a predicting one against them.
struct FactorForestFixture : ::testing::Test {
  ForestRunState state;
  SavedForest grown;
  std::vector<int> grownOffsets, grownMembership;
  std::vector<double> grownOob;

  // Ends whatever call a test left open, including when an assertion returned early.
  void TearDown() override { endFakeCall(); }

  // x1 a factor of five levels, x2 noise; y the level's effect plus a
  // little of x2.
  void layTrainingData() {
    state.n = kCases;
    state.ntree = kTrees;
    state.xType = "CR";
    state.xLevelsMax = {kLevels, 0};
    state.xLevelsCnt = {kLevels};
    state.apply();
    for (unsigned int i = 1; i <= kCases; ++i) {
      // 7 and 5 share no factor, so the codes cycle through the five levels and each gets 8 of the
      // 40 cases; case 1 gets 1 + 7 % 5 = 3.
      const unsigned int level = 1 + (i * 7) % kLevels;
      state.covariates[i - 1] = level;
      // x2 stays in [0, 1), so it moves the response by less than 0.1 against a gap of 10 between
      // high and low levels.
      state.covariates[kCases + i - 1] = (i * 13) % 17 / 17.0;
      state.responses[i - 1] = levelEffect(level) + 0.1 * state.covariates[kCases + i - 1];
    }
    VK_lotSize = 3;
    TK_nodeSize = 1;
  }

  void growForest() {
    layTrainingData();
    TK_opt = OPT_FENS | OPT_OENS | OPT_TREE | OPT_BOOT_RANDOM;
    TK_optHigh = OPTH_TERM_MEMB | OPTH_MEMB;
    processDefaultGrow();
    ASSERT_TRUE(vskMain(RF_GROW, -23));
    ASSERT_EQ(TK_stackCount, TK_nativeIndex);
    // The results are copied out before endFakeCall closes the call they belong to.
    grown = savedForestOfGrowCall();
    grownOffsets = namedElement("ambrOffset").ints;
    grownMembership = namedElement("nodeMembership").ints;
    grownOob = namedElement("oobEnsbRGR").reals;
    endFakeCall();
  }

  // Lays the same training data again before the saved forest. Callers pass their own copy, so
  // editing a record leaves the grown forest as it was.
  void layRestore(SavedForest& forest) {
    layTrainingData();
    TK_opt = OPT_FENS | OPT_BOOT_RANDOM;
    TK_optHigh = OPTH_TERM_MEMB | OPTH_MEMB;
    forest.apply();
  }
};

// The levels of the set held in record g (global, 0-based) of a forest.
std::vector<unsigned int> savedLevels(const SavedForest& f, std::size_t g) {
  std::vector<unsigned int> levels;
  // One word is enough for five levels: level l is bit l - 1, so a stored 13 (binary 1101) means
  // levels 1, 3 and 4.
  const unsigned int word = static_cast<unsigned int>(f.betaZ[g]);
  for (unsigned int l = 1; l <= 32; ++l)
    if ((word >> (l - 1)) & 1u) levels.push_back(l);
  return levels;
}

}  // namespace

TEST_F(FactorForestFixture, TheRootSplitsTheLevelsByTheirEffectAndIsSavedAsItsLevelSet) {
  growForest();
  std::size_t first = 0;
  for (unsigned int t = 1; t <= kTrees; ++t) {
    // A nonzero brnodeID marks a split record, so this makes sure the root was split before its
    // level set is read.
    ASSERT_NE(grown.brnodeID[first], 0) << "tree " << t;
    // A factor record: the node's mean, the covariate in yStar, the set in
    // betaZ and the rest of the row zero.
    EXPECT_FALSE(isNA(grown.yBar[first]));
    EXPECT_EQ(grown.yStar[first], 1.0);
    for (unsigned int j = 0; j < grown.width; ++j)
      EXPECT_EQ(grown.betaP[first * grown.width + j], 0.0);
    const std::vector<unsigned int> left = savedLevels(grown, first);
    // Either group may be sent left. The first level of the set tells which one, and the loop then
    // requires exactly that group: {1, 3, 4} or {2, 5}.
    const bool high = levelEffect(left.front()) > 0;
    for (unsigned int level = 1; level <= kLevels; ++level) {
      const bool in = std::find(left.begin(), left.end(), level) != left.end();
      EXPECT_EQ(in, (levelEffect(level) > 0) == high) << "tree " << t << ", level " << level;
    }
    // A binary tree with L leaves has 2L - 1 nodes, one record each, so this steps to the next
    // root; 4 leaves take 7 records.
    first += 2 * grown.leafCount[t - 1] - 1;
  }
}

TEST_F(FactorForestFixture, OutOfBagCasesGoByTheirLevel) {
  growForest();
  unsigned int predicted = 0;
  for (unsigned int i = 1; i <= kCases; ++i) {
    // A case drawn by all six trees has no out-of-bag value and is passed over.
    if (isNA(grownOob[i - 1]) || std::isnan(grownOob[i - 1])) continue;
    ++predicted;
    const double truth = levelEffect(static_cast<unsigned int>(state.covariates[i - 1]));
    // A case sent down the wrong side would be off by about 10, while x2 accounts for less than
    // 0.1.
    EXPECT_NEAR(grownOob[i - 1], truth, 0.5) << "case " << i;
  }
  // Keeps the loop from passing merely because nearly every case was skipped.
  EXPECT_GT(predicted, kCases / 2);
}

TEST_F(FactorForestFixture, PredictingTheTrainingCasesFindsTheLeavesGrowthPutThemIn) {
  growForest();
  SavedForest forest = grown;
  layRestore(forest);
  TK_fobservationSize = kCases;
  // The training columns double as the new cases. This has to follow layRestore, which applies the
  // state again.
  TK_fobservationIn = TK_observationIn;
  ASSERT_EQ(processDefaultPredict(), RF_PRED);
  ASSERT_TRUE(vskMain(RF_PRED, -3));
  // Out-of-bag cases included: growth routed them by the same level sets.
  EXPECT_EQ(namedElement("ambrOffset").ints, grownOffsets);
  EXPECT_EQ(namedElement("nodeMembership").ints, grownMembership);
}

TEST_F(FactorForestFixture, NewCasesWithUnknownOrMissingLevelsTakeTheRightSide) {
  growForest();
  SavedForest forest = grown;
  layRestore(forest);
  // After the five real levels come missing values, codes outside 1 to 5 and a fraction, none of
  // which can be in a level set.
  const std::vector<double> x1 = {1, 2, 3, 4, 5, NaN, NA, 0, 6, 2.5, 1e9};
  const unsigned int m = static_cast<unsigned int>(x1.size());
  std::vector<double> columns(2 * m, 0.5);
  for (unsigned int i = 0; i < m; ++i) columns[i] = x1[i];
  std::vector<double*> views = {nullptr, columns.data() - 1, columns.data() + m - 1};
  TK_fobservationSize = m;
  TK_fobservationIn = views.data();
  ASSERT_EQ(processDefaultPredict(), RF_PRED);
  ASSERT_TRUE(vskMain(RF_PRED, -3));
  const std::vector<int>& offsets = namedElement("ambrOffset").ints;
  std::size_t first = 0;
  for (unsigned int t = 1; t <= kTrees; ++t) {
    const std::vector<unsigned int> left = savedLevels(grown, first);
    // brnodeID counts from 1 within its tree and first from 0 over the forest, so their sum is the
    // 1-based global record: first = 7 with brnodeID 4 gives 11. The right daughter's records
    // follow those of the left, so a leaf at or past this one lies on the right.
    const int rightRecord = static_cast<int>(first) + grown.brnodeID[first];  // 1-based global
    for (unsigned int i = 0; i < m; ++i) {
      // True only for values in the root's left set; real levels of the other group are false too.
      // NaN equals nothing, so it also counts as not found.
      const bool known = std::find(left.begin(), left.end(), x1[i]) != left.end();
      const int g = offsets[(t - 1) * m + i];
      EXPECT_EQ(g >= rightRecord, !known) << "tree " << t << ", x1 = " << x1[i];
    }
    first += 2 * grown.leafCount[t - 1] - 1;
  }
}

TEST_F(FactorForestFixture, ABrokenFactorRecordIsRefusedBeforeAnyTreeIsRestored) {
  growForest();
  struct Case {
    double yStar, betaZ;
    std::string message;
  };
  // One field is broken at a time: 5 is a valid word for levels 1 and 3, so the first two cases
  // can fail only on the covariate, and covariate 1 is valid, so the rest can fail only on the
  // set.
  const std::vector<Case> cases = {
      {3.0, 5.0, "\nVOSKAR: Record 1 is a factor split on covariate 3, which is not one of the covariates of the forest."},
      {1.5, 5.0, "\nVOSKAR: Record 1 is a factor split on covariate 1.5, which is not one of the covariates of the forest."},
      {1.0, 2.5, "\nVOSKAR: Record 1 is a factor split whose level set holds 2.5, which is not a 32-bit word."},
      {1.0, -1.0, "\nVOSKAR: Record 1 is a factor split whose level set holds -1, which is not a 32-bit word."},
      {1.0, 0.0, "\nVOSKAR: Record 1 is a factor split with an empty level set"},
  };
  for (const Case& c : cases) {
    SavedForest forest = grown;
    forest.yStar[0] = c.yStar;
    forest.betaZ[0] = c.betaZ;
    layRestore(forest);
    TK_fobservationSize = kCases;
    TK_fobservationIn = TK_observationIn;
    ConsoleCapture console;
    EXPECT_THROW(vskMain(processDefaultPredict(), -3), FatalError);
    EXPECT_NE(console.text().find(c.message), std::string::npos) << console.text();
    // The refused call is closed here so that the next case starts a fresh one.
    endFakeCall();
  }
}

TEST_F(FactorForestFixture, AFactorWhoseLevelSetsCannotBeSavedIsRefusedBeforeGrowth) {
  layTrainingData();
  // 97 levels need four words; two covariates give records of three.
  state.xLevelsMax = {97, 0};
  // The level maximum changed after layTrainingData had applied the state, so it is applied again.
  // The data still hold only codes 1 to 5; the refusal rests on the declared 97 against 3 words of
  // 32 bits, 96 levels.
  state.apply();
  TK_opt = OPT_FENS | OPT_OENS | OPT_TREE | OPT_BOOT_RANDOM;
  TK_optHigh = OPTH_TERM_MEMB;
  processDefaultGrow();
  ConsoleCapture console;
  EXPECT_THROW(vskMain(RF_GROW, -23), FatalError);
  EXPECT_NE(console.text().find("\nVOSKAR: Factor covariate 1 has 97 levels, but a saved forest of "
                                "2 design features holds level sets of at most 96 levels."),
            std::string::npos)
      << console.text();
  endFakeCall();
  // Without the forest there is nothing to save, and the forest grows.
  layTrainingData();
  // layTrainingData has put the maximum back to five, so 97 must be set again for the second run
  // to differ only in the missing OPT_TREE.
  state.xLevelsMax = {97, 0};
  state.apply();
  TK_opt = OPT_FENS | OPT_OENS | OPT_BOOT_RANDOM;
  processDefaultGrow();
  EXPECT_TRUE(vskMain(RF_GROW, -23));
}

// Builds a root with two leaves by hand, so the level routing of a served tree is checked without
// growing a forest.
TEST(ServedFactorSplit, RowsGoByTheirLevelAsTheDropSendsThem) {
  bindTreeSlots();
  Design design{4, 2};
  AugmentationObjCommon* common =
      getAugmentationObjCommon(0, 4, 2, design.columnViews(), 0, nullptr, nullptr, design.y);
  NodeDerived* root = makeNode(2);
  root->augm = getAugmentationObjSimple(common);
  SplitInfoDerived* split = makeSplitInfoDerived(common);
  split->beta = dvector(1, 3);
  split->beta[1] = NA;
  split->beta[2] = 1.0;
  split->beta[3] = 0.0;
  split->threshold = 0.0;
  split->splitCovariate = 1;
  split->mwcpCount = 1;
  split->mwcp = uivector(1, 1);
  // Starts from an empty set; levels 2 and 3 then set bits 1 and 2, making the word 6.
  split->mwcp[1] = 0;
  setLevelBit(split->mwcp, 2);
  setLevelBit(split->mwcp, 3);
  root->split = split;
  NodeDerived* left = makeNode(2);
  NodeDerived* right = makeNode(2);
  left->yBar = 5.0;
  right->yBar = 9.0;
  setParent(left, root);
  setParent(right, root);
  setLeftDaughter(left, root);
  setRightDaughter(right, root);

  ServedTree* served = makeServedTree(1, root, 2, 2);
  // (x1, x2) per row: levels in the set go left, all others right.
  const std::vector<double> values = {2, 0, 3, 7, 1, 0, 4, 0, NaN, 0, 2.5, 0};
  // Flags are 1-based like the sums, so the 1 at index 5 marks the NaN row. The 2.5 in row 6 is
  // left unflagged and must still go right.
  const char slow[7] = {0, 0, 0, 0, 0, 1, 0};
  ServedRows rows{values.data(), slow, 6, 2, nullptr, 1, true};
  std::vector<double> sum(7, 0.0);
  ServedWalkRoom room;
  addServedTreePredictions(served, rows, sum.data(), room);
  // Rows 1 and 2 hold levels 2 and 3 and add the left mean 5; the other four add 9. Slot 0 of the
  // sums is unused.
  EXPECT_EQ(std::vector<double>(sum.begin() + 1, sum.end()),
            (std::vector<double>{5, 5, 9, 9, 9, 9}));
  freeServedTree(served);

  freeNode(left);
  freeNode(right);
  freeNode(root);
  freeAugmentationObjCommon(common);
}
