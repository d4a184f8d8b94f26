/*
 * Checks the CART search of one node against an independent brute force, along with the steps
 * around it: the pre-split variance test, the drawing of candidate covariates and the building of
 * split points. In the first fixture, search builds a root and a member with an empty candidate,
 * then runs the pre-split test and the search in that order. Ties are settled by a fixed order, so
 * covariates and points can be compared exactly. The later fixtures call the single steps directly
 * and release what each step stacked. The random streams are seeded, which makes the draws
 * repeatable.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "split/cart_split.h"
#include "support/console_capture.h"
#include "tree_split_fixture.h"

namespace {

// The best CART split by brute force: every covariate in the given draw
// order, every distinct non-missing in-bag value below the largest as a
// point, left = x <= point, missing values right.  A replacement needs a
// gain of more than 1e-9, so the lowest point and the first covariate keep
// ties.
struct Reference {
  // Covariate 0 with an NA statistic means that no split exists, the counterpart of a false return
  // from search.
  unsigned int covariate = 0;
  double point = 0.0;
  double statistic = naReal();
};

Reference bruteForce(Design& design, const std::vector<unsigned int>& inBag,
                     const std::vector<unsigned int>& drawOrder) {
  Reference best;
  // A case may be listed more than once and each entry counts, so n is the number of entries and
  // not of different cases.
  const double n = static_cast<double>(inBag.size());
  // The statistic of the responses less their in-bag mean, as the search
  // takes it: the plain sums' statistic less n * mean^2.
  double mean = 0.0;
  for (unsigned int i : inBag) mean += design.response(i);
  mean /= n;
  for (unsigned int k : drawOrder) {
    // Missing values are kept out of the set, since comparisons with NaN break the ordering that
    // std::set needs.
    std::set<double> distinct;
    for (unsigned int i : inBag)
      if (!std::isnan(design.x(k, i))) distinct.insert(design.x(k, i));
    // With a single distinct value there is no point below the largest, so the covariate is passed
    // over even when missing values could fill the right side.
    if (distinct.size() < 2) continue;
    std::vector<double> points(distinct.begin(), std::prev(distinct.end()));
    double covariateBest = naReal();
    double covariatePoint = 0.0;
    for (double point : points) {
      double left = 0.0, right = 0.0;
      double count = 0.0;
      for (unsigned int i : inBag) {
        // NaN <= point is false, which sends missing values right without a test of their own.
        if (design.x(k, i) <= point) {
          left += design.response(i) - mean;
          count += 1.0;
        } else {
          right += design.response(i) - mean;
        }
      }
      // Neither count can be 0: the point is itself an in-bag value, and a larger one exists. For
      // the responses 0, 1, 1, 0 the mean is 0.5, and a cut after the first gives 0.25 / 1 + 0.25
      // / 3 = 1/3.
      const double statistic = left * left / count + right * right / (n - count);
      if (isNA(covariateBest) || statistic - covariateBest > 1e-9) {
        covariateBest = statistic;
        covariatePoint = point;
      }
    }
    if (isNA(best.statistic) || covariateBest - best.statistic > 1e-9) {
      best.statistic = covariateBest;
      best.covariate = k;
      best.point = covariatePoint;
    }
  }
  return best;
}

// The order in which covariates are drawn when TK_mtry covers them all, and so the order that
// decides ties between them.
std::vector<unsigned int> descending(unsigned int K) {
  std::vector<unsigned int> order;
  for (unsigned int k = K; k >= 1; --k) order.push_back(k);
  return order;
}

// member, root and common hold the objects of the latest search, so that a test can look into the
// split and its daughters after search has returned.
class CartSplit : public ::testing::Test {
 protected:
  SplitRunStateGuard guard;
  TreeStreams streams;
  AugmentationObjCommon* common = nullptr;
  NodeDerived* root = nullptr;
  GreedyObj member{};

  void SetUp() override {
    bindTreeSlots();
    TK_xType = nullptr;
    TK_nsplit = 0;
    VK_splitRule = 0;
    TK_nodeSize = 1;
    TK_mtry = 1000;  // every covariate, from the highest index down
  }
  // Some tests also call this by hand between two searches. It leaves root and common pointing at
  // freed objects, so such a test must reset them and the member afterwards, or the call at the
  // test's end would free them twice.
  void TearDown() override {
    if (member.node) releaseMember(member);
    if (root) freeNodeDerived(root);
    if (common) freeAugmentationObjCommon(common);
  }

  // Runs the pre-split test and the CART search on a root over the design.
  bool search(Design& design, const std::vector<unsigned int>& inBag,
              const std::vector<unsigned int>& outOfBag = {}) {
    TK_xSize = design.K;
    common = getAugmentationObjCommon(0, design.n, design.K, design.columnViews(), 0, nullptr,
                                      nullptr, design.y);
    root = makeFittedRoot(common, inBag, outOfBag);
    member = makeLoneMember(root);
    // The candidate is attached before the search because the search writes its marks into the
    // candidate's indicator. The marks start at 0 since only in-bag cases receive one.
    member.cartSplit = makeSplitInfoDerived(common);
    for (unsigned int i = 1; i <= design.n; ++i) member.cartSplit->indicator[i] = 0;
    // A node that is too small or has no variance ends here, so a false result can come from this
    // test or from the search itself.
    if (!getPreSplitResult(1, root, TK_nodeSize, design.y)) return false;
    double threshold = 0.0;
    leftCount = 0;
    return virtuallySplitNodeGreedyCart(1, &member, member.cartSplit->indicator, &threshold,
                                        &leftCount);
  }
  // In-bag entries sent left by the latest search, kept so that tests can compare the reported
  // count with the daughters' sizes.
  unsigned int leftCount = 0;
};

TEST_F(CartSplit, MatchesBruteForceOnRandomNodes) {
  // distinct is the number of covariate values to draw from; small ones such as 2 or 3 force many
  // ties. With repeats the in-bag list is drawn with replacement, so cases can occur several
  // times.
  struct Fixture {
    unsigned int n, K, distinct;
    bool repeats;
    unsigned int seed;
  };
  for (const Fixture& f : {Fixture{12, 3, 12, false, 1}, Fixture{30, 4, 5, true, 2},
                           Fixture{25, 2, 3, true, 3}, Fixture{40, 5, 40, true, 4},
                           Fixture{9, 3, 2, false, 5}}) {
    std::mt19937 rng(f.seed);
    Design design(f.n, f.K);
    for (unsigned int i = 1; i <= f.n; ++i) {
      for (unsigned int k = 1; k <= f.K; ++k) design.x(k, i) = static_cast<double>(rng() % f.distinct);
      design.response(i) = static_cast<double>(rng() % 1000) / 100.0;
    }
    std::vector<unsigned int> inBag;
    // A case that is not drawn belongs to neither list here, as search is given no out-of-bag
    // cases.
    for (unsigned int i = 1; i <= f.n; ++i) inBag.push_back(f.repeats ? 1 + rng() % f.n : i);
    const Reference expected = bruteForce(design, inBag, descending(f.K));
    const bool found = search(design, inBag);
    // Both sides must agree on whether a split exists before its fields are read.
    ASSERT_EQ(found, !isNA(expected.statistic)) << "seed " << f.seed;
    if (found) {
      EXPECT_EQ(member.cartSplit->splitCovariate, expected.covariate) << "seed " << f.seed;
      EXPECT_EQ(member.cartSplit->splitPoint, expected.point) << "seed " << f.seed;
      EXPECT_NEAR(member.cartSplit->bestStatistic, expected.statistic, 1e-9);
      // The daughters hold the in-bag entries (with their repeats) by the rule.
      unsigned int expectedLeft = 0;
      // Each comparison adds 1 or 0 per entry, so a case drawn three times can add 3.
      for (unsigned int i : inBag) expectedLeft += design.x(expected.covariate, i) <= expected.point;
      EXPECT_EQ(leftCount, expectedLeft);
      EXPECT_EQ(member.cartLeft->rmbrSize, expectedLeft);
      EXPECT_EQ(member.cartRight->rmbrSize, inBag.size() - expectedLeft);
    }
    // Frees this round's objects. The resets after it keep the next round and the closing TearDown
    // from using them again.
    TearDown();
    member = GreedyObj{};
    root = nullptr;
    common = nullptr;
  }
}

TEST_F(CartSplit, EqualStatisticsKeepTheLowerPoint) {
  // Points 1 and 3 both give 4/3; point 2 gives 1.
  Design design(4, 1);
  const double y[] = {0, 1, 1, 0};
  for (unsigned int i = 1; i <= 4; ++i) {
    design.x(1, i) = i;
    design.response(i) = y[i - 1];
  }
  // Less the mean of 0.5, the points 1, 2 and 3 give 1/3, 0 and 1/3. Point 3 only equals the best
  // so far, so it does not replace point 1.
  ASSERT_TRUE(search(design, everyCase(4)));
  EXPECT_EQ(member.cartSplit->splitPoint, 1.0);
  // 4/3 of the plain sums, less n * mean^2 = 1.
  EXPECT_NEAR(member.cartSplit->bestStatistic, 1.0 / 3.0, 1e-12);
}

TEST_F(CartSplit, AResponseFarFromZeroSplitsAsTheSameResponseNearZero) {
  // Plain sums of y + 1e8 carry rounding of about eps * n * 1e16 = 400 in
  // every statistic, far above the gains of this response.
  std::mt19937 rng(11);
  Design near(40, 3), far(40, 3);
  for (unsigned int i = 1; i <= 40; ++i) {
    // Both designs get the same covariate values, so they differ in the offset of the response
    // alone.
    for (unsigned int k = 1; k <= 3; ++k) near.x(k, i) = far.x(k, i) = (rng() % 1000) / 1000.0;
    const double y = (near.x(2, i) > 0.6 ? 2.0 : 0.0) + (rng() % 100) / 200.0;
    near.response(i) = y;
    // Near 1e8 neighbouring doubles are about 1.5e-8 apart, so the shift itself changes a response
    // by far less than its steps of 0.005.
    far.response(i) = y + 1e8;
  }
  ASSERT_TRUE(search(near, everyCase(40)));
  // The first result is copied out because TearDown frees the split that holds it.
  const unsigned int covariate = member.cartSplit->splitCovariate;
  const double point = member.cartSplit->splitPoint;
  EXPECT_EQ(covariate, 2u);
  TearDown();
  member = GreedyObj{};
  root = nullptr;
  common = nullptr;
  ASSERT_TRUE(search(far, everyCase(40)));
  EXPECT_EQ(member.cartSplit->splitCovariate, covariate);
  EXPECT_EQ(member.cartSplit->splitPoint, point);
}

TEST_F(CartSplit, EqualStatisticsKeepTheCovariateDrawnFirst) {
  // Covariates 2 and 3 are identical and best; with every covariate drawn
  // from the top, covariate 3 comes first and keeps the split.
  Design design(6, 3);
  for (unsigned int i = 1; i <= 6; ++i) {
    // Covariate 1 runs 5, 4, 3, 2, 1, 0, so its point 2 parts the responses just as point 3 of the
    // others does: all three reach 225 / 3 + 225 / 3 = 150. Drawn last, it replaces nothing.
    design.x(1, i) = (i * 5) % 6;
    design.x(2, i) = i;
    design.x(3, i) = i;
    design.response(i) = i <= 3 ? 0.0 : 10.0;
  }
  ASSERT_TRUE(search(design, everyCase(6)));
  EXPECT_EQ(member.cartSplit->splitCovariate, 3u);
  EXPECT_EQ(member.cartSplit->splitPoint, 3.0);
}

TEST_F(CartSplit, MissingValuesGoRight) {
  Design design(8, 1);
  const double x[] = {1, NAN, 2, 3, NAN, 4, 5, 6};
  const double y[] = {0, 9, 0, 0, 9, 9, 9, 9};
  for (unsigned int i = 1; i <= 8; ++i) {
    design.x(1, i) = x[i - 1];
    design.response(i) = y[i - 1];
  }
  design.x(1, 2) = naReal();  // R's NA as well as a plain NaN
  // The missing case 2 is in bag with R's NA and the missing case 5 out of bag with a plain NaN,
  // so both kinds and both lists are covered.
  const std::vector<unsigned int> inBag = {1, 2, 3, 4, 6, 7};
  const Reference expected = bruteForce(design, inBag, {1});
  // Point 3 puts the responses 0, 0, 0 left and 9, 9, 9 right once case 2 joins cases 6 and 7. If
  // the missing value went left, that daughter would be mixed.
  ASSERT_TRUE(search(design, inBag, {5, 8}));
  EXPECT_EQ(member.cartSplit->splitPoint, expected.point);
  EXPECT_EQ(member.cartSplit->splitPoint, 3.0);
  EXPECT_EQ(listOf(member.cartLeft->rmbrIndex, member.cartLeft->rmbrSize),
            (std::vector<unsigned int>{1, 3, 4}));
  EXPECT_EQ(listOf(member.cartRight->rmbrIndex, member.cartRight->rmbrSize),
            (std::vector<unsigned int>{2, 6, 7}));
  EXPECT_EQ(member.cartSplit->indicator[2], SPLIT_RIGHT);
  EXPECT_EQ(member.cartSplit->indicator[1], SPLIT_LEFT);
  // Out-of-bag cases are placed in the daughters' lists but not marked.
  EXPECT_EQ(listOf(member.cartRight->oobIndex, member.cartRight->oobSize),
            (std::vector<unsigned int>{5, 8}));
  EXPECT_EQ(member.cartLeft->oobSize, 0u);
  EXPECT_EQ(member.cartSplit->indicator[5], SPLIT_UNASSIGNED);
}

TEST_F(CartSplit, OutOfBagCaseAtTheSplitPointGoesLeft) {
  Design design(6, 1);
  const double x[] = {1, 2, 3, 4, 5, 2};
  const double y[] = {0, 0, 5, 5, 5, 7};
  for (unsigned int i = 1; i <= 6; ++i) {
    design.x(1, i) = x[i - 1];
    design.response(i) = y[i - 1];
  }
  // Case 6 has the value 2, exactly the chosen point, so it shows that out-of-bag cases follow the
  // same <= rule. The left mean is 0 and its response 7, hence the risk (7 - 0)^2 = 49 below.
  ASSERT_TRUE(search(design, {1, 2, 3, 4, 5}, {6}));
  EXPECT_EQ(member.cartSplit->splitPoint, 2.0);
  EXPECT_EQ(listOf(member.cartLeft->oobIndex, member.cartLeft->oobSize),
            (std::vector<unsigned int>{6}));
  // The daughters carry their mean fits.
  EXPECT_EQ(member.cartLeft->fitKind, FIT_MEAN);
  EXPECT_DOUBLE_EQ(member.cartLeft->yBar, 0.0);
  EXPECT_DOUBLE_EQ(member.cartRight->yBar, 5.0);
  EXPECT_DOUBLE_EQ(member.cartLeft->oobEmprRiskCart, 49.0);
  EXPECT_DOUBLE_EQ(member.cartRight->emprRiskCart, 0.0);
}

TEST_F(CartSplit, RepeatedEntriesCountWithTheirMultiplicity) {
  // With case 4 once the best point is 2; drawn three times it pulls the
  // best point to 3.
  Design design(4, 1);
  const double y[] = {0, 4, 0, -2};
  for (unsigned int i = 1; i <= 4; ++i) {
    design.x(1, i) = i;
    design.response(i) = y[i - 1];
  }
  // In plain sums with case 4 once, point 2 gives 16/2 + 4/2 = 10 and point 3 gives 16/3 + 4 =
  // 28/3. With three entries of it, point 2 gives 16/2 + 36/4 = 17 and point 3 gives 16/3 + 36/3 =
  // 52/3, which is now the larger.
  const std::vector<unsigned int> inBag = {1, 2, 3, 4, 4, 4};
  const Reference expected = bruteForce(design, inBag, {1});
  ASSERT_TRUE(search(design, inBag));
  EXPECT_EQ(member.cartSplit->splitPoint, expected.point);
  EXPECT_EQ(member.cartSplit->splitPoint, 3.0);
  // 52/3 of the plain sums, less n * mean^2 = 6 * (1/3)^2.
  EXPECT_NEAR(member.cartSplit->bestStatistic, 50.0 / 3.0, 1e-9);
  EXPECT_EQ(listOf(member.cartRight->rmbrIndex, member.cartRight->rmbrSize),
            (std::vector<unsigned int>{4, 4, 4}));
}

TEST_F(CartSplit, ConstantCovariatesGiveNoSplitAndLoseTheirFlags) {
  Design design(5, 2);
  for (unsigned int i = 1; i <= 5; ++i) {
    design.x(1, i) = 2.0;
    design.x(2, i) = i == 3 ? 1.0 : 4.0;
    design.response(i) = i;
  }
  // Case 3 is out of bag, so covariate 2 is constant in bag as well.
  EXPECT_FALSE(search(design, {1, 2, 4, 5}, {3}));
  EXPECT_EQ(member.cartLeft, nullptr);
  EXPECT_EQ(member.cartRight, nullptr);
  // The search clears the flag of a covariate that it finds constant in bag, so the node changes
  // even though nothing was split. A cleared flag keeps the covariate out of later draws from this
  // node.
  EXPECT_EQ(root->permissible[1], 0);
  EXPECT_EQ(root->permissible[2], 0);
}

TEST_F(CartSplit, PreSplitTestNeedsSizeAndVariance) {
  Design design(4, 1);
  for (unsigned int i = 1; i <= 4; ++i) {
    design.x(1, i) = i;
    design.response(i) = i;
  }
  TK_xSize = 1;
  common = getAugmentationObjCommon(0, 4, 1, design.columnViews(), 0, nullptr, nullptr, design.y);
  root = makeFittedRoot(common, everyCase(4), {});
  // A node that fails on size gets no mean, so the field stays NA. With a node size of 2 the four
  // entries are not below 2 * 2, and the node passes.
  EXPECT_FALSE(getPreSplitResult(1, root, 3, design.y));  // 4 < 2 * 3
  EXPECT_TRUE(isNA(root->mean));
  EXPECT_TRUE(getPreSplitResult(1, root, 2, design.y));
  EXPECT_DOUBLE_EQ(root->mean, 2.5);
  // The squared deviations 2.25 + 0.25 + 0.25 + 2.25 = 5 are divided by n - 1 = 3.
  EXPECT_DOUBLE_EQ(root->variance, 5.0 / 3.0);
  // Size is no obstacle in the last call, so its false return comes from the constant response
  // alone.
  for (unsigned int i = 1; i <= 4; ++i) design.response(i) = 7.0;
  EXPECT_FALSE(getPreSplitResult(1, root, 1, design.y));
}

// Covariates drawn from the stream as seeded by the fixture; the stream is
// seeded afresh afterwards, so the search draws the same.
std::vector<unsigned int> replayDraws(NodeDerived* node, unsigned int mtry, int seed) {
  seedForestStreamsForGrowth(seed, 1, nullptr);
  DistributionObj* record = stackRandomCovariatesSimple(1, node, mtry);
  std::vector<unsigned int> drawn;
  unsigned int count = 0, covariate = 0;
  char factor = 0;
  // Each call yields one covariate; false means that mtry draws are made or that no covariate is
  // left.
  while (selectRandomCovariatesSimple(1, node, record, mtry, &factor, &covariate, &count))
    drawn.push_back(covariate);
  unstackRandomCovariatesSimple(1, record);
  seedForestStreamsForGrowth(seed, 1, nullptr);
  return drawn;
}

TEST_F(CartSplit, MtryOneEvaluatesTheDrawnCovariateOnly) {
  std::mt19937 rng(11);
  Design design(20, 4);
  for (unsigned int i = 1; i <= 20; ++i) {
    for (unsigned int k = 1; k <= 4; ++k) design.x(k, i) = static_cast<double>(rng() % 7);
    design.response(i) = static_cast<double>(rng() % 100);
  }
  TK_mtry = 1;
  TK_xSize = 4;
  // Drawing needs a node, but search builds its own, so a probe root with the same cases and
  // covariates stands in for it. It is freed before the search, the node ahead of the common
  // object it was built from.
  AugmentationObjCommon* probeCommon =
      getAugmentationObjCommon(0, 20, 4, design.columnViews(), 0, nullptr, nullptr, design.y);
  NodeDerived* probe = makeFittedRoot(probeCommon, everyCase(20), {});
  const std::vector<unsigned int> drawn = replayDraws(probe, 1, -17);
  freeNodeDerived(probe);
  freeAugmentationObjCommon(probeCommon);
  ASSERT_EQ(drawn.size(), 1u);

  // The reference sees the drawn covariate alone, so a search that also looked at others would
  // differ whenever one of them split better.
  const Reference expected = bruteForce(design, everyCase(20), drawn);
  ASSERT_TRUE(search(design, everyCase(20)));
  EXPECT_EQ(member.cartSplit->splitCovariate, drawn[0]);
  EXPECT_EQ(member.cartSplit->splitPoint, expected.point);
}

}  // namespace

namespace {

// Fixture with a bare node of six covariates, of which number 3 is barred. That leaves five to
// draw from, the number that the tests below rest on.
class CandidateCovariates : public ::testing::Test {
 protected:
  SplitRunStateGuard guard;
  TreeStreams streams;
  NodeDerived* node = nullptr;
  void SetUp() override {
    bindTreeSlots();
    TK_xType = nullptr;
    node = makeNodeDerived(6);
    for (unsigned int k = 1; k <= 6; ++k) node->permissible[k] = 1;
    node->permissible[3] = 0;
  }
  void TearDown() override { freeNodeDerived(node); }

  // Goes through a whole cycle of stacking, selecting until false and unstacking, and returns the
  // covariates in the order drawn.
  std::vector<unsigned int> draws(unsigned int mtry, std::vector<char>* factors = nullptr) {
    DistributionObj* record = stackRandomCovariatesSimple(1, node, mtry);
    std::vector<unsigned int> drawn;
    unsigned int count = 0, covariate = 0;
    char factor = 0;
    while (selectRandomCovariatesSimple(1, node, record, mtry, &factor, &covariate, &count)) {
      drawn.push_back(covariate);
      if (factors) factors->push_back(factor);
    }
    // count is the selector's own tally, and the false call that ends the loop must not raise it.
    EXPECT_EQ(count, drawn.size());
    // Ended by the count, or by an exhausted list (covariate 0).
    EXPECT_TRUE(covariate == 4294967295u || covariate == 0u);
    unstackRandomCovariatesSimple(1, record);
    return drawn;
  }
};

TEST_F(CandidateCovariates, EnoughDrawsTakeEveryCovariateFromTheTop) {
  // With 5 or 9 draws for five permissible covariates there is nothing to choose, so they come in
  // falling order. The tie rule of the CART tests above depends on that order.
  for (unsigned int mtry : {5u, 9u}) EXPECT_EQ(draws(mtry), (std::vector<unsigned int>{6, 5, 4, 2, 1}));
}

TEST_F(CandidateCovariates, FewerDrawsAreDistinctAndPermissible) {
  // The stream runs on between rounds, so the 20 rounds try different draws.
  for (int round = 0; round < 20; ++round) {
    std::vector<unsigned int> drawn = draws(3);
    ASSERT_EQ(drawn.size(), 3u);
    std::set<unsigned int> distinct(drawn.begin(), drawn.end());
    EXPECT_EQ(distinct.size(), 3u);
    EXPECT_EQ(distinct.count(3), 0u);
  }
}

TEST_F(CandidateCovariates, OneDrawPerNodeWithMtryOne) {
  std::set<unsigned int> seen;
  // With equal chances of 1/5, a given covariate is missed in all 60 rounds with a chance of
  // 0.8^60, about 1.5e-6.
  for (int round = 0; round < 60; ++round) {
    std::vector<unsigned int> drawn = draws(1);
    ASSERT_EQ(drawn.size(), 1u);
    seen.insert(drawn[0]);
  }
  EXPECT_EQ(seen, (std::set<unsigned int>{1, 2, 4, 5, 6}));
}

TEST_F(CandidateCovariates, NothingPermissibleDrawsNothing) {
  for (unsigned int k = 1; k <= 6; ++k) node->permissible[k] = 0;
  EXPECT_TRUE(draws(2).empty());
}

TEST_F(CandidateCovariates, FactorCovariatesAreFlagged) {
  // The leading blank fills index 0, so the C belongs to covariate 5. That covariate is drawn
  // second, which is why the second flag is the one set.
  char types[] = " RRRRCR";
  TK_xType = types;
  TK_xSize = 6;
  std::vector<char> factors;
  EXPECT_EQ(draws(5, &factors), (std::vector<unsigned int>{6, 5, 4, 2, 1}));
  EXPECT_EQ(factors, (std::vector<char>{0, 1, 0, 0, 0}));
}

// Split vectors over the values 1..10 (ten distinct in-bag values).
class SplitVectors : public ::testing::Test {
 protected:
  SplitRunStateGuard guard;
  TreeStreams streams;
  Design design{10, 1};
  NodeDerived* node = nullptr;
  SplitVectorWork* work = nullptr;
  unsigned int m = 0;
  void SetUp() override {
    TK_nsplit = 0;
    VK_splitRule = 0;
    node = makeNodeDerived(1);
    node->permissible[1] = 1;
    // Twelve entries for ten cases: cases 1 and 3 are listed twice.
    node->rmbrCapacity = node->rmbrSize = 12;
    node->rmbrIndex = copyList({3, 1, 4, 1, 5, 9, 2, 6, 10, 8, 7, 3});
    // Values fall as case numbers rise, so the two cannot be mistaken for each other and the
    // entries need sorting: the first three, cases 3, 1 and 4, have the values 8, 10 and 7.
    for (unsigned int i = 1; i <= 10; ++i) design.x(1, i) = 11 - i;
    work = makeSplitVectorWork(12);
    // Phase one fills work with the sorted values and returns the number of distinct ones, which
    // phase two takes as input.
    m = stackAndConstructSplitVectorGenericPhase1(1, node, 1, design.columns[1], work);
  }
  void TearDown() override {
    freeSplitVectorWork(work);
    freeNodeDerived(node);
  }
  // The size counts one slot more than there are candidate points, so a size of 10 means points[1]
  // to points[9]. The points are copied out before the vector is unstacked with the size and
  // shared flag that phase two gave.
  std::vector<double> vector(unsigned int* sizeOut, char* sharedOut) {
    unsigned int words = 0;
    double* points = nullptr;
    const unsigned int size =
        stackAndConstructSplitVectorGenericPhase2(1, node, 1, work, m, 0, sharedOut, &words, &points);
    *sizeOut = size;
    std::vector<double> result(points + 1, points + size);  // candidate points only
    unstackSplitVectorGeneric(1, size, *sharedOut, points);
    return result;
  }
};

TEST_F(SplitVectors, PhaseOneListsTheDistinctValuesAscending) {
  ASSERT_EQ(m, 10u);
  for (unsigned int j = 1; j <= 10; ++j) EXPECT_EQ(work->unique[j], j);
  // present counts entries and not distinct values, so both repeats are in it, and the sorted list
  // keeps them too.
  EXPECT_EQ(work->present, 12u);
  for (unsigned int i = 2; i <= 12; ++i) EXPECT_LE(work->sortedX[i - 1], work->sortedX[i]);
}

TEST_F(SplitVectors, AllLowerValuesByDefault) {
  // 0 asks for no random choice, while 9 and 40 ask for at least as many points as the nine lower
  // values, so the result is the same for all three. The largest value is left out because no
  // larger value would remain for the right side.
  for (unsigned int nsplit : {0u, 9u, 40u}) {
    TK_nsplit = nsplit;
    unsigned int size = 0;
    char shared = 0;
    const std::vector<double> points = vector(&size, &shared);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(shared, 1);
    EXPECT_EQ(points, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  }
}

TEST_F(SplitVectors, RandomPointsAreDistinctLowerValuesAscending) {
  TK_nsplit = 4;
  std::set<double> seen;
  // Four of the nine lower values are drawn per round, so with equal chances a given value stays
  // unseen for 30 rounds with a chance of (5/9)^30, about 2e-8.
  for (int round = 0; round < 30; ++round) {
    unsigned int size = 0;
    // The flag starts at 1 so that the check for 0 proves that phase two wrote it.
    char shared = 1;
    const std::vector<double> points = vector(&size, &shared);
    ASSERT_EQ(size, 5u);
    EXPECT_EQ(shared, 0);
    for (std::size_t j = 1; j < points.size(); ++j) EXPECT_LT(points[j - 1], points[j]);
    for (double point : points) {
      EXPECT_GE(point, 1.0);
      EXPECT_LE(point, 9.0);
      seen.insert(point);
    }
  }
  EXPECT_EQ(seen.size(), 9u);  // every lower value turns up, never the largest
}

TEST_F(SplitVectors, RuleFiveDrawsOnePoint) {
  VK_splitRule = 5;
  std::set<double> seen;
  // TK_nsplit is still 0, so the single point comes from the rule alone. With equal chances, 80
  // rounds miss a given end value with a chance of (8/9)^80, below 1 in 10000.
  for (int round = 0; round < 80; ++round) {
    unsigned int size = 0;
    char shared = 1;
    const std::vector<double> points = vector(&size, &shared);
    ASSERT_EQ(size, 2u);
    EXPECT_EQ(shared, 0);
    seen.insert(points[0]);
  }
  EXPECT_EQ(*seen.begin(), 1.0);
  EXPECT_EQ(*seen.rbegin(), 9.0);
}

TEST_F(SplitVectors, TooFewValuesAbortPhaseTwo) {
  ConsoleCapture console;
  unsigned int words = 0;
  double* points = nullptr;
  char shared = 0;
  // A distinct count of 1 is passed in place of m. It leaves no lower value to split at, and phase
  // two stops instead of returning an empty vector.
  EXPECT_THROW(stackAndConstructSplitVectorGenericPhase2(1, node, 1, work, 1, 0, &shared, &words,
                                                         &points),
               FatalError);
  EXPECT_NE(console.text().find(
                "\nMELDRA:  Split vector is of insufficient size in Stack Phase II allocation:           1"),
            std::string::npos);
}

TEST(SinglePassVariance, SmallCases) {
  const double values[] = {0, 4.0, 6.0, 8.0};  // 1-based
  const unsigned int one[] = {0, 2};
  double mean = 0, variance = -1;
  // A single entry has variance 0 and still returns true, unlike the two equal entries further
  // down, so the result does not simply mean a variance above 0.
  EXPECT_TRUE(getVarianceSinglePass(1, one, values, &mean, &variance));
  EXPECT_EQ(mean, 6.0);
  EXPECT_EQ(variance, 0.0);
  // The entries have the values 4, 8 and 8. Their squared deviations 64/9 + 16/9 + 16/9 = 32/3,
  // divided by 2, give 16/3. The calls below also show that either output may be null when it is
  // not wanted.
  const unsigned int three[] = {0, 1, 3, 3};
  EXPECT_TRUE(getVarianceSinglePass(3, three, values, &mean, nullptr));
  EXPECT_DOUBLE_EQ(mean, 20.0 / 3.0);
  EXPECT_TRUE(getVarianceSinglePass(3, three, values, nullptr, &variance));
  EXPECT_DOUBLE_EQ(variance, 16.0 / 3.0);
  const unsigned int same[] = {0, 3, 3};
  EXPECT_FALSE(getVarianceSinglePass(2, same, values, nullptr, nullptr));
  // An empty list touches no value.
  EXPECT_TRUE(getVarianceSinglePass(0, nullptr, values, &mean, &variance));
  EXPECT_TRUE(std::isnan(mean));
  EXPECT_EQ(variance, 0.0);
}

TEST(SinglePassVariance, ExactlyTheToleranceIsZero) {
  // Two values 0 and x give variance (x / 2) * x; find an x where that is
  // 1e-9 exactly.
  double x = std::sqrt(2e-9);
  double variance = 0.0;
  const unsigned int both[] = {0, 1, 2};
  bool found = false;
  // Rounding decides which x gives exactly 1e-9, so the loop starts at the square root and moves
  // one double at a time towards the target, for at most 64 steps.
  for (int step = 0; step < 64 && !found; ++step) {
    const double values[] = {0, 0.0, x};
    getVarianceSinglePass(2, both, values, nullptr, &variance);
    if (variance == 1e-9) {
      found = true;
      // At the tolerance itself the variance still counts as zero; one double higher in x it no
      // longer does.
      EXPECT_FALSE(getVarianceSinglePass(2, both, values, nullptr, nullptr));
      const double above[] = {0, 0.0, std::nextafter(x, 1.0)};
      EXPECT_TRUE(getVarianceSinglePass(2, both, above, nullptr, nullptr));
    }
    x = variance < 1e-9 ? std::nextafter(x, 1.0) : std::nextafter(x, 0.0);
  }
  EXPECT_TRUE(found);
}

}  // namespace
