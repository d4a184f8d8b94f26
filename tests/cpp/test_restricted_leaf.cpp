// A restricted leaf packed for the service predicts what the general
// evaluation predicts, bit for bit: clamped and centred sources, powers of
// one source, zero and NaN coefficients, values outside the support and
// missing values, one row or several at a time; a dictionary with a
// product of two sources is not packed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "lasso/node_basis.h"
#include "lasso_node_fixture.h"
#include "service/restricted_leaf.h"
#include "support/double_bits.h"

namespace {

// S sources; term j < S + 1 is source j, then the squares, then the cubes
// of the first two sources.
struct PowerDictionary {
  unsigned int S = 5;  // four sources go in one register, one more alone
  std::vector<unsigned int> offset, parent, power;
  std::vector<char> mask;
  PowerDictionary() {
    offset.assign(1, 0);
    parent.assign(1, 0);
    power.assign(1, 0);
    auto add = [&](unsigned int s, unsigned int k) {
      offset.push_back(static_cast<unsigned int>(parent.size()));
      parent.push_back(s);
      power.push_back(k);
    };
    for (unsigned int s = 1; s <= S; ++s) add(s, 1);
    for (unsigned int s = 1; s <= S; ++s) add(s, 2);
    add(1, 3);
    add(2, 3);
    offset.push_back(static_cast<unsigned int>(parent.size()));
    mask = {0, 1, 0, 1, 0, 1};  // sources 1, 3 and 5 are centred
  }
  unsigned int terms() const { return static_cast<unsigned int>(offset.size()) - 2; }
  void apply() {
    VK_basisSourceSize = S;
    VK_basisTermSize = terms();
    VK_basisTermOffset = offset.data();
    VK_basisParentIndex = parent.data();
    VK_basisParentPower = power.data();
    VK_basisCenterMask = mask.data();
  }
};

TEST(PackedRestrictedLeaf, PackedLeavesPredictWhatTheGeneralEvaluationPredicts) {
  LassoRunStateGuard guard;
  PowerDictionary dictionary;
  dictionary.apply();
  const unsigned int S = dictionary.S, T = dictionary.terms();
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> unit(-2.0, 2.0);
  const double nan = std::numeric_limits<double>::quiet_NaN();

  // Rows of source values: inside and outside the support, a zero of
  // either sign, a missing value and an infinity.
  const unsigned int m = 40;
  std::vector<std::vector<double>> columns(S + 1, std::vector<double>(m + 1));
  for (unsigned int s = 1; s <= S; ++s)
    for (unsigned int h = 1; h <= m; ++h) columns[s][h] = 3.0 * unit(gen);
  columns[1][1] = -0.0;
  columns[2][2] = nan;
  columns[3][3] = std::numeric_limits<double>::infinity();
  std::vector<double*> source(S + 1);
  for (unsigned int s = 1; s <= S; ++s) source[s] = columns[s].data();
  const unsigned int width = S + 2;
  std::vector<double> block(static_cast<std::size_t>(m) * width, -7.0);
  for (unsigned int h = 1; h <= m; ++h)
    for (unsigned int s = 1; s <= S; ++s) block[(h - 1) * width + s - 1] = columns[s][h];

  for (int leafCase = 0; leafCase < 50; ++leafCase) {
    NodeSupport* support = makeNodeSupport(S);
    std::vector<double> center(S + 1), beta(T + 2), work(S + 1), general(S + 1);
    for (unsigned int s = 1; s <= S; ++s) {
      const double a = unit(gen), b = unit(gen);
      support->sourceMin[s] = std::fmin(a, b);
      support->sourceMax[s] = std::fmax(a, b);
      center[s] = unit(gen);
    }
    support->responseMin = -3.0 + unit(gen);
    support->responseMax = 3.0 + unit(gen);
    for (unsigned int j = 1; j <= T + 1; ++j) beta[j] = (gen() % 3 == 0) ? 0.0 : unit(gen);
    if (leafCase == 7) beta[3] = nan;  // a NaN coefficient counts as a term
    const double* centre = leafCase % 5 == 0 ? nullptr : center.data();
    RestrictedLeaf* leaf = makeRestrictedLeaf(centre, support, beta.data());
    ASSERT_NE(leaf, nullptr);
    // The rows evaluated together, in a shuffled order and a count that
    // leaves every remainder of a group of eight.
    const unsigned int together = m - 1 - leafCase % 8;
    std::vector<unsigned int> rows(together);
    for (unsigned int q = 0; q < together; ++q) rows[q] = 1 + (q * 17) % m;
    std::vector<double> rowWork(8 * S), rowOut(together), blockOut(together);
    evaluateRestrictedLeafRows(*leaf, LeafSources{source.data(), 0, nullptr, 0}, rows.data(),
                               together, rowWork.data(), rowOut.data());
    // The same sources in a row-major block with other columns after them.
    evaluateRestrictedLeafRows(*leaf, LeafSources{source.data(), 0, block.data(), width},
                               rows.data(), together, rowWork.data(), blockOut.data());
    for (unsigned int h = 1; h <= m; ++h) {
      const double want = evaluateRestrictedNodePrediction(source.data(), centre, support,
                                                           beta.data(), h, general.data());
      const double got = evaluateRestrictedLeaf(*leaf, source.data(), h, work.data());
      EXPECT_TRUE(sameDouble(got, want)) << "leaf " << leafCase << " row " << h;
    }
    for (unsigned int q = 0; q < together; ++q) {
      const double want = evaluateRestrictedLeaf(*leaf, source.data(), rows[q], work.data());
      EXPECT_TRUE(sameDouble(rowOut[q], want)) << "leaf " << leafCase << " row " << rows[q];
      EXPECT_TRUE(sameDouble(blockOut[q], want)) << "leaf " << leafCase << " row " << rows[q];
    }
    freeRestrictedLeaf(leaf);
    freeNodeSupport(support);
  }
}

TEST(PackedRestrictedLeaf, AProductOfTwoSourcesIsLeftToTheGeneralEvaluation) {
  LassoRunStateGuard guard;
  PowerDictionary dictionary;
  // The last term becomes source 1 times source 2.
  dictionary.parent.back() = 1;
  dictionary.power.back() = 1;
  dictionary.parent.push_back(2);
  dictionary.power.push_back(1);
  dictionary.offset.back() = static_cast<unsigned int>(dictionary.parent.size());
  dictionary.apply();
  const unsigned int T = dictionary.terms();
  NodeSupport* support = makeNodeSupport(dictionary.S);
  std::vector<double> beta(T + 2, 0.5);
  EXPECT_EQ(makeRestrictedLeaf(nullptr, support, beta.data()), nullptr);
  // Without a coefficient on that term the leaf is packed.
  beta[T + 1] = 0.0;
  RestrictedLeaf* leaf = makeRestrictedLeaf(nullptr, support, beta.data());
  EXPECT_NE(leaf, nullptr);
  freeRestrictedLeaf(leaf);
  freeNodeSupport(support);
}

}  // namespace
