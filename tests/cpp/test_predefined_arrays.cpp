/*
 * Checks the arrays that a run stacks for its trees: the selected trees, the identity index, the
 * empty slots per tree, the bootstrap matrix check and the kind of subject weights. A test sets
 * sizes in ForestRunState, applies them to the globals, overrides single globals and then stacks,
 * in that order. Incoming vectors are bound as data() - 1, so that index 1 reaches their first
 * element, and they must stay alive while the globals point at them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/incoming_arrays.h"
#include "data/predefined_arrays.h"
#include "forest_run_state.h"
#include "frame/option_bits.h"
#include "frame/run_state.h"
#include "runtime/host.h"
#include "support/console_capture.h"

namespace {

struct PreDefinedFixture : ::testing::Test {
  ForestRunState state;
  bool stacked = false;
  unsigned int mode = RF_GROW;
  bool stack(unsigned int m) {
    mode = m;
    // Set before the call, so TearDown also releases what a refused stacking left behind, in the
    // mode that was used.
    stacked = true;
    return stackPreDefinedCommonArrays(m);
  }
  void TearDown() override {
    if (stacked) unstackPreDefinedCommonArrays(mode);
  }
};

std::vector<unsigned int> selected() {
  // Copies entries 1 to TK_getTreeCount into an ordinary vector that starts at 0.
  return std::vector<unsigned int>(TK_getTreeIndex + 1, TK_getTreeIndex + 1 + TK_getTreeCount);
}

}  // namespace

TEST_F(PreDefinedFixture, TreeFlagsSelectTreesOnlyWhenNotGrowing) {
  state.ntree = 4;
  state.apply();
  // The first flag is for tree 1, so trees 2 and 3 are chosen for prediction; growing ignores the
  // same flags and takes all four.
  std::vector<unsigned int> flags = {0, 1, 1, 0};
  TK_getTree = flags.data() - 1;
  ASSERT_TRUE(stack(RF_PRED));
  EXPECT_EQ(selected(), (std::vector<unsigned int>{2, 3}));
  unstackPreDefinedCommonArrays(RF_PRED);
  ASSERT_TRUE(stack(RF_GROW));
  EXPECT_EQ(selected(), (std::vector<unsigned int>{1, 2, 3, 4}));
}

TEST_F(PreDefinedFixture, SlotsStartEmptyAndTheIdentityCoversTheLargerSize) {
  state.n = 100;
  state.apply();
  // Set after apply and larger than n, so the identity index must reach 150 and not stop at 100.
  TK_bootstrapSize = 150;
  ASSERT_TRUE(stack(RF_GROW));
  EXPECT_EQ(TK_identityMembershipIndexSize, 150u);
  for (unsigned int i = 1; i <= 150; ++i) ASSERT_EQ(TK_identityMembershipIndex[i], i);
  for (unsigned int t = 1; t <= state.ntree; ++t) {
    EXPECT_EQ(TK_root[t], nullptr);
    EXPECT_EQ(TK_leafLinkedObjHead[t], nullptr);
    EXPECT_EQ(TK_nodeCount[t], 0u);
    EXPECT_EQ(TK_serialTreeIndex[t], 0u);
  }
}

TEST_F(PreDefinedFixture, EveryTreeOfAnInconsistentBootstrapMatrixIsReported) {
  state.n = 4;
  state.ntree = 3;
  state.apply();
  TK_opt = OPT_BOOT_GIVEN;
  TK_bootstrapSize = 10;
  // Subjects 1..4 per tree; tree 2 sums to 9, tree 3 to 11.
  std::vector<std::vector<int>> rows = {{1, 2, 3, 4}, {3, 3, 3, 0}, {5, 5, 0, 1}};
  std::vector<int*> views = {nullptr};
  // Both levels count from 1: views[0] is a null placeholder for the trees, and each row is
  // shifted by one for the subjects.
  for (auto& row : rows) views.push_back(row.data() - 1);
  TK_bootstrapIn = views.data();
  ConsoleCapture console;
  // Tree 1 sums to the required 10 and passes. The check does not stop at tree 2, so tree 3 gets
  // its message too before false is returned.
  EXPECT_FALSE(stack(RF_GROW));
  const std::string frame = "\nMELDRA:  *** ERROR *** \nMELDRA:  Parameter verification failed.";
  EXPECT_EQ(console.text(),
            frame + "\nMELDRA:  Bootstrap size implied by samp matrix inconsistent:             9 found vs.           10 specified \n" +
                frame + "\nMELDRA:  Bootstrap size implied by samp matrix inconsistent:            11 found vs.           10 specified \n");
}

TEST_F(PreDefinedFixture, AMissingBootstrapMatrixDrawsNobody) {
  state.ntree = 2;
  state.apply();
  TK_opt = OPT_BOOT_GIVEN;
  ConsoleCapture console;
  EXPECT_FALSE(stack(RF_GROW));
  // Without a matrix the implied size is 0, which is compared with the bootstrap size of 6 in
  // force here.
  EXPECT_NE(console.text().find("           0 found vs.            6 specified"), std::string::npos);
}

TEST_F(PreDefinedFixture, SubjectWeightsAreClassifiedForABootstrap) {
  state.n = 3;
  state.apply();
  std::vector<double> weights = {1, 0, 2};
  TK_subjWeight = weights.data() - 1;
  TK_opt = OPT_BOOT_RANDOM;
  ASSERT_TRUE(stack(RF_GROW));
  EXPECT_EQ(TK_subjWeightType, 2u);
  // Subject 2 has weight zero but still counts towards the size.
  EXPECT_EQ(TK_subjWeightDensitySize, 3u);
  ASSERT_NE(TK_subjWeightSorted, nullptr);
  // The sorted index starts with the smallest weight, the 0 of subject 2.
  EXPECT_EQ(TK_subjWeightSorted[1], 2u);
}

TEST_F(PreDefinedFixture, WithoutABootstrapOrWithoutWeightsSubjectsAreUniform) {
  state.n = 3;
  state.apply();
  std::vector<double> weights = {1, 0, 2};
  TK_subjWeight = weights.data() - 1;
  // Weights are given but no bootstrap is asked for; the second half reverses this, with a
  // bootstrap and no weights. Both come out as type 1.
  ASSERT_TRUE(stack(RF_GROW));
  EXPECT_EQ(TK_subjWeightType, 1u);
  // The first set is released before stacking again, since the globals hold only one set at a
  // time.
  unstackPreDefinedCommonArrays(RF_GROW);
  TK_subjWeight = nullptr;
  TK_opt = OPT_BOOT_RANDOM;
  ASSERT_TRUE(stack(RF_GROW));
  EXPECT_EQ(TK_subjWeightType, 1u);
  EXPECT_EQ(TK_subjWeightSorted, nullptr);
}

TEST(PreDefinedArrays, ANegativeSubjectWeightAborts) {
  ForestRunState state;
  state.n = 3;
  state.apply();
  std::vector<double> weights = {1, -0.5, 2};
  TK_subjWeight = weights.data() - 1;
  TK_opt = OPT_BOOT_RANDOM;
  ConsoleCapture console;
  // A negative weight throws, unlike an inconsistent bootstrap matrix, which is reported through
  // the return value.
  EXPECT_THROW(stackPreDefinedCommonArrays(RF_GROW), FatalError);
  EXPECT_EQ(console.text(),
            "\nMELDRA:  *** ERROR *** \nMELDRA:  Parameter verification failed."
            "\nMELDRA:  Subject-weight elements must be greater than or equal to zero:       -0.5000 \n"
            "\nMELDRA:  Please Contact Technical Support.\nMELDRA:  The application will now exit.\n");
  // The abort leaves the slots to the process; release them so the leak
  // check sees only what a real abort would leave: nothing of this test.
  unstackPreDefinedCommonArrays(RF_GROW);
}

TEST(PreDefinedArrays, PredictionArraysCoverTheNewCases) {
  ForestRunState state;
  state.apply();
  TK_fobservationSize = 5;
  stackPreDefinedPredictArrays(RF_PRED);
  EXPECT_EQ(TK_fidentityMembershipIndexSize, 5u);
  for (unsigned int i = 1; i <= 5; ++i) EXPECT_EQ(TK_fidentityMembershipIndex[i], i);
  for (unsigned int t = 1; t <= state.ntree; ++t) EXPECT_EQ(TK_fnodeMembership[t], nullptr);
  unstackPreDefinedPredictArrays(RF_PRED);
  // Unstacking also resets the global to null, so no stale pointer remains.
  EXPECT_EQ(TK_fidentityMembershipIndex, nullptr);
}

TEST(PreDefinedArrays, MembershipVectorsAreMadeOnlyWhereAsked) {
  char* boot = nullptr;
  unsigned int* count = nullptr;
  unsigned int* oob = nullptr;
  // A null argument marks a vector that is not wanted. The release below passes the same pattern
  // of nulls and the same size.
  stackMembershipVectors(7, &boot, nullptr, &count, nullptr, &oob);
  ASSERT_NE(boot, nullptr);
  ASSERT_NE(count, nullptr);
  ASSERT_NE(oob, nullptr);
  // Index 7 must be valid for a size of 7, because these vectors count from 1.
  boot[7] = 1;
  count[7] = 2;
  oob[1] = 3;
  unstackMembershipVectors(7, &boot, nullptr, &count, nullptr, &oob);
  EXPECT_EQ(boot, nullptr);
  EXPECT_EQ(count, nullptr);
  EXPECT_EQ(oob, nullptr);
}
