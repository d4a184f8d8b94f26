/*
 * Checks the polynomial terms a node's fit is built on, from single values up to predictions held
 * within the node's own range. A center and a support are computed from the cases in a node, and
 * then steer how terms are evaluated and how far a prediction may reach. Cases, terms and sources
 * count from 1, so slot 0 of the arrays passed in is filler. The dictionary supplies the sources
 * through VK_basisSource, and tests alter its values in place to plant special numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "frame/option_bits.h"
#include "lasso/node_basis.h"
#include "lasso_node_fixture.h"
#include "runtime/indexed_arrays.h"

namespace {

using Factors = std::vector<std::pair<unsigned int, unsigned int>>;

// Two sources over five cases; source 1 centered, source 2 raw.  Terms:
// (1) none, (2) s1^2, (3) s1 * s2, (4) s2^3.
class NodeBasis : public ::testing::Test {
 protected:
  // Declared before the dictionary, so it is constructed first and destroyed last, and its
  // lifetime encloses the dictionary's.
  LassoRunStateGuard guard;
  // A factor is a pair of source number and power, so {1, 2} is source 1 squared. The last list
  // marks which sources are centered.
  BasisDictionary dictionary{{{1, 2, 3, 4, 10}, {2, -1, 0.5, 3, 1}},
                             {Factors{}, Factors{{1, 2}}, Factors{{1, 1}, {2, 1}}, Factors{{2, 3}}},
                             {1, 0}};
  void SetUp() override { TK_observationSize = 5; }
};

// For case 1, with s1 = 1 and s2 = 2, term 2 is (1 - 2.5)^2 = 2.25 and term 3 is -1.5 * 2 = -3.
// The empty term is 1 for each case.
TEST_F(NodeBasis, TermsArePowerProductsOfCenteredOrRawSources) {
  const double center[] = {0, 2.5, 0};  // [1..2]
  const double c = 2.5;
  for (unsigned int h = 1; h <= 5; ++h) {
    const double s1 = dictionary.sources[0][h], s2 = dictionary.sources[1][h];
    EXPECT_DOUBLE_EQ(evaluateNodeBasisTerm(VK_basisSource, center, h, 1), 1.0);
    EXPECT_DOUBLE_EQ(evaluateNodeBasisTerm(VK_basisSource, center, h, 2), (s1 - c) * (s1 - c));
    EXPECT_DOUBLE_EQ(evaluateNodeBasisTerm(VK_basisSource, center, h, 3), (s1 - c) * s2);
    EXPECT_DOUBLE_EQ(evaluateNodeBasisTerm(VK_basisSource, center, h, 4), s2 * s2 * s2);
  }
}

TEST_F(NodeBasis, AColumnOfATermHoldsTheTermOfEachCase) {
  dictionary.sources[1][2] = std::numeric_limits<double>::quiet_NaN();
  dictionary.sources[0][4] = -0.0;
  std::vector<double> column(6);
  for (unsigned int j = 1; j <= 4; ++j) {
    evaluateNodeBasisColumn(VK_basisSource, j, 5, column.data());
    for (unsigned int h = 1; h <= 5; ++h) {
      const double want = evaluateNodeBasisTerm(VK_basisSource, nullptr, h, j);
      // Comparing bytes tells -0.0 from 0.0, which an ordinary comparison would not: term 3 of
      // case 4 is -0.0 * 3. NaNs may differ in their bits, so two of them count as equal.
      EXPECT_TRUE(std::memcmp(&column[h], &want, sizeof want) == 0 ||
                  (std::isnan(column[h]) && std::isnan(want)))
          << "term " << j << " case " << h;
    }
  }
}

TEST_F(NodeBasis, CenterIsTheWeightedMeanOfCenteredSourcesOnly) {
  const unsigned int cases[] = {0, 1, 2, 2, 5};  // case 2 drawn twice
  // The -7s show that both entries get written: the raw source ends at 0 instead of keeping its
  // old value.
  double center[3] = {0, -7, -7};
  ASSERT_TRUE(computeNodeCenter(4, cases, nullptr, center));
  EXPECT_DOUBLE_EQ(center[1], (1 + 2 + 2 + 10) / 4.0);
  EXPECT_DOUBLE_EQ(center[2], 0.0);

  // Weights are looked up by case number, not by place in the list, so case 2 brings its weight of
  // 3 once per draw. The sum of weights is 1 + 3 + 3 + 4 = 11 and the center 53 / 11.
  const double weight[] = {0, 1, 3, 0, 0, 4};  // by case number
  ASSERT_TRUE(computeNodeCenter(4, cases, weight, center));
  EXPECT_DOUBLE_EQ(center[1], (1 * 1 + 3 * 2 + 3 * 2 + 4 * 10) / 11.0);
}

// The sums are 0, NaN and -3. A test written as "sum <= 0" would let the NaN through, because
// comparisons with NaN are false.
TEST_F(NodeBasis, CenterFailsOnWeightsThatDoNotSumToAPositiveNumber) {
  const unsigned int cases[] = {0, 1, 3};
  double center[3];
  const double zero[] = {0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(computeNodeCenter(2, cases, zero, center));
  const double nan[] = {0, 1, 0, std::numeric_limits<double>::quiet_NaN(), 0, 0};
  EXPECT_FALSE(computeNodeCenter(2, cases, nan, center));
  const double negative[] = {0, -1, 0, -2, 0, 0};
  EXPECT_FALSE(computeNodeCenter(2, cases, negative, center));
}

// The node holds cases 2, 4 and 3, so the ranges ignore the response 9 of case 5 and the source
// value 10. The infinity sits at case 3 and the NaN at case 4, both inside the node; the NaN in a
// raw source is enough to fail.
TEST_F(NodeBasis, SupportHoldsRangesAndFailsOnNonFiniteValues) {
  const unsigned int cases[] = {0, 2, 4, 3};
  const double y[] = {0, 5, -1, 7, 2, 9};
  double center[3];
  NodeSupport* support = makeNodeSupport(2);
  ASSERT_TRUE(computeNodeCenterAndSupport(3, cases, nullptr, y, center, support));
  EXPECT_DOUBLE_EQ(support->responseMin, -1);
  EXPECT_DOUBLE_EQ(support->responseMax, 7);
  EXPECT_DOUBLE_EQ(support->sourceMin[1], 2);
  EXPECT_DOUBLE_EQ(support->sourceMax[1], 4);
  EXPECT_DOUBLE_EQ(support->sourceMin[2], -1);  // raw sources get a range too
  EXPECT_DOUBLE_EQ(support->sourceMax[2], 3);
  EXPECT_DOUBLE_EQ(center[1], 3.0);

  const double yInf[] = {0, 5, -1, std::numeric_limits<double>::infinity(), 2, 9};
  EXPECT_FALSE(computeNodeCenterAndSupport(3, cases, nullptr, yInf, center, support));
  dictionary.sources[1][4] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(computeNodeCenterAndSupport(3, cases, nullptr, y, center, support));
  freeNodeSupport(support);
}

// Null comes back without the option bit, without a center, with no in-bag cases, or when an
// out-of-bag count of 1 has no list behind it.
TEST_F(NodeBasis, BasisMatrixNeedsTheCenteredBitAndHoldsInBagAndOutOfBagCases) {
  const double center[] = {0, 4.0, 0};
  const unsigned int inBag[] = {0, 1, 1, 3};
  const unsigned int oob[] = {0, 5};
  VK_optLocal = 0;
  EXPECT_EQ(makeNodeBasis(center, 3, inBag, 1, oob), nullptr);
  VK_optLocal = OPTL_CENTER;
  EXPECT_EQ(makeNodeBasis(nullptr, 3, inBag, 1, oob), nullptr);
  EXPECT_EQ(makeNodeBasis(center, 0, inBag, 1, oob), nullptr);
  EXPECT_EQ(makeNodeBasis(center, 3, inBag, 1, nullptr), nullptr);
  double** basis = makeNodeBasis(center, 3, inBag, 1, oob);
  ASSERT_NE(basis, nullptr);
  // Rows are terms and columns are case numbers, so case 1, drawn twice, has a single entry. Cases
  // 2 and 4 are in neither list and are not read.
  for (unsigned int h : {1u, 3u, 5u}) {
    for (unsigned int j = 1; j <= 4; ++j)
      EXPECT_DOUBLE_EQ(basis[j][h], evaluateNodeBasisTerm(VK_basisSource, center, h, j));
  }
  EXPECT_DOUBLE_EQ(basis[2][5], 36.0);  // (10 - 4)^2
  freeNodeBasis(basis);
}

TEST_F(NodeBasis, RestrictedPredictionClampsSourcesAndTheResult) {
  // One source, terms s and s^2, uncentered.
  BasisDictionary line{{{0, 1, 2, 3, 4}}, {Factors{{1, 1}}, Factors{{1, 2}}}, {0}};
  const unsigned int cases[] = {0, 2, 3};  // node saw s in [1, 2], y in [10, 20]
  const double y[] = {0, 0, 10, 20, 0, 0};
  double center[2];
  NodeSupport* support = makeNodeSupport(1);
  ASSERT_TRUE(computeNodeCenterAndSupport(2, cases, nullptr, y, center, support));
  double work[2];
  // The first coefficient is the intercept, and the one at j + 1 belongs to term j.
  const double beta[] = {0, 0.0, 10.0, 0.0};  // prediction 10 * s
  // Case 1 (s = 0) is predicted at s = 1; case 5 (s = 4) at s = 2.
  EXPECT_DOUBLE_EQ(evaluateRestrictedNodePrediction(VK_basisSource, center, support, beta, 1, work), 10);
  EXPECT_DOUBLE_EQ(evaluateRestrictedNodePrediction(VK_basisSource, center, support, beta, 5, work), 20);
  // A prediction above the largest in-bag response returns that response.
  const double steep[] = {0, 5.0, 12.0, 0.0};
  // Case 3 has s = 2, so the raw prediction is 5 + 12 * 2 = 29, cut to 20.
  EXPECT_DOUBLE_EQ(evaluateRestrictedNodePrediction(VK_basisSource, center, support, steep, 3, work), 20);
  const double low[] = {0, -50.0, 1.0, 0.0};
  // Here the raw value is -50 + 2 = -48, raised to the smallest in-bag response, 10.
  EXPECT_DOUBLE_EQ(evaluateRestrictedNodePrediction(VK_basisSource, center, support, low, 3, work), 10);
  // A zero coefficient skips its term even when the term is not a number.
  line.sources[0][4] = std::numeric_limits<double>::quiet_NaN();
  // The intercept of 15 lies inside the response range of 10 to 20, so clamping cannot hide a NaN
  // that slipped in from case 4.
  const double intercept[] = {0, 15.0, 0.0, 0.0};
  EXPECT_DOUBLE_EQ(evaluateRestrictedNodePrediction(VK_basisSource, center, support, intercept, 4, work), 15);
  freeNodeSupport(support);
}

// With one case the smallest and largest response are both 6.5, so clamping returns 6.5 whatever
// the coefficients give.
TEST_F(NodeBasis, OneCaseNodePredictsItsResponseEverywhere) {
  const unsigned int cases[] = {0, 3};
  const double y[] = {0, 0, 0, 6.5, 0, 0};
  double center[3];
  NodeSupport* support = makeNodeSupport(2);
  ASSERT_TRUE(computeNodeCenterAndSupport(1, cases, nullptr, y, center, support));
  double work[3];
  const double beta[] = {0, 1.0, 2.0, -3.0, 0.5, 4.0};
  for (unsigned int h = 1; h <= 5; ++h)
    EXPECT_DOUBLE_EQ(evaluateRestrictedNodePrediction(VK_basisSource, center, support, beta, h, work), 6.5);
  freeNodeSupport(support);
}

}  // namespace
