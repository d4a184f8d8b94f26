/*
 * Checks the lasso fitted in a single tree node by computing the same fit a second way. A common
 * design and a node are built from generated data, initializeBetaAndPredicted fills the node's
 * coefficients, fitted values and risks, and the main tests compare them with a cross-validated
 * path over a design in which each in-bag entry is a row. The comparison needs the same folds on
 * both sides, so the random streams are opened afresh before each fit. Other tests cover closed
 * covariates, null fits, an empty out-of-bag set and a basis centered in the node.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "lasso/cross_validation.h"
#include "lasso/node_basis.h"
#include "lasso/node_lasso_fit.h"
#include "lasso_node_fixture.h"
#include "lasso_test_data.h"
#include "support/console_capture.h"
#include "tree_split_fixture.h"

namespace {

// A node over the common design with the given in-bag (with repeats) and
// out-of-bag cases, ready for its lasso fit.
NodeDerived* makeLassoNode(AugmentationObjCommon* common, const std::vector<unsigned int>& inBag,
                           const std::vector<unsigned int>& outOfBag,
                           const std::vector<unsigned int>& closedCovariates = {}) {
  const unsigned int n = common->observationCount;
  NodeDerived* node = makeNode(common->baseCount);
  node->observationSize = n;
  node->nodeID = 1;
  for (unsigned int k = 1; k <= common->baseCount; ++k) node->permissible[k] = 1;
  for (unsigned int k : closedCovariates) node->permissible[k] = 0;
  // Sizes count entries, not distinct cases: the fixture's list gives 40 in-bag entries over 30
  // cases.
  node->rmbrCapacity = node->rmbrSize = static_cast<unsigned int>(inBag.size());
  node->rmbrIndex = copyList(inBag);
  node->oobCapacity = node->oobSize = static_cast<unsigned int>(outOfBag.size());
  node->oobIndex = copyList(outOfBag);
  // The call receives the node itself, so the permissible flags and member lists are filled in
  // before it.
  node->augm = getAugmentationObjGeneric(common, 1, node);
  // Predictions are stored by case number, not by position in the in-bag list, so both vectors
  // need room for all n cases.
  node->yHatLasso = dvector(1, n);
  node->yHatMean = dvector(1, n);
  return node;
}

// The lasso of a design laid out case by case: every in-bag entry becomes a
// case of its own, so bootstrap repeats are physical rows.
struct ExpandedDesign {
  std::vector<std::vector<double>> columns;
  // Pointers into columns, so the columns must not be resized once these are set, and a copy of
  // the struct would still point into the original.
  std::vector<double*> views;
  std::vector<double> y;
  ExpandedDesign(double* const* X, unsigned int P, const double* response,
                 const std::vector<unsigned int>& inBag) {
    const std::size_t n = inBag.size();
    columns.assign(P, std::vector<double>(n + 1, 0.0));
    y.assign(n + 1, 0.0);
    // Row i + 1 takes the values of case inBag[i]. In the fixture's list entries 0 and 30 are both
    // case 1, so rows 1 and 31 are identical.
    for (std::size_t i = 0; i < n; ++i) {
      y[i + 1] = response[inBag[i]];
      for (unsigned int j = 1; j <= P; ++j) columns[j - 1][i + 1] = X[j][inBag[i]];
    }
    views.assign(P + 1, nullptr);
    for (unsigned int j = 1; j <= P; ++j) views[j] = columns[j - 1].data();
  }
  // The row count is y.size() - 1 because slot 0 is unused. The caller owns the returned path and
  // releases it with freeCDLInfo.
  CDLInfo* fit(unsigned int P, unsigned char* mask) {
    TreeStreams fresh;  // the node's folds come from chain A of tree 1, seeded afresh
    return crossValidationRegr(1, VK_lambdaGrid, VK_lambdaGridSize, VK_lambdaMinRatio,
                               VK_lambdaEpsilon, VK_convergThreshold, VK_maxIter, VK_efficiency,
                               VK_weight, static_cast<unsigned int>(y.size() - 1), P, nullptr,
                               mask, VK_nfolds, y.data(), views.data());
  }
};

// Holds the design and node of one test. A test calls makeCommon before fit and changes the case
// lists before fit, which copies them into the node. TearDown runs before the two guards are
// destroyed.
class NodeLassoFit : public ::testing::Test {
 protected:
  SplitRunStateGuard splitGuard;
  LassoRunStateGuard lassoGuard{5};
  LassoData data = makeLassoData(60, 4, 11);
  AugmentationObjCommon* common = nullptr;
  NodeDerived* node = nullptr;
  std::vector<unsigned int> inBag, outOfBag;

  void SetUp() override {
    bindTreeSlots();
    // Off by default; the centered-basis tests switch it on themselves just before their fit.
    VK_optLocal = 0;
    TK_observationSize = 60;
    // Cases 1..30 in bag, 1..10 twice; 31..60 out of bag.
    for (unsigned int i = 1; i <= 30; ++i) inBag.push_back(i);
    for (unsigned int i = 1; i <= 10; ++i) inBag.push_back(i);
    for (unsigned int i = 31; i <= 60; ++i) outOfBag.push_back(i);
  }
  void TearDown() override {
    // The node goes first because its augmentation object was made from the common one. Either is
    // still null if a test stops early.
    if (node) freeNode(node);
    if (common) freeAugmentationObjCommon(common);
  }
  // hcut decides the feature count: 1 gives the 4 covariates, 2 adds their squares for 8, and 0
  // makes the node fit abort.
  void makeCommon(unsigned int hcut) {
    common = getAugmentationObjCommon(hcut, 60, 4, data.X(), 0, nullptr, nullptr, data.y());
  }
  void fit(const std::vector<unsigned int>& closed = {}) {
    node = makeLassoNode(common, inBag, outOfBag, closed);
    // Opened after the node is built and right before the fit, so the folds are drawn from the
    // same starting state as in ExpandedDesign::fit.
    TreeStreams streams;
    initializeBetaAndPredicted(1, node);
  }
};

// A case listed twice in bag must count exactly as two equal rows would, in the coefficients, the
// fitted values and the risks.
TEST_F(NodeLassoFit, EqualsTheLassoOfTheExpandedInBagDesign) {
  makeCommon(2);  // 4 covariates and their squares
  fit();
  const unsigned int P = common->featureCount;
  ASSERT_EQ(P, 8u);
  ExpandedDesign expanded(common->columns, P, data.y(), inBag);
  CDLInfo* path = expanded.fit(P, reinterpret_cast<unsigned char*>(node->augm->nodeMask));
  ASSERT_EQ(path->nonZeroFlag, 1);
  const unsigned int s = path->lambdaMinIndx;
  // beta[1] is the intercept and beta[j + 1] belongs to feature j, hence nine values for eight
  // features.
  for (unsigned int j = 1; j <= P + 1; ++j) EXPECT_NEAR(node->beta[j], path->beta[s][j], 1e-12);

  double risk = 0.0, cart = 0.0, yBar = 0.0;
  for (unsigned int i = 1; i <= inBag.size(); ++i) yBar += expanded.y[i] / inBag.size();
  for (unsigned int i = 1; i <= inBag.size(); ++i) {
    const unsigned int h = inBag[i - 1];
    // The node is read by case and the path by row, so rows 1 and 31 both check case 1.
    EXPECT_NEAR(node->yHatLasso[h], path->yHat[s][i], 1e-12);
    EXPECT_DOUBLE_EQ(node->yHatMean[h], node->yBar);
    // Both risks are sums over entries, not means, so a repeated case adds its squared residual
    // twice.
    risk += std::pow(expanded.y[i] - path->yHat[s][i], 2);
    cart += std::pow(expanded.y[i] - yBar, 2);
  }
  EXPECT_NEAR(node->emprRisk, risk, 1e-9);
  EXPECT_NEAR(node->emprRiskCart, cart, 1e-9);
  EXPECT_NEAR(node->yBar, yBar, 1e-12);

  double oob = 0.0, oobCart = 0.0;
  for (unsigned int h : outOfBag) {
    // Out-of-bag cases have no row in the expanded path, so their prediction is rebuilt from the
    // node's coefficients.
    double prediction = node->beta[1];
    for (unsigned int j = 1; j <= P; ++j) prediction += node->beta[j + 1] * common->columns[j][h];
    EXPECT_NEAR(node->yHatLasso[h], prediction, 1e-9);
    oob += std::pow(data.y()[h] - prediction, 2);
    // The mean fit is judged out of bag by the in-bag mean, not by the mean of the out-of-bag
    // responses.
    oobCart += std::pow(data.y()[h] - node->yBar, 2);
  }
  EXPECT_NEAR(node->oobEmprRisk, oob, 1e-9);
  EXPECT_NEAR(node->oobEmprRiskCart, oobCart, 1e-9);
  freeCDLInfo(path);
}

TEST_F(NodeLassoFit, SelectedCoefficientsSatisfyTheLassoConditionsWithRepeats) {
  makeCommon(1);
  fit();
  ExpandedDesign expanded(common->columns, 4, data.y(), inBag);
  CDLInfo* path = expanded.fit(4, nullptr);
  // Slot 0 is padding, so the first case sits at index 1; repeats stay in the list as repeated
  // case numbers.
  std::vector<unsigned int> cases(1, 0);
  cases.insert(cases.end(), inBag.begin(), inBag.end());
  // The path's lambda of the node's selected coefficients.
  const unsigned int s = path->lambdaMinIndx;
  // Ties the node to the path first, so that the conditions checked on the path also speak for the
  // node's coefficients.
  for (unsigned int j = 1; j <= 5; ++j) ASSERT_NEAR(node->beta[j], path->beta[s][j], 1e-12);
  EXPECT_LT(kktViolation(path, s, data, cases, nullptr, nullptr), 1e-4);
  freeCDLInfo(path);
}

TEST_F(NodeLassoFit, ClosedCovariateNeverEntersTheFit) {
  makeCommon(2);
  fit({1});  // covariate 1 carries the largest signal
  // With four covariates the squares are features 5 to 8. Feature 5 is the square of covariate 1,
  // and its coefficient is beta[6].
  EXPECT_EQ(node->augm->nodeMask[1], 0);
  EXPECT_EQ(node->augm->nodeMask[5], 0);  // its square
  EXPECT_EQ(node->beta[2], 0.0);
  EXPECT_EQ(node->beta[6], 0.0);
  EXPECT_FALSE(isNA(node->emprRisk));
}

TEST_F(NodeLassoFit, ConstantResponseIsANullFitWithNARisks) {
  makeCommon(1);
  // Overwritten after makeCommon, so the test relies on the fit reading the response as it stands
  // now.
  for (unsigned int h = 1; h <= 60; ++h) data.yStore[h] = 3.25;
  fit();
  EXPECT_TRUE(isNA(node->emprRisk));
  EXPECT_TRUE(isNA(node->oobEmprRisk));
  EXPECT_NEAR(node->beta[1], 3.25, 1e-12);
  for (unsigned int j = 2; j <= 5; ++j) EXPECT_EQ(node->beta[j], 0.0);
  // The mean reproduces a constant response exactly, so its risk is a true zero while the lasso
  // risks are NA.
  EXPECT_DOUBLE_EQ(node->emprRiskCart, 0.0);
  EXPECT_NEAR(node->yBar, 3.25, 1e-12);
}

TEST_F(NodeLassoFit, FewerInBagEntriesThanFoldsCountsAsNull) {
  makeCommon(1);
  inBag = {1, 2, 2, 3};  // four entries, five folds
  fit();
  EXPECT_TRUE(isNA(node->emprRisk));
  EXPECT_TRUE(isNA(node->oobEmprRisk));
  // The mean is still formed over entries: case 2 appears twice and weighs two quarters.
  EXPECT_NEAR(node->yBar, (data.y()[1] + 2 * data.y()[2] + data.y()[3]) / 4, 1e-12);
}

TEST_F(NodeLassoFit, WithoutOutOfBagCasesBothOutOfBagRisksAreZero) {
  makeCommon(1);
  outOfBag.clear();
  fit();
  // The fit itself is a real one here, so the zeros below are empty sums and not the NA of a null
  // fit.
  ASSERT_FALSE(isNA(node->emprRisk));
  EXPECT_EQ(node->oobEmprRisk, 0.0);
  EXPECT_EQ(node->oobEmprRiskCart, 0.0);
}

TEST_F(NodeLassoFit, AugmentationOfOrderZeroAborts) {
  makeCommon(0);
  // Built without the fixture's fit, so that only the aborting call stands inside the throw check;
  // TearDown still frees the node.
  node = makeLassoNode(common, inBag, outOfBag);
  ConsoleCapture console;
  EXPECT_THROW(initializeBetaAndPredicted(1, node), FatalError);
  EXPECT_NE(console.text().find("\nMELDRA:  CV Beta Initialization called when hcut is zero (0)."),
            std::string::npos);
}

using Factors = std::vector<std::pair<unsigned int, unsigned int>>;

TEST_F(NodeLassoFit, CenteredBasisFitEqualsTheLassoOfTheNodeBasis) {
  makeCommon(1);  // design size 4 = the dictionary's term count
  std::vector<double> s1(data.columns[0].begin() + 1, data.columns[0].end());
  std::vector<double> s2(data.columns[1].begin() + 1, data.columns[1].end());
  // Terms: s1, s2, s1^2 and a constant term, which the node mask drops.
  BasisDictionary dictionary{{s1, s2}, {Factors{{1, 1}}, Factors{{2, 1}}, Factors{{1, 2}}, Factors{}},
                             {1, 0}};
  VK_optLocal = OPTL_CENTER;
  fit();
  ASSERT_FALSE(isNA(node->emprRisk));

  double c1 = 0.0;
  // The center is taken over the 40 in-bag entries, so cases 1 to 10 weigh double.
  for (unsigned int h : inBag) c1 += data.X()[1][h] / inBag.size();
  // The node basis at every case, centered at the node's center.
  std::vector<std::vector<double>> basis(4, std::vector<double>(61, 0.0));
  std::vector<double*> rows(5, nullptr);
  for (unsigned int h = 1; h <= 60; ++h) {
    const double a = data.X()[1][h] - c1, b = data.X()[2][h];
    basis[0][h] = a;
    basis[1][h] = b;
    basis[2][h] = a * a;
    basis[3][h] = 1.0;
  }
  for (unsigned int j = 1; j <= 4; ++j) rows[j] = basis[j - 1].data();
  ExpandedDesign expanded(rows.data(), 4, data.y(), inBag);
  // Slot 0 is unused, terms 1 to 3 are open and the constant term 4 is closed, so beta[5] stays
  // zero.
  unsigned char mask[] = {0, 1, 1, 1, 0};
  CDLInfo* path = expanded.fit(4, mask);
  const unsigned int s = path->lambdaMinIndx;
  for (unsigned int j = 1; j <= 5; ++j) EXPECT_NEAR(node->beta[j], path->beta[s][j], 1e-9);
  EXPECT_EQ(node->beta[5], 0.0);
  double oob = 0.0;
  for (unsigned int h : outOfBag) {
    double prediction = node->beta[1];
    for (unsigned int j = 1; j <= 4; ++j) prediction += node->beta[j + 1] * rows[j][h];
    EXPECT_NEAR(node->yHatLasso[h], prediction, 1e-9);
    oob += std::pow(data.y()[h] - prediction, 2);
  }
  EXPECT_NEAR(node->oobEmprRisk, oob, 1e-8);
  freeCDLInfo(path);
}

TEST_F(NodeLassoFit, CenteredBasisThatCannotBeFormedGivesTheMeanFit) {
  makeCommon(1);
  std::vector<double> s1(data.columns[0].begin() + 1, data.columns[0].end());
  std::vector<double> zero(61, 0.0);
  // Four terms match the design size, so the weights alone are what prevents this fit.
  BasisDictionary dictionary{{s1}, {Factors{{1, 1}}, Factors{{1, 2}}, Factors{{1, 3}}, Factors{{1, 4}}},
                             {1}};
  VK_optLocal = OPTL_CENTER;
  VK_weight = zero.data();  // weights summing to zero: no center
  fit();
  EXPECT_TRUE(isNA(node->emprRisk));
  EXPECT_TRUE(isNA(node->oobEmprRisk));
  for (unsigned int j = 2; j <= 5; ++j) EXPECT_EQ(node->beta[j], 0.0);
  EXPECT_FALSE(std::isnan(node->emprRiskCart));
}

TEST_F(NodeLassoFit, CenteredBasisOfAnotherSizeThanTheDesignGivesTheMeanFit) {
  makeCommon(1);
  std::vector<double> s1(data.columns[0].begin() + 1, data.columns[0].end());
  // Two terms against four features: the sizes must agree, or the node falls back to its mean.
  BasisDictionary dictionary{{s1}, {Factors{{1, 1}}, Factors{{1, 2}}}, {1}};
  VK_optLocal = OPTL_CENTER;
  fit();
  EXPECT_TRUE(isNA(node->emprRisk));
  for (unsigned int j = 2; j <= 5; ++j) EXPECT_EQ(node->beta[j], 0.0);
}

}  // namespace
