/*
 * Checks that a lasso leaf under OPTL_RESTRICT predicts its out-of-bag cases with the covariate
 * held inside the range its in-bag cases spanned. The fixture builds one leaf and its terminal by
 * hand, and each test sets VK_optLocal before calling calculateMeanResponseCDL. Predictions land
 * in yHatTree through the pointer on the leaf, where the starting value -1 marks a case nothing
 * has written.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ensemble/terminal_estimates.h"
#include "lasso_node_fixture.h"
#include "support/console_capture.h"
#include "tree/terminal.h"
#include "tree_split_fixture.h"

namespace {

using Factors = std::vector<std::pair<unsigned int, unsigned int>>;

// A lasso leaf predicting 10 * x over one covariate x = 0..4 (cases 1..5)
// that saw cases 2 and 3 in bag (x in [1, 2], y in [10, 20]).
class RestrictedLeaf : public ::testing::Test {
 protected:
  SplitRunStateGuard splitGuard;
  LassoRunStateGuard lassoGuard;
  Design design{5, 1};
  BasisDictionary dictionary{{{0, 1, 2, 3, 4}}, {Factors{{1, 1}}}, {0}};
  AugmentationObjCommon* common = nullptr;
  NodeDerived* leaf = nullptr;
  TerminalDerived* terminal = nullptr;
  std::vector<double> yHatTree = std::vector<double>(6, -1.0);
  std::vector<unsigned int> inBag{0, 2, 3}, outOfBag{0, 1, 5, 4};

  void SetUp() override {
    bindTreeSlots();
    TK_observationSize = 5;
    const double y[] = {0, 10, 20, 30, 40};
    for (unsigned int i = 1; i <= 5; ++i) {
      design.x(1, i) = i - 1.0;
      design.response(i) = y[i - 1];
    }
    common = getAugmentationObjCommon(1, 5, 1, design.columnViews(), 0, nullptr, nullptr, design.y);
    leaf = makeNode(1);
    leaf->nodeID = 7;
    leaf->augm = getAugmentationObjSimple(common);
    // Intercept first, then the slope: unrestricted, x = 4 would give 0 + 10 * 4 = 40.
    leaf->beta = dvector(1, 2);
    leaf->beta[1] = 0.0;
    leaf->beta[2] = 10.0;
    leaf->hcut = 1;
    leaf->fitKind = FIT_LASSO;
    leaf->yHatTree = yHatTree.data();
    terminal = makeTerminalDerived();
    terminal->node = leaf;
    terminal->rmbrCount = 2;
    terminal->rmbrIdent = inBag.data();
    terminal->ombrCount = 3;
    terminal->ombrIdent = outOfBag.data();
  }
  // Released in the reverse order of creation, the shared common object last.
  void TearDown() override {
    freeTerminalDerived(terminal);  // its lists are views here (ombrAlloc 0)
    freeNode(leaf);
    freeAugmentationObjCommon(common);
  }
};

TEST_F(RestrictedLeaf, OutOfBagCasesArePredictedWithinWhatTheLeafSaw) {
  VK_optLocal = OPTL_RESTRICT;
  calculateMeanResponseCDL(1, terminal);
  EXPECT_DOUBLE_EQ(yHatTree[1], 10.0);  // x = 0 is taken at x = 1
  EXPECT_DOUBLE_EQ(yHatTree[5], 20.0);  // x = 4 at x = 2
  EXPECT_DOUBLE_EQ(yHatTree[4], 20.0);  // x = 3 at x = 2 as well
  EXPECT_DOUBLE_EQ(yHatTree[2], -1.0);  // in-bag cases keep what growth gave them
}

// Either condition alone leaves the -1 marks in place. In the second half fitKind still says
// FIT_LASSO, so hcut = 0 is what turns the restriction off.
TEST_F(RestrictedLeaf, WithoutTheBitOrForAMeanLeafNothingChanges) {
  VK_optLocal = 0;
  calculateMeanResponseCDL(1, terminal);
  EXPECT_DOUBLE_EQ(yHatTree[1], -1.0);
  VK_optLocal = OPTL_RESTRICT;
  leaf->hcut = 0;
  calculateMeanResponseCDL(1, terminal);
  EXPECT_DOUBLE_EQ(yHatTree[5], -1.0);
}

TEST_F(RestrictedLeaf, SupportThatCannotBeFormedAborts) {
  VK_optLocal = OPTL_RESTRICT;
  std::vector<double> zero(6, 0.0);
  // With every case weight zero the in-bag cases give no support, and the call must stop, naming
  // the tree passed in and the leaf's nodeID.
  VK_weight = zero.data();
  ConsoleCapture console;
  EXPECT_THROW(calculateMeanResponseCDL(1, terminal), FatalError);
  EXPECT_NE(console.text().find("\nVOSKAR: Unable to reconstruct grow support for tree 1, node 7."),
            std::string::npos);
}

}  // namespace
