/*
 * Grows small regression forests and checks leaf numbering, risk series, ensembles and stopping
 * rules. A test lays out its data with design, sets limits in the VK_ and TK_ globals and calls
 * grow; ints and reals then fetch outputs by name, and row cuts out the part of one tree. Trees
 * and cases count from 1 while the fetched vectors count from 0, hence the many "- 1" subscripts.
 * Tests that compare runs copy the first outputs before growing again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "growth_fixture.h"

namespace {

using TreeGrowth = GrowthFixture;

TEST_F(TreeGrowth, TreesStopAtTheLeafBudgetWithIdentifiersOneToL) {
  design(60, 4);
  for (unsigned int budget : {1u, 2u, 5u, 9u}) {
    VK_lotSize = budget;
    ASSERT_TRUE(grow(kFullGrow, OPTH_MEMB));
    const auto leaves = ints("leafCount");
    const auto membership = ints("nodeMembership");
    ASSERT_EQ(leaves.size(), 4u);
    for (unsigned int t = 1; t <= 4; ++t) {
      EXPECT_EQ(leaves[t - 1], static_cast<int>(budget)) << "budget " << budget;
      const auto ids = row(membership, t, 60);
      std::set<int> seen(ids.begin(), ids.end());
      // Together the three checks rule out gaps: five distinct identifiers with minimum 1 and
      // maximum 5 can only be 1, 2, 3, 4, 5.
      EXPECT_EQ(seen.size(), budget);
      EXPECT_EQ(*seen.begin(), 1);
      EXPECT_EQ(*seen.rbegin(), static_cast<int>(budget));
    }
  }
}

// A tree of L + 1 leaves is the tree of L leaves with one leaf k split into
// k (left) and L + 1 (right): same seed, same first L - 1 splits.
TEST_F(TreeGrowth, SplittingLeafKOfLLeavesGivesKAndLPlusOne) {
  design(80, 2);
  std::vector<std::vector<int>> byBudget;
  for (unsigned int budget = 1; budget <= 7; ++budget) {
    VK_lotSize = budget;
    // The seed has to be the same for every budget; otherwise the trees would differ in more than
    // their last split.
    ASSERT_TRUE(grow(kFullGrow, OPTH_MEMB, -21));
    byBudget.push_back(ints("nodeMembership"));
  }
  for (unsigned int L = 1; L < 7; ++L) {
    for (unsigned int t = 1; t <= 2; ++t) {
      // Budgets start at 1, so entry L - 1 holds the trees of L leaves and entry L those with one
      // leaf more.
      const auto before = row(byBudget[L - 1], t, 80);
      const auto after = row(byBudget[L], t, 80);
      std::set<int> splitLeaf;
      unsigned int moved = 0;
      for (std::size_t i = 0; i < before.size(); ++i) {
        // Going from three leaves to four, a case may move from leaf 2 to leaf 4; this records 2
        // as the split leaf, and a second recorded leaf would fail the test.
        if (after[i] == before[i]) continue;
        EXPECT_EQ(after[i], static_cast<int>(L + 1));
        splitLeaf.insert(before[i]);
        moved += 1;
      }
      // The right daughter's cases come from one leaf k, whose other cases
      // keep k.
      ASSERT_EQ(splitLeaf.size(), 1u) << "tree " << t << ", " << L << " leaves";
      const int k = *splitLeaf.begin();
      // Some cases must keep k and some must have moved, so neither daughter is empty.
      EXPECT_GT(std::count(after.begin(), after.end(), k), 0);
      EXPECT_GT(moved, 0u);
    }
  }
}

TEST_F(TreeGrowth, OneLeafTreesPredictTheirInBagMeanOutOfBag) {
  design(40, 1);
  VK_lotSize = 1;
  ASSERT_TRUE(grow(kFullGrow, OPTH_MEMB));
  EXPECT_EQ(ints("leafCount"), std::vector<int>{1});
  const auto counts = ints("bootstrapCount");
  double sum = 0, weight = 0;
  for (unsigned int i = 1; i <= 40; ++i) {
    // A case counts as often as the bootstrap drew it. Counts 2, 0, 1 with responses 1, 5, 4 give
    // 6 / 3 = 2, which is the prediction for the second case.
    sum += counts[i - 1] * y(i);
    weight += counts[i - 1];
  }
  const auto oob = reals("oobEnsbRGR");
  for (unsigned int i = 1; i <= 40; ++i) {
    if (counts[i - 1] == 0) {
      EXPECT_DOUBLE_EQ(oob[i - 1], sum / weight);
    } else {
      // With a single tree, a case that is in bag has no out-of-bag prediction at all, so its
      // entry is NA.
      EXPECT_TRUE(isNA(oob[i - 1]));
    }
  }
}

// The series hold mean squared errors of the tree with k leaves for
// k = 1..leaves and NA beyond; the last entries match the leaves' means.
TEST_F(TreeGrowth, RiskSeriesAreMeanSquaredErrorsUpToTheLastSplit) {
  const unsigned int n = 50, budget = 12;
  design(n, 3);
  VK_lotSize = budget;
  // The larger node size can end a tree before it has 12 leaves, which leaves NA entries at the
  // end of its series.
  TK_nodeSize = 3;
  ASSERT_TRUE(grow(kFullGrow, OPTH_MEMB));
  const auto leaves = ints("leafCount");
  const auto membership = ints("nodeMembership");
  const auto counts = ints("bootstrapCount");
  const auto empr = reals("emprRisk");
  const auto emprCart = reals("emprRiskCart");
  const auto oobRisk = reals("oobEmprRisk");
  const auto oobCart = reals("oobEmprRiskCart");
  std::vector<double> ys(state.responses.begin(), state.responses.begin() + n);
  for (unsigned int t = 1; t <= 3; ++t) {
    const unsigned int L = leaves[t - 1];
    const auto e = row(empr, t, budget), ec = row(emprCart, t, budget);
    const auto o = row(oobRisk, t, budget), oc = row(oobCart, t, budget);
    for (unsigned int k = 1; k <= budget; ++k) {
      if (k <= L) {
        EXPECT_FALSE(isNA(e[k - 1]));
        // A CART forest has mean leaves only: both series agree.
        EXPECT_DOUBLE_EQ(e[k - 1], ec[k - 1]);
        EXPECT_DOUBLE_EQ(o[k - 1], oc[k - 1]);
      } else {
        EXPECT_TRUE(isNA(e[k - 1]) && isNA(o[k - 1]) && isNA(ec[k - 1]) && isNA(oc[k - 1]));
      }
    }
    // Greedy splits never raise the in-bag risk.
    for (unsigned int k = 2; k <= L; ++k) EXPECT_LE(e[k - 1], e[k - 2] + 1e-12);

    const auto m = row(membership, t, n);
    const auto c = row(counts, t, n);
    // The means are worked out afresh from membership and draw counts, so the last risk entries
    // are checked independently of the library's running values.
    const auto mean = leafMeans(m, c, ys, L);
    double inBag = 0, draws = 0, outOfBag = 0, oobCount = 0;
    for (unsigned int i = 0; i < n; ++i) {
      // The means are indexed by leaf identifier, which starts at 1, while cases count from 0
      // here.
      const double r = ys[i] - mean[m[i]];
      if (c[i] > 0) {
        // In-bag residuals are weighted by the number of draws and divided by all draws;
        // out-of-bag cases count once each. A case drawn twice with residual 3 adds 18 to the sum
        // and 2 to the divisor.
        inBag += c[i] * r * r;
        draws += c[i];
      } else {
        outOfBag += r * r;
        oobCount += 1;
      }
    }
    EXPECT_NEAR(e[L - 1], inBag / draws, 1e-9);
    EXPECT_NEAR(o[L - 1], outOfBag / oobCount, 1e-9);
  }
}

TEST_F(TreeGrowth, AFullTreeSeparatesEveryDistinctResponseItCan) {
  design(30, 1);
  TK_opt = 0;
  ASSERT_TRUE(grow(0, OPTH_MEMB));
  // Without a bootstrap every case is in bag once; with node size 1 the
  // greedy growth ends only when no leaf can be split: every leaf is pure.
  const auto membership = ints("nodeMembership");
  const int leaves = ints("leafCount")[0];
  // One extra entry lets the leaf identifiers 1..leaves serve directly as subscripts.
  std::vector<std::set<double>> values(leaves + 1);
  for (unsigned int i = 1; i <= 30; ++i) values[membership[i - 1]].insert(y(i));
  for (int k = 1; k <= leaves; ++k) EXPECT_EQ(values[k].size(), 1u) << "leaf " << k;
  // As many leaves as cases means one case in each leaf, so every residual is zero and the last
  // risk is too.
  EXPECT_EQ(leaves, 30);
  const auto e = reals("emprRisk");
  EXPECT_NEAR(e[leaves - 1], 0.0, 1e-12);
}

TEST_F(TreeGrowth, GrowingTwiceWithOneSeedGivesTheSameTrees) {
  design(70, 5);
  VK_lotSize = 20;
  const std::vector<std::string> names = {"leafCount", "nodeMembership", "bootstrapCount"};
  const std::vector<std::string> series = {"emprRisk", "oobEmprRisk", "oobEnsbRGR", "perfRegr"};
  ASSERT_TRUE(grow(kFullGrow, OPTH_MEMB, -33));
  std::vector<std::vector<int>> firstInts;
  std::vector<std::vector<double>> firstReals;
  for (const auto& n : names) firstInts.push_back(ints(n));
  for (const auto& n : series) firstReals.push_back(reals(n));
  ASSERT_TRUE(grow(kFullGrow, OPTH_MEMB, -33));
  for (std::size_t k = 0; k < names.size(); ++k) EXPECT_EQ(ints(names[k]), firstInts[k]) << names[k];
  for (std::size_t k = 0; k < series.size(); ++k) {
    // NA entries are matched by isNA on both sides, because == is false for not-a-number values
    // even when both are the same.
    const auto again = reals(series[k]);
    ASSERT_EQ(again.size(), firstReals[k].size());
    for (std::size_t i = 0; i < again.size(); ++i)
      EXPECT_TRUE(again[i] == firstReals[k][i] || (isNA(again[i]) && isNA(firstReals[k][i])))
          << series[k] << " " << i;
  }
  ASSERT_TRUE(grow(kFullGrow, OPTH_MEMB, -34));
  // Entry 1 is the membership, second in the list of names. Another seed must change it, or the
  // equality above would prove little.
  EXPECT_NE(ints("nodeMembership"), firstInts[1]);
}

TEST_F(TreeGrowth, TreesDoNotDependOnTheThreadCount) {
  design(90, 7);
  VK_lotSize = 25;
  TK_numThreads = 1;
  VK_optLocal = 0;
  ASSERT_TRUE(grow(kFullGrow, OPTH_MEMB, -5));
  const auto membership = ints("nodeMembership");
  const auto risk = reals("oobEmprRisk");
  const auto oob = reals("oobEnsbRGR");
  const auto all = reals("allEnsbRGR");
  VK_optLocal = OPTL_THREADS;
  TK_numThreads = 4;
  ASSERT_TRUE(grow(kFullGrow, OPTH_MEMB, -5));
  // Membership and risks belong to single trees and must match exactly. The ensembles combine
  // seven trees and get a tolerance of 1e-12, since floating-point sums depend on the order of
  // addition.
  EXPECT_EQ(ints("nodeMembership"), membership);
  const auto risk4 = reals("oobEmprRisk");
  for (std::size_t i = 0; i < risk.size(); ++i)
    EXPECT_TRUE(risk4[i] == risk[i] || (isNA(risk4[i]) && isNA(risk[i])));
  const auto oob4 = reals("oobEnsbRGR"), all4 = reals("allEnsbRGR");
  for (std::size_t i = 0; i < oob.size(); ++i) {
    if (isNA(oob[i])) {
      EXPECT_TRUE(isNA(oob4[i]));
    } else {
      EXPECT_NEAR(oob4[i], oob[i], 1e-12);
    }
    EXPECT_NEAR(all4[i], all[i], 1e-12);
  }
  // These settings are globals and outlive the test, so the serial values are put back for the
  // tests that follow.
  VK_optLocal = 0;
  TK_numThreads = 1;
}

// With a window of one value a strike is any rise of the tree's
// out-of-bag risk: growth stops at the first split that raises it.
TEST_F(TreeGrowth, OneStrikeStopsGrowthAtTheFirstRiseOfTheOutOfBagRisk) {
  const unsigned int budget = 30;
  design(80, 6);
  VK_lotSize = budget;
  // This run without a strike rule shows how far each tree can grow and gives the upper bound for
  // the stopped trees.
  ASSERT_TRUE(grow(kFullGrow, 0, -8));
  const auto free = ints("leafCount");
  VK_lotLag = 1;
  VK_lotStrikeout = 1;
  ASSERT_TRUE(grow(kFullGrow, 0, -8));
  const auto stopped = ints("leafCount");
  const auto risk = reals("oobEmprRisk");
  unsigned int earlier = 0;
  for (unsigned int t = 1; t <= 6; ++t) {
    const int L = stopped[t - 1];
    EXPECT_LE(L, free[t - 1]);
    const auto r = row(risk, t, budget);
    // The last step is left out because it may be the rise that stopped the tree. With risks 4, 3,
    // 3.5 and L = 3, only 3 <= 4 is checked here, and 3.5 > 3 is checked below.
    for (int k = 2; k < L; ++k) EXPECT_LE(r[k - 1], r[k - 2]) << "tree " << t << " leaf " << k;
    if (L < free[t - 1]) {
      EXPECT_GT(r[L - 1], r[L - 2]) << "tree " << t;
      earlier += 1;
    }
  }
  // At least one tree must have stopped early, or the check for a rise would never have run.
  EXPECT_GT(earlier, 0u);
  VK_lotLag = 0;
  VK_lotStrikeout = 0;
}

TEST_F(TreeGrowth, ANodeSizeAboveHalfTheSampleKeepsTheRoot) {
  design(20, 2);
  // Two daughters of at least 11 cases would need 22, and there are only 20, so no split is
  // allowed.
  TK_nodeSize = 11;
  ASSERT_TRUE(grow(0, 0));
  EXPECT_EQ(ints("leafCount"), (std::vector<int>{1, 1}));
}

}  // namespace
