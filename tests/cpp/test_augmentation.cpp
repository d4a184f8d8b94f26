/*
 * Checks the builders that widen a design of K covariates with squares and products, or with
 * custom columns. The tests lay small designs, build a common object from them and compare its
 * 1-based columns, block sizes and masks with values worked out by hand. Node-level objects are
 * then built on the common one, narrowing its features to those usable in one node, so they are
 * freed before it. Test designs are attached to a finished common object and follow its feature
 * order. The last test checks which builders the global slots receive for each mode.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tree_split_fixture.h"

namespace {

class Augmentation : public ::testing::Test {
 protected:
  SplitRunStateGuard guard;
  void SetUp() override { bindTreeSlots(); }
};

// x_k of case i = k + i * (k + 1), distinct per covariate, nonconstant.
Design baseDesign(unsigned int n, unsigned int K) {
  Design design(n, K);
  for (unsigned int i = 1; i <= n; ++i) {
    // The slope in i is k + 1, so no column is constant unless a test flattens one; x_2 of case 3
    // is 2 + 3 * 3 = 11.
    for (unsigned int k = 1; k <= K; ++k) design.x(k, i) = k + i * (k + 1.0);
    design.response(i) = i;
  }
  return design;
}

TEST_F(Augmentation, DesignsTooWideForTheirCountsEndTheCall) {
  // 65000 covariates at order 3: 2 * 65000 + C(65000, 2) = 2112597500
  // features still fit; 92683 covariates give 2^32 + 55607 + 2 * 92683,
  // which wrapped to a design of 240973 features without most products.
  EXPECT_EQ(augmentationFeatureCount(3, 65000), 2112597500u);
  EXPECT_THROW(augmentationFeatureCount(3, 92683), FatalError);
  // The products of four alone number C(600, 4) = 5346164850, more than 32 bits can count.
  EXPECT_THROW(augmentationFeatureCount(5, 600), FatalError);
  // The column array is null, so the width has to be refused before any column is read.
  EXPECT_THROW(getAugmentationObjCommon(3, 1, 92683, nullptr, 0, nullptr, nullptr, nullptr),
               FatalError);
}

// For K = 4 the levels add up as 4 base features, then 4 squares (8), 6 pairs (14), 4 triples (18)
// and 1 quadruple (19). Levels 0 and 1 both mean the base alone, and levels past 5 add nothing.
// With few covariates the higher blocks are empty: K = 2 stops at 2 + 2 + 1 = 5.
TEST_F(Augmentation, FeatureCountsByLevel) {
  struct Case {
    unsigned int hcut, K, p;
  };
  for (const Case& c : {Case{0, 4, 4}, Case{1, 4, 4}, Case{2, 4, 8}, Case{3, 4, 14},
                        Case{4, 4, 18}, Case{5, 4, 19}, Case{9, 4, 19}, Case{3, 3, 9},
                        Case{5, 2, 5}, Case{5, 1, 2}}) {
    EXPECT_EQ(augmentationFeatureCount(c.hcut, c.K), c.p) << c.hcut << " " << c.K;
    Design design = baseDesign(5, c.K);
    AugmentationObjCommon* common = getAugmentationObjCommon(
        c.hcut, 5, c.K, design.columnViews(), 0, nullptr, nullptr, design.y);
    EXPECT_EQ(common->featureCount, c.p);
    // The level is stored as asked for, so 9 stays 9 although it yields the same features as 5.
    EXPECT_EQ(common->hcut, c.hcut);
    EXPECT_EQ(common->baseCount, c.K);
    freeAugmentationObjCommon(common);
  }
}

TEST_F(Augmentation, ThreeCovariatesAtLevelThree) {
  Design design = baseDesign(4, 3);
  AugmentationObjCommon* common =
      getAugmentationObjCommon(3, 4, 3, design.columnViews(), 0, nullptr, nullptr, design.y);
  ASSERT_EQ(common->featureCount, 9u);
  // Block 1 holds the base covariates, block 2 the squares, block 3 the pairs and block 4 the
  // triples. Three covariates would allow one triple, but level 3 stops before it.
  EXPECT_EQ(common->blockSizes[1], 3u);
  EXPECT_EQ(common->blockSizes[2], 3u);
  EXPECT_EQ(common->blockSizes[3], 3u);
  EXPECT_EQ(common->blockSizes[4], 0u);
  // x1, x2, x3, x1^2, x2^2, x3^2, x1x2, x1x3, x2x3.
  const std::vector<std::vector<unsigned int>> factors = {{1}, {2}, {3}, {1, 1}, {2, 2},
                                                          {3, 3}, {1, 2}, {1, 3}, {2, 3}};
  // A repeated index makes a square: feature 4 has factors {1, 1}, and x_1 of case 1 is 3, so 9 is
  // expected there.
  for (unsigned int f = 1; f <= 9; ++f) {
    ASSERT_NE(common->columns[f], nullptr);
    for (unsigned int i = 1; i <= 4; ++i) {
      double expected = 1.0;
      for (unsigned int k : factors[f - 1]) expected *= design.x(k, i);
      EXPECT_DOUBLE_EQ(common->columns[f][i], expected) << "feature " << f;
    }
    EXPECT_EQ(common->featureMask[f], 1);
  }
  // Base columns are the caller's own.
  EXPECT_EQ(common->columns[2], design.columns[2]);
  EXPECT_EQ(common->response, design.y);
  freeAugmentationObjCommon(common);
}

TEST_F(Augmentation, ProductsAreInLexicographicOrder) {
  Design design = baseDesign(3, 4);
  AugmentationObjCommon* common =
      getAugmentationObjCommon(5, 3, 4, design.columnViews(), 0, nullptr, nullptr, design.y);
  ASSERT_EQ(common->featureCount, 19u);
  auto subsets = [&](unsigned int b) {
    std::vector<std::vector<unsigned int>> all;
    // A square is described by one covariate index, while block b from 3 on holds products of b -
    // 1 distinct covariates; block 4 therefore has three positions per feature.
    const unsigned int r = b == 2 ? 1 : b - 1;
    for (unsigned int f = 1; f <= common->blockSizes[b]; ++f) {
      std::vector<unsigned int> s;
      for (unsigned int position = 1; position <= r; ++position)
        s.push_back(common->blockIndex[b][position][f]);
      all.push_back(s);
    }
    return all;
  };
  using Sets = std::vector<std::vector<unsigned int>>;
  EXPECT_EQ(subsets(2), (Sets{{1}, {2}, {3}, {4}}));
  EXPECT_EQ(subsets(3), (Sets{{1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}}));
  EXPECT_EQ(subsets(4), (Sets{{1, 2, 3}, {1, 2, 4}, {1, 3, 4}, {2, 3, 4}}));
  EXPECT_EQ(subsets(5), (Sets{{1, 2, 3, 4}}));
  // Feature 19 is x1 x2 x3 x4, feature 17 is x1 x3 x4.
  for (unsigned int i = 1; i <= 3; ++i) {
    // The blocks before the quadruple hold 4 + 4 + 6 + 4 = 18 features, which makes it number 19.
    // Triples take 15 to 18, and {1, 3, 4} is the third of them, hence 17.
    EXPECT_DOUBLE_EQ(common->columns[19][i],
                     design.x(1, i) * design.x(2, i) * design.x(3, i) * design.x(4, i));
    EXPECT_DOUBLE_EQ(common->columns[17][i], design.x(1, i) * design.x(3, i) * design.x(4, i));
  }
  freeAugmentationObjCommon(common);
}

// One constant factor excludes a whole product even when the other factor varies. Covariate 2
// therefore takes out features 2, 5, 7 and 9, while 4, 6 and 8 keep their columns.
TEST_F(Augmentation, ConstantCovariateExcludesItsFeaturesWithoutColumns) {
  Design design = baseDesign(5, 3);
  for (unsigned int i = 1; i <= 5; ++i) design.x(2, i) = 3.0;
  AugmentationObjCommon* common =
      getAugmentationObjCommon(3, 5, 3, design.columnViews(), 0, nullptr, nullptr, design.y);
  const std::vector<char> mask(common->featureMask + 1, common->featureMask + 10);
  // x1, x2, x3, x1^2, x2^2, x3^2, x1x2, x1x3, x2x3.
  EXPECT_EQ(mask, (std::vector<char>{1, 0, 1, 1, 0, 1, 0, 1, 0}));
  EXPECT_EQ(common->baseMask[2], 0);
  for (unsigned int f : {5u, 7u, 9u}) EXPECT_EQ(common->columns[f], nullptr) << f;
  for (unsigned int f : {4u, 6u, 8u}) EXPECT_NE(common->columns[f], nullptr) << f;
  // The base column itself stays: it belongs to the caller.
  EXPECT_EQ(common->columns[2], design.columns[2]);

  // The caller's flags exclude as well.
  char flags[] = {0, 0, 1, 1, 0};
  // The flags are indexed by covariate with entry 0 unused, so flags + 1 reads 1, 1, 0 for
  // covariates 1 to 3. Covariate 3 varies here, so only its flag can exclude it and its square,
  // feature 6.
  AugmentationObjCommon* flagged =
      getAugmentationObjCommon(2, 5, 3, design.columnViews(), 0, nullptr, flags + 1, design.y);
  EXPECT_EQ(flagged->featureMask[3], 0);
  EXPECT_EQ(flagged->featureMask[6], 0);
  EXPECT_EQ(flagged->columns[6], nullptr);
  freeAugmentationObjCommon(flagged);
  freeAugmentationObjCommon(common);
}

// The common mask judges a covariate over all cases, the node mask over the node's in-bag cases
// only. Covariate 2 varies over the six cases and passes the first, but is constant in this node.
TEST_F(Augmentation, NodeMaskFollowsInBagVariances) {
  Design design = baseDesign(6, 3);
  // Covariate 2 is constant over cases 1..4 only.
  for (unsigned int i = 1; i <= 4; ++i) design.x(2, i) = 1.0;
  AugmentationObjCommon* common =
      getAugmentationObjCommon(4, 6, 3, design.columnViews(), 0, nullptr, nullptr, design.y);
  ASSERT_EQ(common->featureCount, 10u);
  NodeDerived* node = makeNode(3);
  node->observationSize = 6;
  for (unsigned int k = 1; k <= 3; ++k) node->permissible[k] = 1;
  node->rmbrCapacity = node->rmbrSize = 5;
  // Case 2 is drawn twice and cases 5 and 6 not at all, which keeps the varying values of
  // covariate 2 out of the bag.
  node->rmbrIndex = copyList({1, 2, 2, 3, 4});
  // Building the object also writes to the node: permissible is cleared for a covariate found
  // constant in the bag.
  AugmentationObj* object = getAugmentationObj(common, 1, node);
  EXPECT_EQ(node->permissible[2], 0);
  EXPECT_EQ(node->permissible[1], 1);
  const std::vector<char> mask(object->nodeMask + 1, object->nodeMask + 11);
  // base 1..3, squares 1..3, pairs 12 13 23, triple 123.
  EXPECT_EQ(mask, (std::vector<char>{1, 0, 1, 1, 0, 1, 0, 1, 0, 0}));
  freeAugmentationObj(object);

  // A flag already 0 stays 0 even where the covariate varies.
  node->permissible[2] = 0;
  node->permissible[3] = 0;
  // Case 5 brings the value 17 into a bag of ones, so covariate 2 varies again; covariate 3 varied
  // all along. Only the flags set to 0 above can now exclude them.
  node->rmbrIndex[1] = 5;
  object = getAugmentationObj(common, 1, node);
  EXPECT_EQ(node->permissible[3], 0);
  EXPECT_EQ(object->nodeMask[3], 0);
  EXPECT_EQ(object->nodeMask[1], 1);
  freeAugmentationObj(object);

  // The simple object carries no node mask, only the link to the common one.
  AugmentationObj* simple = getAugmentationObjSimple(common);
  EXPECT_EQ(simple->nodeMask, nullptr);
  EXPECT_EQ(simple->common, common);
  freeAugmentationObj(simple);
  freeNodeDerived(node);
  freeAugmentationObjCommon(common);
}

TEST_F(Augmentation, CustomColumnsFollowTheBaseCovariates) {
  Design design = baseDesign(4, 2);
  Design extra = baseDesign(4, 3);
  AugmentationObjCommon* common = getAugmentationObjCommonCustom(
      5, 4, 2, design.columnViews(), 3, extra.columnViews(), nullptr, design.y);
  // Custom columns take the place of the generated features in block 2, so the level asked for, 5,
  // is stored as 2 and the count is 2 base plus 3 custom columns.
  EXPECT_EQ(common->hcut, 2u);
  EXPECT_EQ(common->featureCount, 5u);
  EXPECT_EQ(common->blockSizes[2], 3u);
  EXPECT_EQ(common->columns[1], design.columns[1]);
  for (unsigned int f = 1; f <= 3; ++f) {
    EXPECT_EQ(common->columns[2 + f], extra.columns[f]);
    EXPECT_EQ(common->featureMask[2 + f], 1);
  }
  NodeDerived* node = makeNode(2);
  node->observationSize = 4;
  node->permissible[1] = 1;
  node->permissible[2] = 0;
  node->rmbrCapacity = node->rmbrSize = 4;
  node->rmbrIndex = copyList(everyCase(4));
  AugmentationObj* object = getAugmentationObjCustom(common, 1, node);
  const std::vector<char> mask(object->nodeMask + 1, object->nodeMask + 6);
  // The base covariate with permissible 0 drops out, while the three custom columns stay usable.
  EXPECT_EQ(mask, (std::vector<char>{1, 0, 1, 1, 1}));
  freeAugmentationObj(object);
  freeNodeDerived(node);

  Design testExtra = baseDesign(2, 3);
  Design test = baseDesign(2, 2);
  // Test columns are numbered like the training ones: two base columns come first, so feature 4 is
  // the second custom column.
  getAugmentationObjCommonCustomTest(common, 2, test.columnViews(), testExtra.columnViews(),
                                     test.y);
  EXPECT_EQ(common->testCount, 2u);
  EXPECT_EQ(common->testColumns[4], testExtra.columns[2]);
  EXPECT_EQ(common->testResponse, test.y);
  // Only the test part is dropped; the training part stays until the full release below.
  freeAugmentationObjCommonCustomTestOnly(common);
  EXPECT_EQ(common->testCount, 0u);
  EXPECT_EQ(common->testColumns, nullptr);
  freeAugmentationObjCommonCustom(common);
}

TEST_F(Augmentation, TestDesignHasTheTrainingOrder) {
  Design design = baseDesign(5, 3);
  for (unsigned int i = 1; i <= 5; ++i) design.x(3, i) = -1.0;  // excluded
  AugmentationObjCommon* common =
      getAugmentationObjCommon(3, 5, 3, design.columnViews(), 0, nullptr, nullptr, design.y);
  // Covariate 3 varies in this test design, so the missing x1 x3 column below can only come from
  // the exclusion decided on the training data.
  Design test = baseDesign(3, 3);
  for (unsigned int round = 0; round < 2; ++round) {  // a batch replaces the last one
    // The second round attaches a design without releasing the first, as successive batches do.
    // Features keep their training numbers: 4 is x1 squared, 7 is x1 x2 and 8 is x1 x3.
    getAugmentationObjCommonTest(common, 3, test.columnViews(), nullptr, nullptr);
    ASSERT_EQ(common->testCount, 3u);
    EXPECT_EQ(common->testColumns[1], test.columns[1]);
    for (unsigned int i = 1; i <= 3; ++i) {
      EXPECT_DOUBLE_EQ(common->testColumns[7][i], test.x(1, i) * test.x(2, i));
      EXPECT_DOUBLE_EQ(common->testColumns[4][i], test.x(1, i) * test.x(1, i));
    }
    EXPECT_EQ(common->testColumns[8], nullptr);  // x1 x3: x3 is excluded
  }
  freeAugmentationObjCommonTestOnly(common);
  freeAugmentationObjCommon(common);
}

TEST_F(Augmentation, BuildersAreBoundByMode) {
  Design extra = baseDesign(3, 1);
  struct Case {
    unsigned int mode, splitRule;
    bool custom;
    AugmentationCommonBuilder common;
    AugmentationNodeBuilder node;
    unsigned int hcut;
  };
  // In mode 1, extra columns select the custom builders under split rule 5, but rules 3 and 4 keep
  // the ordinary ones. Mode 2 takes the custom common builder even under rule 3. Modes 2 and 4
  // pair their common builder with the simple node builder, which needs no in-bag mask.
  const Case cases[] = {
      {1, 5, false, getAugmentationObjCommon, getAugmentationObj, 4},
      {1, 5, true, getAugmentationObjCommonCustom, getAugmentationObjCustom, 2},
      {1, 3, true, getAugmentationObjCommon, getAugmentationObj, 4},
      {1, 4, true, getAugmentationObjCommon, getAugmentationObj, 4},
      {2, 3, true, getAugmentationObjCommonCustom, getAugmentationObjSimpleForNode, 2},
      {4, 5, false, getAugmentationObjCommon, getAugmentationObjSimpleForNode, 4},
  };
  for (const Case& c : cases) {
    // The level is set again for each row because binding the custom builders lowers VK_hcut to 2,
    // which would otherwise carry over to the next row.
    VK_hcut = 4;
    VK_splitRule = c.splitRule;
    VK_xSizeAugm = c.custom ? 1 : 0;
    VK_observationInAugm = c.custom ? extra.columnViews() : nullptr;
    bindAugmentationBuilders(c.mode);
    EXPECT_EQ(getAugmentationObjCommonGeneric, c.common) << c.mode << " " << c.splitRule;
    EXPECT_EQ(getAugmentationObjGeneric, c.node) << c.mode << " " << c.splitRule;
    EXPECT_EQ(VK_hcut, c.hcut);
    EXPECT_NE(freeAugmentationObjCommonGeneric, nullptr);
    // The builder for test designs is compared only in the rows for modes 2 and 4.
    if (c.mode != 1) {
      EXPECT_EQ(getAugmentationObjCommonGenericTest, c.custom ? getAugmentationObjCommonCustomTest
                                                              : getAugmentationObjCommonTest);
    }
  }
  // The loop ends with the generic builders bound for mode 4, and those slots outlive this test.
  bindTreeSlots();
}

}  // namespace
