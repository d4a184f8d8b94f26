#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ensemble/ensembles.h"
#include "growth_fixture.h"

namespace {

using Ensembles = GrowthFixture;

// The ensembles against a direct computation from each tree's leaves:
// a case's out-of-bag value averages the trees that left it out, its
// all-trees value the trees that drew it.
TEST_F(Ensembles, EnsemblesAverageTheTreesLeafMeans) {
  const unsigned int n = 45, ntree = 6;
  design(n, ntree);
  VK_lotSize = 8;
  TK_perfBlock = 1;
  ASSERT_TRUE(grow(kFullGrow, OPTH_MEMB));
  const auto membership = ints("nodeMembership");
  const auto counts = ints("bootstrapCount");
  const auto leaves = ints("leafCount");
  std::vector<double> ys(state.responses.begin(), state.responses.begin() + n);
  std::vector<double> oobSum(n, 0), oobDen(n, 0), allSum(n, 0), allDen(n, 0);
  std::vector<double> perf(ntree, 0);
  for (unsigned int t = 1; t <= ntree; ++t) {
    const auto m = row(membership, t, n);
    const auto c = row(counts, t, n);
    const auto mean = leafMeans(m, c, ys, leaves[t - 1]);
    for (unsigned int i = 0; i < n; ++i) {
      if (c[i] == 0) {
        oobSum[i] += mean[m[i]];
        oobDen[i] += 1;
      } else {
        allSum[i] += mean[m[i]];
        allDen[i] += 1;
      }
    }
    // The error after t trees: the out-of-bag ensemble so far.
    double sse = 0, cases = 0;
    for (unsigned int i = 0; i < n; ++i) {
      if (oobDen[i] == 0) continue;
      const double r = ys[i] - oobSum[i] / oobDen[i];
      sse += r * r;
      cases += 1;
    }
    perf[t - 1] = cases > 0 ? sse / cases : naReal();
  }
  const auto oob = reals("oobEnsbRGR");
  const auto all = reals("allEnsbRGR");
  const auto perfRegr = reals("perfRegr");
  for (unsigned int i = 0; i < n; ++i) {
    if (oobDen[i] == 0) {
      EXPECT_TRUE(isNA(oob[i]));
    } else {
      EXPECT_NEAR(oob[i], oobSum[i] / oobDen[i], 1e-10);
    }
    if (allDen[i] == 0) {
      EXPECT_TRUE(isNA(all[i]));
    } else {
      EXPECT_NEAR(all[i], allSum[i] / allDen[i], 1e-10);
    }
  }
  ASSERT_EQ(perfRegr.size(), ntree);
  for (unsigned int t = 0; t < ntree; ++t) {
    if (isNA(perf[t])) {
      EXPECT_TRUE(isNA(perfRegr[t]));
    } else {
      EXPECT_NEAR(perfRegr[t], perf[t], 1e-10) << "after " << t + 1 << " trees";
    }
  }
}

TEST_F(Ensembles, OnlyBlockEndsAndTheLastTreeWriteAnErrorRow) {
  design(30, 7);
  VK_lotSize = 4;
  struct Case {
    unsigned int block;
    std::vector<bool> written;
  };
  const std::vector<Case> cases = {
      {7, {false, false, false, false, false, false, true}},
      {3, {false, false, true, false, false, true, true}},
      {1, {true, true, true, true, true, true, true}},
  };
  for (const auto& c : cases) {
    TK_perfBlock = c.block;
    ASSERT_TRUE(grow(kFullGrow, 0));
    const auto perf = reals("perfRegr");
    ASSERT_EQ(perf.size(), 7u);
    for (unsigned int t = 0; t < 7; ++t) {
      // The first rows may be NA when no case was out of bag yet; a row that
      // is written after several trees always holds a number.
      if (!c.written[t]) EXPECT_TRUE(isNA(perf[t])) << "block " << c.block << " row " << t + 1;
    }
    EXPECT_FALSE(isNA(perf[6]));
    // The last row is the error of the final out-of-bag ensemble.
    const auto oob = reals("oobEnsbRGR");
    double sse = 0, cases = 0;
    for (unsigned int i = 0; i < 30; ++i) {
      if (isNA(oob[i])) continue;
      sse += (state.responses[i] - oob[i]) * (state.responses[i] - oob[i]);
      cases += 1;
    }
    EXPECT_NEAR(perf[6], sse / cases, 1e-10);
  }
}

TEST_F(Ensembles, ParallelTreesGiveTheSameEnsemblesUpToRounding) {
  design(120, 16);
  VK_lotSize = 10;
  TK_perfBlock = 2;
  ASSERT_TRUE(grow(kFullGrow, 0, -41));
  const auto oob = reals("oobEnsbRGR");
  const auto perf = reals("perfRegr");
  VK_optLocal = OPTL_THREADS;
  TK_numThreads = 8;
  ASSERT_TRUE(grow(kFullGrow, 0, -41));
  const auto oob8 = reals("oobEnsbRGR");
  for (std::size_t i = 0; i < oob.size(); ++i) {
    if (isNA(oob[i])) {
      EXPECT_TRUE(isNA(oob8[i]));
    } else {
      EXPECT_NEAR(oob8[i], oob[i], 1e-12);
    }
  }
  // The last row sees every tree whatever the order they finished in.
  EXPECT_NEAR(reals("perfRegr")[15], perf[15], 1e-12);
  VK_optLocal = 0;
  TK_numThreads = 1;
}

TEST(EnsembleMeasures, MeanSquareErrorSkipsCasesWithoutTrees) {
  const std::vector<double> y = {1, 2, 3, 4}, yHat = {2, 2, 0, 4}, den = {1, 0, 2, 1};
  EXPECT_DOUBLE_EQ(getMeanSquareError(4, y.data() - 1, yHat.data() - 1, den.data() - 1),
                   (1.0 + 9.0 + 0.0) / 3.0);
  const std::vector<double> none = {0, 0, 0, 0};
  EXPECT_TRUE(isNA(getMeanSquareError(4, y.data() - 1, yHat.data() - 1, none.data() - 1)));
  EXPECT_TRUE(isNA(getMeanSquareError(0, y.data() - 1, yHat.data() - 1, den.data() - 1)));
}

TEST(EnsembleMeasures, VotesTakeTheLastOfTiedLevels) {
  // Three cases, three levels: probabilities[level][case].
  std::vector<double> p1 = {0.5, 0.0, 0.2}, p2 = {0.5, 0.0, 0.7}, p3 = {0.0, 0.0, 0.1};
  std::vector<double*> probabilities = {nullptr, p1.data() - 1, p2.data() - 1, p3.data() - 1};
  const std::vector<double> den = {1, 2, 0};
  std::vector<double> vote(3, 0.0);
  getMaxVote(3, 3, probabilities.data(), den.data() - 1, vote.data() - 1);
  EXPECT_EQ(vote[0], 2);  // tie between 1 and 2: the last wins
  EXPECT_EQ(vote[1], 3);  // all zero: level L
  EXPECT_TRUE(isNA(vote[2]));

  const std::vector<double> y = {2, 1, 3};
  std::vector<double> votes = vote;
  EXPECT_DOUBLE_EQ(getClassificationIndex(3, y.data() - 1, den.data() - 1, votes.data() - 1),
                   0.5);
  std::vector<double> out(3, 0.0);
  getConditionalClassificationIndex(3, 3, y.data() - 1, vote.data() - 1, den.data() - 1,
                                    out.data() - 1);
  EXPECT_DOUBLE_EQ(out[0], 1.0);  // the one case of level 1 was voted 3
  EXPECT_DOUBLE_EQ(out[1], 0.0);
  EXPECT_DOUBLE_EQ(out[2], 1.0);  // level 3's case has no trees
}

}  // namespace
