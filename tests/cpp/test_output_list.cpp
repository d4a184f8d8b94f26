/*
 * Checks the list of named vectors that is handed back to the host, with a fake host whose list
 * can be read back. Opening the fixture binds the global index and count, protects the list and
 * makes the table that records the views. Each stackAndProtect call then fills an element and,
 * where asked, lays a view over its data that is indexed from 1 in each dimension. The tests
 * follow names, layouts, abort messages and the release of views, which are taken down before the
 * list is released.
 */
#include <gtest/gtest.h>

#include "frame/output_list.h"
#include "runtime/host.h"
#include "support/console_capture.h"
#include "support/fake_host_objects.h"

namespace {

// An output list of `count` elements, released at the end of each test.
struct OutputListFixture : ::testing::Test {
  void open(unsigned int count) {
    setNativeGlobalEnv(&TK_nativeIndex, &TK_stackCount);
    // Kept equal to the table's size, because TearDown passes it on as the number of records to
    // release.
    TK_stackCount = count;
    initProtect(count);
    stackAuxiliaryInfoList(&TK_snpAuxiliaryInfoList, count);
  }
  void TearDown() override {
    // No dimension tables are passed here, so a test whose view depends on factor levels has to
    // release that view itself.
    unstackAuxiliaryInfoAndList(nullptr, TK_snpAuxiliaryInfoList, TK_stackCount);
    releaseOutputList();
    resetFakeRegistry();
  }
  FakeList& list() { return *static_cast<FakeList*>(outputList()); }
};

// The closing lines that follow each fatal message checked below.
const std::string kSupport = "\nMELDRA:  Please Contact Technical Support.\nMELDRA:  The application will now exit.\n";

}  // namespace

TEST_F(OutputListFixture, ElementsAreNamedFilledAndViewed) {
  open(3);
  int* leafCount = nullptr;
  const AuxDescriptor one[] = {{AUX_DIM_FIXED, 4}};
  int* data = static_cast<int*>(stackAndProtect(nullptr, &TK_nativeIndex, SEXP_TYPE_INTEGER, RF_LEAF_CT, 4, 0,
                                                VK_sexpStringOutgoing, &leafCount, 1, one));
  // The view is the data pointer shifted back by one, so leafCount[1] is data[0].
  EXPECT_EQ(leafCount + 1, data);

  double** risk = nullptr;
  const AuxDescriptor two[] = {{AUX_DIM_FIXED, 2}, {AUX_DIM_FIXED, 3}};
  double* riskData = static_cast<double*>(stackAndProtect(nullptr, &TK_nativeIndex, SEXP_TYPE_REAL, RF_EMPR_RISK, 6,
                                                          naReal(), VK_sexpStringOutgoing, &risk, 2, two));
  risk[2][1] = 5.0;  // tree 2, first leaf: the fourth value, dimension 1 slowest
  // Row 2 begins after the three values of row 1: (2 - 1) * 3 + (1 - 1) = 3.
  EXPECT_EQ(riskData[3], 5.0);
  EXPECT_TRUE(isNA(riskData[0]));

  // With a null view no pointers are laid, so the descriptor's 4 does not clash with the single
  // value, and the index still advances.
  stackAndProtect(nullptr, &TK_nativeIndex, SEXP_TYPE_REAL, RF_CPU_TIME, 1, 0, VK_sexpStringOutgoing, nullptr, 1,
                  one);
  EXPECT_EQ(TK_nativeIndex, 3u);
  EXPECT_EQ(list().names, (std::vector<std::string>{"leafCount", "emprRisk", "cTimeInternal"}));
  EXPECT_EQ(list().elements[0].ints, std::vector<int>(4, 0));
  EXPECT_EQ(list().elements[2].reals, std::vector<double>(1, 0.0));
}

TEST_F(OutputListFixture, FactorLevelDimensionsFollowTheTargets) {
  open(1);
  // Two factor targets with 3 and 2 levels (plus one for the "all" column).
  unsigned int factorSize[] = {0, 3, 2};
  // Target 2 is resolved in steps: targetFactor[2] is 3, factorMap[3] is 2, and factorSize[2]
  // gives its 2 levels. Target 1 leads to factor 1 with 3 levels in the same way.
  unsigned int factorMap[] = {0, 1, 0, 2};
  unsigned int targetFactor[] = {0, 1, 3};
  AuxDimConsts* tables = makeAuxDimConsts(factorSize, factorMap, targetFactor, nullptr, nullptr);
  double*** perf = nullptr;
  // The last dimension varies by target: 3 + 1 and 2 + 1 values make 7 per tree, hence 14 for two
  // trees.
  const AuxDescriptor dims[] = {{AUX_DIM_FIXED, 2}, {AUX_DIM_FIXED, 2}, {AUX_DIM_FACTOR_LEVELS_PLUS_ONE, 0}};
  // Three dimensions: 2 trees x 2 targets x (levels + 1).
  double* data = static_cast<double*>(stackAndProtect(tables, &TK_nativeIndex, SEXP_TYPE_REAL, RF_PERF_CLAS, 14, 0,
                                                      VK_sexpStringOutgoing, &perf, 3, dims));
  // Target 2 starts after the 4 values of target 1, so its third column is offset 4 + 2 = 6.
  perf[1][2][3] = 1.0;  // tree 1, target 2 (2 levels + 1), last column
  perf[2][1][1] = 2.0;  // tree 2 starts after 4 + 3 values
  EXPECT_EQ(data[6], 1.0);
  EXPECT_EQ(data[7], 2.0);
  // Released here with the tables that give the view its dimensions, then replaced by a fresh
  // table for TearDown to take down. The dimension tables are freed only after the view that needs
  // them.
  unstackAuxiliaryInfoAndList(tables, TK_snpAuxiliaryInfoList, TK_stackCount);
  TK_snpAuxiliaryInfoList = nullptr;
  stackAuxiliaryInfoList(&TK_snpAuxiliaryInfoList, 1);
  freeAuxDimConsts(tables);
}

TEST_F(OutputListFixture, FaultsAbortWithTheirMessages) {
  open(2);
  ConsoleCapture console;
  const AuxDescriptor one[] = {{AUX_DIM_FIXED, 1}};
  EXPECT_THROW(stackAndProtect(nullptr, &TK_nativeIndex, SEXP_TYPE_REAL, RF_SEED, 0, 0, VK_sexpStringOutgoing, nullptr,
                               1, one),
               FatalError);
  // The number fills a field of 20 columns: 19 blanks and one digit.
  EXPECT_EQ(console.text(), "\nMELDRA:  *** ERROR *** \nMELDRA:  SEXP vector element is of size zero (0) and of aux "
                            "dimensionality:  " + std::string(19, ' ') + "1" + kSupport);
  // Cleared between faults so that each comparison sees its own message alone.
  console.clear();
  EXPECT_THROW(stackAndProtect(nullptr, &TK_nativeIndex, 3, RF_SEED, 2, 0, VK_sexpStringOutgoing, nullptr, 1, one),
               FatalError);
  EXPECT_EQ(console.text(), "\nMELDRA:  *** ERROR *** \nMELDRA:  SEXP vector element type unknown:  " +
                                std::string(19, ' ') + "3" + kSupport);
  console.clear();
  double* view = nullptr;
  const AuxDescriptor five[] = {{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}};
  EXPECT_THROW(stackAndProtect(nullptr, &TK_nativeIndex, SEXP_TYPE_REAL, RF_SEED, 1, 0, VK_sexpStringOutgoing, &view,
                               5, five),
               FatalError);
  EXPECT_EQ(console.text(), "\nMELDRA:  *** ERROR *** \nMELDRA:  Invalid ( > 4 ) dimension in stackAndProtect() "
                            "auxiliary arrays:           5" + kSupport);
  // None of the three faults advances the index, so no slot counts as filled.
  EXPECT_EQ(TK_nativeIndex, 0u);
}

// A view whose laying runs out of memory part way (here a level whose
// byte size cannot be represented) is taken down as far as it was laid
// when the call is released: freeing the levels never laid crashed.
TEST_F(OutputListFixture, AViewCutShortByAnAllocationFailureIsTakenDown) {
  // 2^61 pointers of eight bytes need 2^64 bytes, just beyond what a 64-bit size can hold.
  const std::uint64_t huge = std::uint64_t(1) << 61;
  const AuxDescriptor two[] = {{AUX_DIM_FIXED, huge}, {AUX_DIM_FIXED, 1}};
  // The huge level sits one step deeper in each shape, so with three and four dimensions outer
  // levels are already laid when the failure comes.
  const AuxDescriptor three[] = {{AUX_DIM_FIXED, 2}, {AUX_DIM_FIXED, huge}, {AUX_DIM_FIXED, 1}};
  const AuxDescriptor four[] = {{AUX_DIM_FIXED, 1}, {AUX_DIM_FIXED, 2}, {AUX_DIM_FIXED, huge},
                                {AUX_DIM_FIXED, 1}};
  const AuxDescriptor* shapes[] = {two, three, four};
  open(3);
  ConsoleCapture console;
  for (unsigned int d = 2; d <= 4; ++d) {
    void* view = nullptr;
    // RF_SEED + d - 2 gives each depth a slot of its own, and shapes[d - 2] the descriptors with d
    // dimensions.
    EXPECT_THROW(stackAndProtect(nullptr, &TK_nativeIndex, SEXP_TYPE_REAL, RF_SEED + d - 2, 1, 0,
                                 VK_sexpStringOutgoing, &view, d, shapes[d - 2]),
                 FatalError);
    EXPECT_NE(console.text().find("Allocation Failure"), std::string::npos) << d;
    console.clear();
    ++TK_nativeIndex;  // the element was stacked; the failure left the count behind
  }
  // TearDown takes the three views down (the sanitizer run checks that
  // what was laid is freed).
}

TEST(OutputListDimensions, KindsAreChecked) {
  ConsoleCapture console;
  const AuxDescriptor firstNotFixed[] = {{AUX_DIM_FACTOR_LEVELS, 0}};
  EXPECT_THROW(getAuxDim(firstNotFixed, 1, 1, nullptr), FatalError);
  EXPECT_EQ(console.text(), "\nMELDRA:  *** ERROR *** \nMELDRA:  First auxiliary dimension must be fixed in "
                            "getAuxDim():          -1" + kSupport);
  console.clear();
  const AuxDescriptor unknownKind[] = {{1, 2}, {7, 0}};
  // Asks for dimension 2, so the valid first descriptor is passed over and the unknown kind 7 is
  // reached.
  EXPECT_THROW(getAuxDim(unknownKind, 1, 2, nullptr), FatalError);
  EXPECT_EQ(console.text(), "\nMELDRA:  *** ERROR *** \nMELDRA:  Inconsistent internal dimension type in "
                            "getAuxDim():           7" + kSupport);
}

TEST(OutputListNames, TablesHoldTheirSlots) {
  // Names are looked up by slot constant, so a name and its constant must move together.
  EXPECT_STREQ(VK_sexpStringOutgoing[RF_CPU_TIME], "cTimeInternal");
  EXPECT_STREQ(VK_sexpStringOutgoing[RF_OOB_EMPR_RISK_CART], "oobEmprRiskCart");
  EXPECT_STREQ(VK_sexpStringOutgoing[RF_OPT_LO_GROW], "optLoGrow");
  EXPECT_STREQ(VK_sexpStringOutgoing[RF_PRNODE_ID], "prnodeID");
  EXPECT_STREQ(VK_sexpStringOutgoingCDL[CDL_LAMBDA_CVSD], "lambdaCVSD");
}
