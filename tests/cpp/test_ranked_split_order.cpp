// The CART search orders a node's entries by the covariates' dense ranks
// when the design has them.  Whatever order it takes, the split, its
// statistic (bit for bit) and the daughters must be those of the indexing
// sort, also with many ties and bootstrap repeats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "runtime/sorting.h"
#include "split/cart_split.h"
#include "split/covariate_ranks.h"
#include "tree_split_fixture.h"
#include "support/double_bits.h"

namespace {

TEST(RadixSortHigh, MatchesAStableSortByTheUpperHalf) {
  struct Case {
    unsigned int n, low, high;
  };
  std::mt19937 rng(5);
  for (const Case& c : {Case{1, 3, 9}, Case{2, 0, 1}, Case{16, 1, 40}, Case{17, 1, 40},
                        Case{100, 7, 7}, Case{100, 1, 3}, Case{333, 1, 1000},
                        Case{3000, 1, 5000}, Case{2000, 1000, 2100000000u},
                        Case{50, 0, 4294967295u}}) {
    std::vector<std::uint64_t> keys(c.n + 1, 0), scratch(c.n + 1, 0);
    for (unsigned int i = 1; i <= c.n; ++i) {
      const std::uint64_t span = static_cast<std::uint64_t>(c.high) - c.low + 1;
      const std::uint64_t high = c.low + rng() % span;
      keys[i] = (high << 32) | i;  // the payload tells equal halves apart
    }
    std::vector<std::uint64_t> expected(keys.begin() + 1, keys.end());
    std::stable_sort(expected.begin(), expected.end(),
                     [](std::uint64_t a, std::uint64_t b) { return (a >> 32) < (b >> 32); });
    radixSortHigh(keys.data(), scratch.data(), c.n, c.low, c.high);
    EXPECT_EQ(std::vector<std::uint64_t>(keys.begin() + 1, keys.end()), expected)
        << "n " << c.n << " span " << c.low << ".." << c.high;
  }
}

TEST(BaseRanks, DenseRanksWithTiesSignedZerosAndMissingValues) {
  Design design(9, 2);
  const double inf = std::numeric_limits<double>::infinity();
  const double x1[] = {2.5, -1.0, 2.5, NAN, 0.0, -0.0, inf, -1.0, 7.0};
  for (unsigned int i = 1; i <= 9; ++i) {
    design.x(1, i) = x1[i - 1];
    design.x(2, i) = 3.0;
  }
  design.x(1, 4) = naReal();
  AugmentationObjCommon* common =
      getAugmentationObjCommon(0, 9, 2, design.columnViews(), 0, nullptr, nullptr, design.y);
  EXPECT_EQ(common->baseRanks, nullptr);
  stackBaseRanks(common);
  ASSERT_NE(common->baseRanks, nullptr);
  const std::vector<unsigned int> expected = {3, 1, 3, 0, 2, 2, 5, 1, 4};
  EXPECT_EQ(listOf(common->baseRanks[1], 9), expected);
  EXPECT_EQ(common->baseRankCount[1], 5u);
  EXPECT_EQ(listOf(common->baseRanks[2], 9), std::vector<unsigned int>(9, 1));
  EXPECT_EQ(common->baseRankCount[2], 1u);
  freeAugmentationObjCommon(common);  // releases the ranks too
}

// Designs whose covariates take few values, with runs of equal values that
// either share their responses (duplicated rows: the rank order is taken) or
// mix them (the indexing sort is taken).
struct TieDesign {
  unsigned int n, K, levels;
  unsigned int duplicatesOf;  // 0: every case its own row; else cases copy row (i mod d) + 1
  bool continuous;            // values spread in (0, 1) instead of integer levels
  unsigned int seed;
};

Design makeTieDesign(const TieDesign& t) {
  std::mt19937 rng(t.seed);
  Design design(t.n, t.K);
  for (unsigned int i = 1; i <= t.n; ++i) {
    for (unsigned int k = 1; k <= t.K; ++k)
      design.x(k, i) = t.continuous ? std::ldexp(static_cast<double>(rng() % 1000003), -20)
                                    : static_cast<double>(rng() % t.levels) * 0.1;
    // Responses with many significant bits, so that the order of the sums
    // shows in their rounding.
    design.response(i) = std::ldexp(static_cast<double>(rng()), -27) + 1.0 / 3.0;
  }
  if (t.duplicatesOf > 0) {
    for (unsigned int i = t.duplicatesOf + 1; i <= t.n; ++i) {
      const unsigned int row = (i - 1) % t.duplicatesOf + 1;
      for (unsigned int k = 1; k <= t.K; ++k) design.x(k, i) = design.x(k, row);
      design.response(i) = design.response(row);
    }
  }
  return design;
}

struct SearchResult {
  bool found = false;
  unsigned int covariate = 0;
  double point = 0.0;
  double statistic = 0.0;
  std::vector<unsigned int> left, right, leftOob, rightOob;
  std::vector<char> permissible;
};

class RankedSplitOrder : public ::testing::Test {
 protected:
  SplitRunStateGuard guard;
  TreeStreams streams;

  void SetUp() override {
    bindTreeSlots();
    TK_xType = nullptr;
    TK_nsplit = 0;
    VK_splitRule = 0;
    TK_nodeSize = 1;
    TK_mtry = 1000;  // every covariate, from the highest index down
  }

  // One search of a root over the design, with or without the ranks.
  SearchResult search(Design& design, const std::vector<unsigned int>& inBag,
                      const std::vector<unsigned int>& outOfBag, bool ranked) {
    TK_xSize = design.K;
    AugmentationObjCommon* common = getAugmentationObjCommon(
        0, design.n, design.K, design.columnViews(), 0, nullptr, nullptr, design.y);
    if (ranked) stackBaseRanks(common);
    NodeDerived* root = makeFittedRoot(common, inBag, outOfBag);
    GreedyObj member = makeLoneMember(root);
    member.cartSplit = makeSplitInfoDerived(common);
    for (unsigned int i = 1; i <= design.n; ++i) member.cartSplit->indicator[i] = 0;
    SearchResult result;
    if (getPreSplitResult(1, root, TK_nodeSize, design.y)) {
      double threshold = 0.0;
      unsigned int leftCount = 0;
      result.found = virtuallySplitNodeGreedyCart(1, &member, member.cartSplit->indicator,
                                                  &threshold, &leftCount);
    }
    if (result.found) {
      result.covariate = member.cartSplit->splitCovariate;
      result.point = member.cartSplit->splitPoint;
      result.statistic = member.cartSplit->bestStatistic;
      result.left = listOf(member.cartLeft->rmbrIndex, member.cartLeft->rmbrSize);
      result.right = listOf(member.cartRight->rmbrIndex, member.cartRight->rmbrSize);
      result.leftOob = listOf(member.cartLeft->oobIndex, member.cartLeft->oobSize);
      result.rightOob = listOf(member.cartRight->oobIndex, member.cartRight->oobSize);
    }
    for (unsigned int k = 1; k <= design.K; ++k) result.permissible.push_back(root->permissible[k]);
    releaseMember(member);
    freeNodeDerived(root);
    freeAugmentationObjCommon(common);
    return result;
  }
};

// The split of largest statistic over every covariate and point, ties to
// the lowest point and the first covariate (drawn from the highest index).
struct Reference {
  unsigned int covariate = 0;
  double point = 0.0;
};

Reference bruteForce(Design& design, const std::vector<unsigned int>& inBag) {
  Reference best;
  double bestStatistic = naReal();
  const double n = static_cast<double>(inBag.size());
  for (unsigned int k = design.K; k >= 1; --k) {
    std::set<double> distinct;
    for (unsigned int i : inBag) distinct.insert(design.x(k, i));
    if (distinct.size() < 2) continue;
    double covariateBest = naReal();
    double covariatePoint = 0.0;
    for (auto it = distinct.begin(); std::next(it) != distinct.end(); ++it) {
      double left = 0.0, right = 0.0, count = 0.0;
      for (unsigned int i : inBag) {
        if (design.x(k, i) <= *it) {
          left += design.response(i);
          count += 1.0;
        } else {
          right += design.response(i);
        }
      }
      const double statistic = left * left / count + right * right / (n - count);
      if (isNA(covariateBest) || statistic - covariateBest > 1e-9) {
        covariateBest = statistic;
        covariatePoint = *it;
      }
    }
    if (isNA(bestStatistic) || covariateBest - bestStatistic > 1e-9) {
      bestStatistic = covariateBest;
      best.covariate = k;
      best.point = covariatePoint;
    }
  }
  return best;
}

TEST_F(RankedSplitOrder, SameSplitAsTheIndexingSortAndTheBruteForceWithTiesAndRepeats) {
  const TieDesign designs[] = {
      {60, 4, 3, 0, false, 1},   {80, 5, 6, 0, false, 2},  {50, 3, 2, 0, false, 3},
      {90, 4, 5, 9, false, 4},   {120, 6, 0, 17, true, 5}, {200, 3, 0, 0, true, 6},
      {75, 5, 4, 25, false, 7},  {300, 4, 0, 40, true, 8}, {40, 2, 3, 4, false, 9},
      {150, 5, 0, 0, true, 10}};
  for (const TieDesign& t : designs) {
    Design design = makeTieDesign(t);
    std::mt19937 rng(100 + t.seed);
    std::vector<unsigned int> inBag;
    std::vector<char> drawn(t.n + 1, 0);
    for (unsigned int i = 1; i <= t.n; ++i) {
      const unsigned int c = 1 + rng() % t.n;  // a bootstrap: repeats
      inBag.push_back(c);
      drawn[c] = 1;
    }
    std::vector<unsigned int> outOfBag;
    for (unsigned int i = 1; i <= t.n; ++i)
      if (!drawn[i]) outOfBag.push_back(i);

    const SearchResult sorted = search(design, inBag, outOfBag, false);
    const SearchResult ranked = search(design, inBag, outOfBag, true);
    ASSERT_EQ(ranked.found, sorted.found) << "design " << t.seed;
    EXPECT_EQ(ranked.permissible, sorted.permissible) << "design " << t.seed;
    if (!sorted.found) continue;
    EXPECT_EQ(ranked.covariate, sorted.covariate) << "design " << t.seed;
    EXPECT_EQ(bitsOf(ranked.point), bitsOf(sorted.point)) << "design " << t.seed;
    EXPECT_EQ(bitsOf(ranked.statistic), bitsOf(sorted.statistic)) << "design " << t.seed;
    EXPECT_EQ(ranked.left, sorted.left) << "design " << t.seed;
    EXPECT_EQ(ranked.right, sorted.right) << "design " << t.seed;
    EXPECT_EQ(ranked.leftOob, sorted.leftOob) << "design " << t.seed;
    EXPECT_EQ(ranked.rightOob, sorted.rightOob) << "design " << t.seed;

    const Reference expected = bruteForce(design, inBag);
    EXPECT_EQ(ranked.covariate, expected.covariate) << "design " << t.seed;
    EXPECT_EQ(ranked.point, expected.point) << "design " << t.seed;
  }
}

// Phase 1 on its own: through the ranks when every run of equal values
// shares its response, through the indexing sort (the very same order)
// when a run mixes responses.
class RankedPhaseOne : public ::testing::Test {
 protected:
  SplitRunStateGuard guard;
  Design design{8, 1};
  NodeDerived* node = nullptr;
  AugmentationObjCommon* common = nullptr;

  void SetUp() override {
    node = makeNodeDerived(1);
    node->permissible[1] = 1;
    node->rmbrCapacity = node->rmbrSize = 10;
    node->rmbrIndex = copyList({5, 2, 8, 2, 7, 1, 3, 6, 4, 5});
  }
  void TearDown() override {
    freeNodeDerived(node);
    if (common) freeAugmentationObjCommon(common);
  }
  struct Order {
    unsigned int m;
    std::vector<double> unique, sortedX, sortedY;
    std::vector<unsigned int> sortedCase;
  };
  Order phaseOne(bool ranked) {
    if (common) freeAugmentationObjCommon(common);
    common = getAugmentationObjCommon(0, 8, 1, design.columnViews(), 0, nullptr, nullptr,
                                      design.y);
    stackBaseRanks(common);
    SplitVectorWork* work = makeSplitVectorWork(10);
    work->response = design.y;
    if (ranked) {
      work->rank = common->baseRanks[1];
      work->rankCount = common->baseRankCount[1];
    }
    Order order;
    order.m = stackAndConstructSplitVectorGenericPhase1(1, node, 1, design.columns[1], work);
    order.unique.assign(work->unique + 1, work->unique + 1 + order.m);
    order.sortedX.assign(work->sortedX + 1, work->sortedX + 1 + work->present);
    order.sortedY.assign(work->sortedY + 1, work->sortedY + 1 + work->present);
    order.sortedCase.assign(work->sortedCase + 1, work->sortedCase + 1 + work->present);
    freeSplitVectorWork(work);
    return order;
  }
};

TEST_F(RankedPhaseOne, RunsSharingTheirResponseTakeTheRankOrder) {
  // Cases 2 and 7 are the same row; case 6 is missing.
  const double x[] = {4, 1, 3, 2, 9, 0, 1, 5};
  for (unsigned int i = 1; i <= 8; ++i) {
    design.x(1, i) = x[i - 1];
    design.response(i) = 10.0 * i;
  }
  design.x(1, 6) = NAN;
  design.response(7) = design.response(2);
  const Order sorted = phaseOne(false);
  const Order ranked = phaseOne(true);
  EXPECT_EQ(ranked.m, 6u);
  EXPECT_EQ(ranked.unique, sorted.unique);
  EXPECT_EQ(ranked.sortedX, sorted.sortedX);
  EXPECT_EQ(ranked.sortedY, sorted.sortedY);
  // Stable by rank: the run of value 1 keeps the in-bag list order 2, 2, 7.
  EXPECT_EQ(ranked.sortedCase, (std::vector<unsigned int>{2, 2, 7, 4, 3, 1, 8, 5, 5}));
}

TEST_F(RankedPhaseOne, RunsMixingResponsesTakeTheIndexingOrder) {
  const double x[] = {4, 1, 3, 2, 9, 0, 1, 5};
  for (unsigned int i = 1; i <= 8; ++i) {
    design.x(1, i) = x[i - 1];
    design.response(i) = 10.0 * i;
  }
  design.x(1, 6) = NAN;
  const Order sorted = phaseOne(false);
  const Order ranked = phaseOne(true);
  EXPECT_EQ(ranked.sortedCase, sorted.sortedCase);
  EXPECT_EQ(ranked.sortedY, sorted.sortedY);
  EXPECT_EQ(ranked.unique, sorted.unique);
  // Zeros of either sign are one value; which comes first names the point.
  design.x(1, 7) = 0.0;
  design.x(1, 2) = -0.0;
  design.response(7) = design.response(2);
  const Order signedSorted = phaseOne(false);
  const Order signedRanked = phaseOne(true);
  EXPECT_EQ(signedRanked.sortedCase, signedSorted.sortedCase);
  ASSERT_EQ(signedRanked.unique.size(), signedSorted.unique.size());
  EXPECT_EQ(bitsOf(signedRanked.unique[0]), bitsOf(signedSorted.unique[0]));
}

TEST_F(RankedSplitOrder, LentTreeWorkGivesTheSameSplits) {
  const TieDesign t{120, 4, 0, 30, true, 21};
  Design design = makeTieDesign(t);
  std::vector<unsigned int> inBag;
  std::mt19937 rng(3);
  for (unsigned int i = 1; i <= t.n; ++i) inBag.push_back(1 + rng() % t.n);
  const SearchResult own = search(design, inBag, {}, true);
  SearchResult lent, tooSmall;
  {
    CartTreeWork work(t.n);
    lent = search(design, inBag, {}, true);
  }
  {
    // A lender smaller than the node: the search makes its own vectors.
    CartTreeWork work(10);
    tooSmall = search(design, inBag, {}, true);
  }
  for (const SearchResult* other : {&lent, &tooSmall}) {
    ASSERT_TRUE(other->found);
    EXPECT_EQ(other->covariate, own.covariate);
    EXPECT_EQ(bitsOf(other->statistic), bitsOf(own.statistic));
    EXPECT_EQ(other->left, own.left);
    EXPECT_EQ(other->right, own.right);
  }
}

}  // namespace
