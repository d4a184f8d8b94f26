/*
 * Checks how getBestSplit gives a node its split: by CART, by the node's lasso, or by both with a
 * choice between them. Two fixtures each build a root over a small design, wrap it in a member and
 * let the test call getBestSplit, which leaves candidates, daughters, kind and gain on that
 * member. The options are globals, so a test sets its bits before that call. RiskSeries swaps the
 * global risk series for local rows while a test wants to read them. After a false return the
 * member holds no split.
 */
#include <gtest/gtest.h>

#include <vector>

#include "frame/defined_outputs.h"
#include "lasso/node_lasso_fit.h"
#include "lasso_node_fixture.h"
#include "split/best_split.h"
#include "split/cart_split.h"
#include "tree_split_fixture.h"

namespace {

// Risk series rows for tree 1, entries 1..4, NA at the start.
struct RiskSeries {
  // Series 0 and 1 are the in-bag and out-of-bag risks, 2 and 3 the same pair for CART, in the
  // order of slots.
  std::vector<double> store[4];
  double* rows[4][2];
  double** saved[4];
  double*** slots[4] = {&VK_emprRSKptr, &VK_oobEmprRSKptr, &VK_cart_emprRSKptr,
                        &VK_cart_oobEmprRSKptr};
  RiskSeries() {
    for (int s = 0; s < 4; ++s) {
      store[s].assign(6, naReal());
      // Trees count from 1, so row 0 has no storage and must not be read.
      rows[s][0] = nullptr;
      rows[s][1] = store[s].data();  // entries 1..5 at [1..5]
      // The old pointer is kept before the slot is overwritten, since the destructor puts it back;
      // otherwise the global would point into a destroyed object.
      saved[s] = *slots[s];
      *slots[s] = rows[s];  // [tree 1][k] = store[k]
    }
  }
  ~RiskSeries() {
    for (int s = 0; s < 4; ++s) *slots[s] = saved[s];
  }
  double at(int series, unsigned int k) const { return store[series][k]; }
};

// Fixture for mean nodes of eight cases. The responses jump from 2 to 8 between cases 4 and 5 and
// x1 is the case number, so x1 <= 4 is the best split when both cases are in bag; x2 is out of
// order with the response.
class BestSplit : public ::testing::Test {
 protected:
  SplitRunStateGuard guard;
  TreeStreams streams;
  Design design{8, 2};
  AugmentationObjCommon* common = nullptr;
  NodeDerived* root = nullptr;
  GreedyObj member{};
  LatOptTreeObj* lot = nullptr;

  void SetUp() override {
    bindTreeSlots();
    TK_xType = nullptr;
    TK_nsplit = 0;
    VK_splitRule = 0;
    TK_nodeSize = 1;
    TK_mtry = 2;
    TK_xSize = 2;
    VK_optLocal = 0;
    TK_opt = 0;
    const double x1[] = {1, 2, 3, 4, 5, 6, 7, 8};
    const double x2[] = {3, 1, 4, 1, 5, 9, 2, 6};
    const double y[] = {1, 1, 2, 2, 8, 9, 8, 9};
    for (unsigned int i = 1; i <= 8; ++i) {
      design.x(1, i) = x1[i - 1];
      design.x(2, i) = x2[i - 1];
      design.response(i) = y[i - 1];
    }
    lot = makeLatOptTreeObj(2, 1);
  }
  // A test may end before it has made a root, so each pointer is checked first. What was built
  // last goes first: the member refers to the root, and the root was fitted over common.
  void TearDown() override {
    if (member.node) releaseMember(member);
    if (root) freeNodeDerived(root);
    if (common) freeAugmentationObjCommon(common);
    freeLatOptTreeObj(lot);
  }
  // An hcut of 0 stands for a forest of CART splits only, a higher one for a forest whose nodes
  // may have lasso fits. A test that changes the design must do so before this call, as the root
  // is fitted here.
  void makeRoot(unsigned int hcut, const std::vector<unsigned int>& inBag,
                const std::vector<unsigned int>& outOfBag) {
    common = getAugmentationObjCommon(hcut, 8, 2, design.columnViews(), 0, nullptr, nullptr,
                                      design.y);
    root = makeFittedRoot(common, inBag, outOfBag);
    member = makeLoneMember(root);
  }
};

// In bag the left daughter holds the responses 1, 1, 2, 2 and the right one 8, 9, 8; the gain is
// the node's risk less what remains in both.
TEST_F(BestSplit, CartForestRootGetsTheCartSplitAndItsGain) {
  RiskSeries series;
  TK_opt = OPT_RISK;
  makeRoot(0, {1, 2, 3, 4, 5, 6, 7}, {8});
  ASSERT_TRUE(getBestSplit(1, lot, &member));
  EXPECT_EQ(member.lassoSplit, nullptr);
  ASSERT_NE(member.cartSplit, nullptr);
  EXPECT_EQ(member.splitKind, GREEDY_SPLIT_CART);
  const SplitInfoDerived* split = member.cartSplit;
  EXPECT_EQ(split->splitCovariate, 1u);
  EXPECT_EQ(split->splitPoint, 4.0);
  EXPECT_EQ(split->threshold, 0.0);
  EXPECT_DOUBLE_EQ(split->yBar, root->mean);
  ASSERT_NE(split->beta, nullptr);
  EXPECT_EQ(split->featureCount, 2u);
  // The split is also stored as a linear rule: beta[1] is the constant and beta[k + 1] the
  // coefficient of covariate k. Case 4 gives -4 + 1 * 4 + 0 * 1 = 0, equal to the threshold and so
  // left; case 5 gives 1 and would go right.
  EXPECT_EQ(split->beta[1], -4.0);
  EXPECT_EQ(split->beta[2], 1.0);
  EXPECT_EQ(split->beta[3], 0.0);
  EXPECT_DOUBLE_EQ(member.gain, root->emprRiskCart - member.cartLeft->emprRiskCart -
                                    member.cartRight->emprRiskCart);
  // In-bag cases marked, the out-of-bag case left for the growth to route.
  for (unsigned int i = 1; i <= 7; ++i)
    EXPECT_EQ(split->indicator[i], i <= 4 ? SPLIT_LEFT : SPLIT_RIGHT) << i;
  EXPECT_EQ(split->indicator[8], SPLIT_UNASSIGNED);
  // The root is a mean node; its risks start the series, and the risk it
  // predicts with (its CART risk) enters the window.
  EXPECT_EQ(root->fitKind, FIT_MEAN);
  EXPECT_EQ(root->hcut, 0u);
  EXPECT_DOUBLE_EQ(series.at(0, 1), root->emprRiskCart);
  EXPECT_DOUBLE_EQ(series.at(1, 1), root->oobEmprRiskCart);
  EXPECT_DOUBLE_EQ(series.at(2, 1), root->emprRiskCart);
  EXPECT_DOUBLE_EQ(series.at(3, 1), root->oobEmprRiskCart);
  EXPECT_TRUE(isNA(series.at(0, 2)));
  EXPECT_EQ(lot->count, 1u);
  // Only one risk is in the window, so the mean times the lag gives it back.
  EXPECT_DOUBLE_EQ(lot->movingMean * lot->lag, root->oobEmprRiskCart);
}

// Case 4 is out of bag here, so the best in-bag point is 3, and case 4 with its response of 2
// falls among the right daughter's 8, 9 and 8. That error makes the out-of-bag gain differ from
// the in-bag one, so the test can tell which was used.
TEST_F(BestSplit, OutOfBagGainWithBit0x100) {
  VK_optLocal = OPTL_OOB_GAIN;
  makeRoot(0, {1, 2, 3, 5, 6, 7}, {4, 8});
  ASSERT_TRUE(getBestSplit(1, lot, &member));
  EXPECT_DOUBLE_EQ(member.gain, root->oobEmprRiskCart - member.cartLeft->oobEmprRiskCart -
                                    member.cartRight->oobEmprRiskCart);
}

// A node that fails the size test must leave neither a candidate nor an entry in the risk window,
// even though it is the root.
TEST_F(BestSplit, NodeFailingThePreSplitTestHoldsNothing) {
  TK_nodeSize = 5;  // 8 in-bag entries < 2 * 5
  makeRoot(0, everyCase(8), {});
  EXPECT_FALSE(getBestSplit(1, lot, &member));
  EXPECT_EQ(member.cartSplit, nullptr);
  EXPECT_EQ(member.lassoSplit, nullptr);
  EXPECT_EQ(lot->count, 0u);
}

// The responses still vary, so the pre-split test passes and it is the covariate search that finds
// nothing. Candidate and daughters must be gone from the member, as a caller could otherwise take
// them for a split.
TEST_F(BestSplit, NoCovariateToSplitOnReleasesTheCandidate) {
  for (unsigned int i = 1; i <= 8; ++i) {
    design.x(1, i) = 1.0;
    design.x(2, i) = 2.0;
  }
  makeRoot(0, everyCase(8), {});
  EXPECT_FALSE(getBestSplit(1, lot, &member));
  EXPECT_EQ(member.cartSplit, nullptr);
  EXPECT_EQ(member.cartLeft, nullptr);
  EXPECT_EQ(member.cartRight, nullptr);
}

// The daughter has a mean fit in a forest with hcut 2. With VK_optLocal at 0 it is not split; with
// the bit set below it gets a CART split. The first call leaves the member empty, which is why the
// same member serves for the second.
TEST_F(BestSplit, MeanNodeOfALassoForestNeedsACartBit) {
  makeRoot(2, everyCase(8), {});
  NodeDerived* daughter = makeFittedRoot(common, {1, 2, 5, 6, 7}, {3});
  daughter->depth = 1;
  GreedyObj meanMember = makeLoneMember(daughter);
  EXPECT_FALSE(getBestSplit(1, lot, &meanMember));
  EXPECT_EQ(meanMember.cartSplit, nullptr);

  VK_optLocal = OPTL_SPLIT_CHOICE;  // one of the 0x7c bits
  EXPECT_TRUE(getBestSplit(1, lot, &meanMember));
  EXPECT_NE(meanMember.cartSplit, nullptr);
  EXPECT_EQ(meanMember.splitKind, GREEDY_SPLIT_CART);
  EXPECT_EQ(lot->count, 0u);  // not the root: no risk entered
  // TearDown knows only the fixture's own member and root, so this pair is released here, the
  // member first because it refers to the node.
  releaseMember(meanMember);
  freeNodeDerived(daughter);
}

// Lasso roots: a root fitted by its own cross-validated lasso over the
// base covariates, its fitted values in the tree's prediction vector.
class LassoBestSplit : public ::testing::Test {
 protected:
  SplitRunStateGuard guard;
  LassoRunStateGuard lassoGuard;
  TreeStreams streams;
  Design design{40, 2};
  AugmentationObjCommon* common = nullptr;
  NodeDerived* root = nullptr;
  // Owned by the fixture and not by the root that points to it, so TearDown frees it apart from
  // the node.
  double* yHatTree = nullptr;
  GreedyObj member{};
  LatOptTreeObj* lot = nullptr;

  void SetUp() override {
    bindTreeSlots();
    TK_xType = nullptr;
    TK_nsplit = 0;
    VK_splitRule = 1;
    TK_nodeSize = 1;
    TK_mtry = 2;
    TK_xSize = 2;
    VK_optLocal = 0;
    TK_opt = 0;
    lot = makeLatOptTreeObj(2, 1);
  }
  void TearDown() override {
    if (member.node) releaseMember(member);
    if (root) freeNodeDerived(root);
    if (yHatTree) free_dvector(yHatTree, 1, design.n);
    if (common) freeAugmentationObjCommon(common);
    freeLatOptTreeObj(lot);
  }
  // x1 = i / n, x2 a scrambled copy; y from the given rule.
  template <class Rule>
  void fitRoot(Rule rule) {
    // 17 and 40 share no factor, so x2 takes each value from 0/40 to 39/40 once, in an order
    // unlike x1's. Case 1 gets 17/40, case 2 gets 34/40, and case 3 gets 11/40 because 51 mod 40
    // is 11.
    for (unsigned int i = 1; i <= design.n; ++i) {
      design.x(1, i) = static_cast<double>(i) / design.n;
      design.x(2, i) = static_cast<double>((i * 17) % design.n) / design.n;
      design.response(i) = rule(i, design.x(1, i));
    }
    common = getAugmentationObjCommon(1, design.n, 2, design.columnViews(), 0, nullptr, nullptr,
                                      design.y);
    std::vector<unsigned int> inBag, outOfBag;
    // Every fifth case is out of bag, which leaves 32 cases in bag and 8 out.
    for (unsigned int i = 1; i <= design.n; ++i) (i % 5 == 0 ? outOfBag : inBag).push_back(i);
    root = makeFittedRoot(common, inBag, outOfBag);
    // The coefficients that came with the root are freed before the pointer is cleared, or they
    // would leak once the lasso fit takes their place. yHatLasso has to exist before the fit,
    // whose fitted values are read from it below.
    free_dvector(root->beta, 1, common->featureCount + 1);
    root->beta = nullptr;
    root->yHatLasso = dvector(1, design.n);
    initializeBetaAndPredicted(1, root);
    // ASSERT returns from the enclosing function at once, which is why fitRoot must return void.
    ASSERT_FALSE(isNA(root->emprRisk)) << "the root's lasso fit is null";
    // hcut and fitKind together mark the root as a lasso node; the root CART test below checks
    // that both change back when the lasso is given up.
    root->hcut = common->hcut;
    root->fitKind = FIT_LASSO;
    yHatTree = dvector(1, design.n);
    for (unsigned int i = 1; i <= design.n; ++i) yHatTree[i] = root->yHatLasso[i];
    root->yHatTree = yHatTree;
    member = makeLoneMember(root);
  }
  // Needs both lasso daughters, so a test calls it only after it has checked that there is a lasso
  // split.
  double lassoSum() const {
    return nodeRisk(member.lassoLeft) + nodeRisk(member.lassoRight);
  }
};

// With no local option set the lasso node gets no CART candidate. The second term of the response,
// (7i mod 11) / 11, is a fixed pattern in place of random noise: case 1 adds 7/11 and case 3 adds
// 10/11.
TEST_F(LassoBestSplit, LassoNodeIsSplitByItsLassoAlone) {
  RiskSeries series;
  TK_opt = OPT_RISK;
  fitRoot([](unsigned int i, double x) { return 3.0 * x + ((i * 7) % 11) / 11.0; });
  ASSERT_TRUE(getBestSplit(1, lot, &member));
  EXPECT_EQ(member.cartSplit, nullptr);
  ASSERT_NE(member.lassoSplit, nullptr);
  EXPECT_EQ(member.splitKind, GREEDY_SPLIT_LASSO);
  const SplitInfoDerived* split = member.lassoSplit;
  for (unsigned int j = 1; j <= common->featureCount + 1; ++j)
    EXPECT_EQ(split->beta[j], root->beta[j]) << j;
  EXPECT_FALSE(isNA(split->threshold));
  EXPECT_TRUE(isNA(split->yBar));
  EXPECT_DOUBLE_EQ(member.gain, root->emprRisk - lassoSum());
  // The root stays a lasso node and starts the series with its lasso risks.
  EXPECT_EQ(root->fitKind, FIT_LASSO);
  EXPECT_DOUBLE_EQ(series.at(0, 1), root->emprRisk);
  EXPECT_DOUBLE_EQ(series.at(1, 1), root->oobEmprRisk);
  EXPECT_DOUBLE_EQ(series.at(2, 1), root->emprRiskCart);
  // One risk entered in a window of two gives a mean of half that risk.
  EXPECT_DOUBLE_EQ(lot->movingMean, root->oobEmprRisk / 2);
}

// y is a step in x1 without noise: the CART daughters are exact (cartSum 0)
// and no lasso split can do better.
auto stepResponse = [](unsigned int, double x) { return x <= 0.5 ? 0.0 : 10.0; };

// Both candidates stay on the member and splitKind names the chosen one, so the chosen split
// cannot be told from which pointers are set. Each step of the response holds 16 of the 32 in-bag
// cases, and a cut between the steps leaves each daughter one constant response and a risk of 0.
TEST_F(LassoBestSplit, SplitChoiceTakesCartWhenTheLassoIsNoBetter) {
  VK_optLocal = OPTL_SPLIT_CHOICE;
  fitRoot(stepResponse);
  ASSERT_TRUE(getBestSplit(1, lot, &member));
  ASSERT_NE(member.lassoSplit, nullptr);
  ASSERT_NE(member.cartSplit, nullptr);
  const double cartSum = member.cartLeft->emprRiskCart + member.cartRight->emprRiskCart;
  EXPECT_DOUBLE_EQ(cartSum, 0.0);
  ASSERT_GE(lassoSum(), cartSum);
  EXPECT_EQ(member.splitKind, GREEDY_SPLIT_CART);
  // The CART gain is taken from the node's lasso risk: it has a lasso fit.
  EXPECT_DOUBLE_EQ(member.gain, root->emprRisk - cartSum);
  EXPECT_EQ(member.cartSplit->splitCovariate, 1u);
  // Case 20 (x1 = 0.5) is out of bag: the largest in-bag value of the lower
  // step is case 19's.
  EXPECT_EQ(member.cartSplit->splitPoint, 19.0 / 40.0);
}

// Under this option the losing lasso is removed from the member, unlike under the split choice
// above, and the root itself changes its kind.
TEST_F(LassoBestSplit, RootCartDropsTheLassoWhenItIsNoBetter) {
  VK_optLocal = OPTL_ROOT_CART;
  fitRoot(stepResponse);
  ASSERT_TRUE(getBestSplit(1, lot, &member));
  EXPECT_EQ(member.lassoSplit, nullptr);
  EXPECT_EQ(member.lassoLeft, nullptr);
  EXPECT_EQ(member.lassoRight, nullptr);
  ASSERT_NE(member.cartSplit, nullptr);
  EXPECT_EQ(member.splitKind, GREEDY_SPLIT_CART);
  EXPECT_EQ(root->hcut, 0u);
  EXPECT_EQ(root->fitKind, FIT_MEAN);
  // The root is now a mean node, so the CART gain starts from its mean risk.
  EXPECT_DOUBLE_EQ(member.gain, root->emprRiskCart - member.cartLeft->emprRiskCart -
                                    member.cartRight->emprRiskCart);
}

}  // namespace
