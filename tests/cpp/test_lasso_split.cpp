#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "lasso/node_lasso_fit.h"
#include "lasso_node_fixture.h"
#include "split/best_split.h"
#include "split/lasso_split.h"
#include "support/console_capture.h"
#include "tree_split_fixture.h"

namespace {

TEST(SplitRuleGreedyOne, CutIsTheLargestValueOfTheBestLeftGroup) {
  struct Case {
    std::vector<double> values;
    double cut;
  };
  const Case cases[] = {
      {{1, 2, 3, 10}, 3},    // scores 76, 89, 112
      {{10, 3, 1, 2}, 3},    // order of the input does not matter
      {{-1, 0, 1}, -1},      // equal maxima at j = 1 and 2: the lower position wins
      {{7.5}, 7.5},          // one value
      {{4, 4, 9, 9, 9}, 4},  // ties are never split
      // Far from zero: plain sums would carry rounding of about 2e-16 * 1.6e21
      // per score, more than the scores differ by.
      {{1e10 + 1, 1e10 + 2, 1e10 + 3, 1e10 + 10}, 1e10 + 3},
  };
  for (const Case& c : cases) {
    std::vector<double> v(1, 0.0);
    v.insert(v.end(), c.values.begin(), c.values.end());
    EXPECT_DOUBLE_EQ(splitRuleGreedyOne(1, static_cast<unsigned int>(c.values.size()), v.data()), c.cut);
  }
}

// A root with its lasso fit over a design of two covariates.
class LassoSplit : public ::testing::Test {
 protected:
  SplitRunStateGuard splitGuard;
  LassoRunStateGuard lassoGuard{5};
  unsigned int n = 0;
  Design design{1, 2};
  std::vector<double> yHatTree;
  AugmentationObjCommon* common = nullptr;
  NodeDerived* root = nullptr;
  GreedyObj member{};
  TreeStreams* streams = nullptr;

  void SetUp() override {
    bindTreeSlots();
    TK_xType = nullptr;
    TK_nsplit = 0;
    TK_nodeSize = 1;
    TK_mtry = 2;
    TK_xSize = 2;
    TK_opt = 0;
    VK_optLocal = 0;
    VK_splitRule = 1;
    streams = new TreeStreams();
  }
  void TearDown() override {
    if (member.node) releaseMember(member);
    if (root) freeNodeDerived(root);
    if (common) freeAugmentationObjCommon(common);
    delete streams;
  }
  // Lays out the data, fits the root's lasso over the in-bag list and
  // makes it a lasso node whose fitted values are in yHatTree.
  void makeRoot(unsigned int cases, const std::vector<unsigned int>& inBag,
                const std::vector<unsigned int>& outOfBag) {
    n = cases;
    TK_observationSize = n;
    common = getAugmentationObjCommon(1, n, 2, design.columnViews(), 0, nullptr, nullptr, design.y);
    root = makeNode(2);
    root->observationSize = n;
    root->nodeID = 1;
    root->permissible[1] = root->permissible[2] = 1;
    root->allCapacity = root->allSize = n;
    root->allIndex = uivector(1, n);
    for (unsigned int i = 1; i <= n; ++i) root->allIndex[i] = i;
    root->rmbrCapacity = root->rmbrSize = static_cast<unsigned int>(inBag.size());
    root->rmbrIndex = copyList(inBag);
    root->oobCapacity = root->oobSize = static_cast<unsigned int>(outOfBag.size());
    root->oobIndex = copyList(outOfBag);
    root->augm = getAugmentationObjGeneric(common, 1, root);
    root->yHatLasso = dvector(1, n);
    root->yHatMean = dvector(1, n);
    initializeBetaAndPredicted(1, root);
    ASSERT_FALSE(isNA(root->emprRisk));
    root->hcut = common->hcut;
    root->fitKind = FIT_LASSO;
    yHatTree.assign(n + 1, naReal());
    for (unsigned int i = 1; i <= n; ++i) yHatTree[i] = root->yHatLasso[i];
    root->yHatTree = yHatTree.data();
    member = makeLoneMember(root);
  }
  void oblique(unsigned int cases) {
    design = Design(cases, 2);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 0.3);
    for (unsigned int i = 1; i <= cases; ++i) {
      design.x(1, i) = u(rng);
      design.x(2, i) = u(rng);
      const double s = design.x(1, i) + design.x(2, i);
      design.response(i) = (s > 1.0 ? 4.0 : 0.0) + 3.0 * s + noise(rng);
    }
    design.relink();
  }
  // y = x1 + noise with x1 = 1..35 and five cases far out at 101..105.
  void farOut() {
    design = Design(40, 2);
    std::mt19937 rng(9);
    std::normal_distribution<double> noise(0.0, 0.5);
    for (unsigned int i = 1; i <= 40; ++i) {
      design.x(1, i) = i <= 35 ? i : 65.0 + i;
      design.x(2, i) = noise(rng);
      design.response(i) = design.x(1, i) + noise(rng);
    }
    design.relink();
  }
  bool split(double* t, unsigned int* leftCount) {
    member.lassoSplit = makeSplitInfoDerived(common);
    for (unsigned int i = 1; i <= n; ++i) member.lassoSplit->indicator[i] = SPLIT_UNASSIGNED;
    return virtuallySplitNodeGreedyLasso(1, &member, member.lassoSplit->indicator, t, leftCount);
  }
};

TEST_F(LassoSplit, FindsAnObliqueBoundary) {
  oblique(300);
  std::vector<unsigned int> inBag = everyCase(300);
  makeRoot(300, inBag, {});
  LatOptTreeObj* lot = makeLatOptTreeObj(0, 0);
  ASSERT_TRUE(getBestSplit(1, lot, &member));
  freeLatOptTreeObj(lot);
  EXPECT_EQ(member.splitKind, GREEDY_SPLIT_LASSO);
  const SplitInfoDerived* info = member.lassoSplit;
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(isNA(info->yBar));
  unsigned int agree = 0;
  for (unsigned int i = 1; i <= 300; ++i) {
    const bool below = design.x(1, i) + design.x(2, i) <= 1.0;
    agree += (info->indicator[i] == SPLIT_LEFT) == below;
    // The stored hyperplane routes every in-bag case as the search did.
    const double score = info->beta[1] + info->beta[2] * design.x(1, i) + info->beta[3] * design.x(2, i);
    EXPECT_EQ(info->indicator[i], info->threshold >= score ? SPLIT_LEFT : SPLIT_RIGHT) << i;
  }
  EXPECT_GT(agree, 270u);  // a cut on one covariate agrees on about 225
  // The two covariates weigh in alike: the cut is oblique.
  EXPECT_NEAR(info->beta[2] / info->beta[3], 1.0, 0.25);
  const double children = nodeRisk(member.lassoLeft) + nodeRisk(member.lassoRight);
  EXPECT_DOUBLE_EQ(member.gain, root->emprRisk - children);
  EXPECT_GT(member.gain, 0.0);
}

TEST_F(LassoSplit, RepeatsAreSeparateEntriesAndOutOfBagCasesFollowTheirFittedValue) {
  oblique(60);
  std::vector<unsigned int> inBag;
  for (unsigned int i = 1; i <= 50; ++i) inBag.push_back(i);
  inBag.push_back(1);
  inBag.push_back(1);  // case 1 three times
  makeRoot(60, inBag, {51, 52, 53, 54, 55, 56, 57, 58, 59, 60});
  // The cut the search will find, then two out-of-bag cases placed on it
  // and past the end of the data.
  std::vector<double> values(1, 0.0);
  for (unsigned int h : inBag) values.push_back(yHatTree[h]);
  const double expected = splitRuleGreedyOne(1, static_cast<unsigned int>(inBag.size()), values.data());
  yHatTree[51] = expected;
  yHatTree[52] = naReal();
  double t = 0.0;
  unsigned int leftCount = 0;
  ASSERT_TRUE(split(&t, &leftCount));
  EXPECT_DOUBLE_EQ(t, expected);
  NodeDerived* left = member.lassoLeft;
  NodeDerived* right = member.lassoRight;
  EXPECT_EQ(leftCount, left->rmbrSize);
  EXPECT_EQ(left->rmbrSize + right->rmbrSize, 52u);
  NodeDerived* home = yHatTree[1] <= t ? left : right;
  unsigned int copies = 0;
  for (unsigned int k = 1; k <= home->rmbrSize; ++k) copies += home->rmbrIndex[k] == 1;
  EXPECT_EQ(copies, 3u);
  const std::vector<unsigned int> leftOob = listOf(left->oobIndex, left->oobSize);
  const std::vector<unsigned int> rightOob = listOf(right->oobIndex, right->oobSize);
  EXPECT_EQ(left->oobSize + right->oobSize, 10u);
  EXPECT_NE(std::find(leftOob.begin(), leftOob.end(), 51u), leftOob.end());
  EXPECT_NE(std::find(rightOob.begin(), rightOob.end(), 52u), rightOob.end());
  // Both daughters carry their own fits and, without option bits, the lasso.
  for (NodeDerived* d : {left, right}) {
    EXPECT_EQ(d->fitKind, FIT_LASSO);
    EXPECT_NE(d->beta, nullptr);
    EXPECT_NE(d->augm, nullptr);
  }
}

TEST_F(LassoSplit, FailedDaughterFitVoidsTheSplitWithoutTheCartBits) {
  farOut();
  VK_nfolds = 10;  // the five far cases are fewer than the folds: a null fit
  makeRoot(40, everyCase(40), {});
  double t = 0.0;
  unsigned int leftCount = 0;
  EXPECT_FALSE(split(&t, &leftCount));
  EXPECT_EQ(member.lassoLeft, nullptr);
  EXPECT_EQ(member.lassoRight, nullptr);
}

TEST_F(LassoSplit, WithACartBitTheFailedDaughterBecomesAMeanNode) {
  farOut();
  VK_nfolds = 10;
  makeRoot(40, everyCase(40), {});
  for (std::uint32_t bit : {OPTL_SPLIT_BOTH, OPTL_SPLIT_EACH, OPTL_SPLIT_CHOICE, OPTL_ROOT_CART,
                            OPTL_LEAF_MEAN}) {
    VK_optLocal = bit;
    double t = 0.0;
    unsigned int leftCount = 0;
    ASSERT_TRUE(split(&t, &leftCount)) << bit;
    EXPECT_EQ(leftCount, 35u);
    EXPECT_EQ(member.lassoLeft->fitKind, FIT_LASSO) << bit;
    EXPECT_EQ(member.lassoRight->fitKind, FIT_MEAN) << bit;
    EXPECT_TRUE(isNA(member.lassoRight->emprRisk));
    GreedyObj alone = makeLoneMember(root);
    alone.lassoSplit = member.lassoSplit;
    alone.lassoLeft = member.lassoLeft;
    alone.lassoRight = member.lassoRight;
    releaseMember(alone);
    member = makeLoneMember(root);
  }
}

TEST_F(LassoSplit, DaughtersAreTypedByTheirRisksUnderBits4And8) {
  farOut();
  VK_nfolds = 2;
  makeRoot(40, everyCase(40), {});
  for (std::uint32_t bits : {OPTL_SPLIT_BOTH, OPTL_SPLIT_EACH, OPTL_SPLIT_BOTH | OPTL_SPLIT_EACH}) {
    VK_optLocal = bits;
    double t = 0.0;
    unsigned int leftCount = 0;
    ASSERT_TRUE(split(&t, &leftCount));
    NodeDerived* L = member.lassoLeft;
    NodeDerived* R = member.lassoRight;
    ASSERT_FALSE(isNA(L->emprRisk));
    ASSERT_FALSE(isNA(R->emprRisk));
    if (bits & OPTL_SPLIT_BOTH) {
      const unsigned char kind =
          L->emprRisk + R->emprRisk >= L->emprRiskCart + R->emprRiskCart ? FIT_LASSO : FIT_MEAN;
      EXPECT_EQ(L->fitKind, kind);
      EXPECT_EQ(R->fitKind, kind);
    } else {
      EXPECT_EQ(L->fitKind, L->emprRisk >= L->emprRiskCart ? FIT_LASSO : FIT_MEAN);
      EXPECT_EQ(R->fitKind, R->emprRisk >= R->emprRiskCart ? FIT_LASSO : FIT_MEAN);
    }
    GreedyObj alone = makeLoneMember(root);
    alone.lassoSplit = member.lassoSplit;
    alone.lassoLeft = L;
    alone.lassoRight = R;
    releaseMember(alone);
    member = makeLoneMember(root);
  }
}

TEST_F(LassoSplit, OtherSplitRulesAbort) {
  oblique(30);
  makeRoot(30, everyCase(30), {});
  VK_splitRule = 2;
  ConsoleCapture console;
  double t = 0.0;
  unsigned int leftCount = 0;
  EXPECT_THROW(split(&t, &leftCount), FatalError);
  EXPECT_NE(console.text().find("\nMELDRA:  Invalid split rule specified:  "
                                "\nMELDRA:  Please specify the rule named:  REGR_CDL"),
            std::string::npos);
}

// A cut inside a run of equal fitted values cannot part them: the node
// gets no lasso split, and the run goes on.  Fitted values far from zero,
// whose scores are equal to rounding, end up here.
TEST_F(LassoSplit, ACutThatCannotPartTheCasesGivesNoSplit) {
  oblique(30);
  makeRoot(30, everyCase(30), {});
  for (unsigned int i = 1; i <= 30; ++i) yHatTree[i] = 2.0;
  ConsoleCapture console;
  double t = 0.0;
  unsigned int leftCount = 0;
  EXPECT_FALSE(split(&t, &leftCount));
  EXPECT_EQ(leftCount, 30u);
  EXPECT_EQ(member.lassoLeft, nullptr);
  EXPECT_EQ(member.lassoRight, nullptr);
  EXPECT_EQ(console.text(), "");
}

}  // namespace
