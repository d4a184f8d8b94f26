/*
 * Exercises the set-up and tear-down of the global factor tables from a ForestRunState filled with
 * type strings and level counts. The order matters: the state is applied, incoming arrays are
 * stacked, then factor arrays are stacked and initialized, and only then do the per-tree work
 * objects and the class response checks run. Failure cases stop at the step under test, compare
 * the captured console text, and still unstack, so the globals do not leak into the next test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "data/factor_arrays.h"
#include "data/factor_work.h"
#include "data/incoming_arrays.h"
#include "forest_run_state.h"
#include "frame/option_bits.h"
#include "frame/run_state.h"
#include "runtime/host.h"
#include "support/console_capture.h"

namespace {

// Copies entries 1 to n of a 1-based array, skipping slot 0; a count of 0 gives an empty vector.
std::vector<unsigned int> range(const unsigned int* v, unsigned int n) {
  return std::vector<unsigned int>(v + 1, v + 1 + n);
}

// Verification first: it locates the survival responses the target lists
// depend on.
void layFactors(ForestRunState& state, unsigned int mode = RF_GROW) {
  state.apply();
  stackIncomingArrays(mode);
  stackFactorArrays(mode);
  initializeFactorArrays(mode);
}

const std::string kExit = "\nMELDRA:  The application will now exit.\n";

}  // namespace

TEST(FactorArrays, ResponsesAndCovariatesArePartitionedByFamily) {
  ForestRunState state;
  state.rType = "RCI";
  state.xType = "BIR";
  state.targets = {3, 1};
  state.rLevelsMax = {0, 4, 3};
  state.xLevelsMax = {2, 0, 0};
  state.xLevelsCnt = {2};
  layFactors(state);
  // A map entry is 0 for a non-factor and otherwise the position in the index array: responses 2
  // and 3 are factors 1 and 2.
  EXPECT_EQ(range(TK_rFactorMap, 3), (std::vector<unsigned int>{0, 1, 2}));
  EXPECT_EQ(range(TK_rFactorIndex, TK_rFactorCount), (std::vector<unsigned int>{2, 3}));
  EXPECT_EQ(range(TK_rNonFactorIndex, TK_rNonFactorCount), (std::vector<unsigned int>{1}));
  EXPECT_EQ(range(TK_rFactorSize, TK_rFactorCount), (std::vector<unsigned int>{4, 3}));
  EXPECT_EQ(range(TK_xFactorMap, 3), (std::vector<unsigned int>{1, 0, 0}));
  EXPECT_EQ(range(TK_xNonFactorIndex, TK_xNonFactorCount), (std::vector<unsigned int>{2, 3}));
  EXPECT_EQ(range(TK_rTargetFactor, TK_rTargetFactorCount), (std::vector<unsigned int>{3}));
  EXPECT_EQ(range(TK_rTargetNonFactor, TK_rTargetNonFactorCount), (std::vector<unsigned int>{1}));
  // The overall maximum is taken over both sides, max(4, 2) = 4.
  EXPECT_EQ(TK_rMaxFactorLevel, 4u);
  EXPECT_EQ(TK_xMaxFactorLevel, 2u);
  EXPECT_EQ(TK_maxFactorLevel, 4u);
  unstackFactorArrays(RF_GROW);
  EXPECT_EQ(TK_rFactorMap, nullptr);
  EXPECT_EQ(TK_rTargetFactorCount, 0u);
}

TEST(FactorArrays, TargetsOutsideTheResponsesAbort) {
  // Responses are numbered from 1, so with two of them 0 and 3 lie just outside either end of the
  // range.
  for (unsigned int target : {0u, 3u}) {
    ForestRunState state;
    state.rType = "RR";
    state.targets = {1, target};
    state.apply();
    stackIncomingArrays(RF_GROW);
    ConsoleCapture console;
    EXPECT_THROW(stackFactorArrays(RF_GROW), FatalError);
    char line[128];
    std::snprintf(line, sizeof line, "\nMELDRA:  Target response is out of range for [C+], [R+], [M+]:  %10d %10d ",
                  2, static_cast<int>(target));
    EXPECT_EQ(console.text(), std::string("\nMELDRA:  *** ERROR *** ") + line +
                                  "\nMELDRA:  Please Contact Technical Support." + kExit);
    // The stacking threw part-way, so unstacking has to cope with an incomplete set-up.
    unstackFactorArrays(RF_GROW);
  }
}

TEST(FactorArrays, SurvivalDataBuildNoTargetLists) {
  ForestRunState state;
  state.rType = "TS";
  state.targets = {1, 2};
  layFactors(state);
  EXPECT_EQ(TK_rTargetFactor, nullptr);
  EXPECT_EQ(TK_rTargetFactorCount + TK_rTargetNonFactorCount, 0u);
  unstackFactorArrays(RF_GROW);
}

// The table is indexed by level count: the response uses entry 2, and both three-level covariates
// share entry 3. No factor has one level, so entry 1 stays null.
TEST(FactorArrays, EachTreeGetsOneWorkObjectPerLevelCountInUse) {
  ForestRunState state;
  state.rType = "C";
  state.rLevelsMax = {2};
  state.xType = "CRB";
  state.xLevelsMax = {3, 0, 3};
  state.xLevelsCnt = {3, 3};
  layFactors(state);
  EXPECT_EQ(TK_maxFactorLevel, 3u);
  stackFactorInSitu(2);
  Factor** table = TK_factorList[2];
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table[1], nullptr);
  ASSERT_NE(table[2], nullptr);
  ASSERT_NE(table[3], nullptr);
  EXPECT_EQ(table[3]->levelCount, 3u);
  // Half of three levels rounds down to 1, since a set of two is the complement of a set of one.
  EXPECT_EQ(table[3]->halfCount, 1u);
  EXPECT_EQ(table[3]->wordCount, 1u);
  EXPECT_EQ(TK_factorList[1], nullptr);
  unstackFactorInSitu(2);
  EXPECT_EQ(TK_factorList[2], nullptr);
  unstackFactorArrays(RF_GROW);
}

TEST(FactorArrays, WithoutFactorsThereIsNoFactorList) {
  ForestRunState state;
  layFactors(state);
  EXPECT_EQ(TK_factorList, nullptr);
  stackFactorInSitu(1);  // nothing to do
  EXPECT_EQ(TK_maxFactorLevel, 0u);
  unstackFactorArrays(RF_GROW);
}

// The declared maximum of 3 levels does not help: a level count of 0 already aborts in
// stackFactorArrays. Factor 1 is covariate 2, hence the two indices in the message.
TEST(FactorArrays, AFactorCovariateWithoutLevelsAborts) {
  ForestRunState state;
  state.xType = "RC";
  state.xLevelsMax = {0, 3};
  state.xLevelsCnt = {0};
  state.apply();
  ConsoleCapture console;
  EXPECT_THROW(stackFactorArrays(RF_GROW), FatalError);
  EXPECT_EQ(console.text(),
            "\nMELDRA: *** ERROR *** \nMELDRA: Inconsistent zero-level count in factor:  compressed-index =          1, x-index =          2"
            "\nMELDRA: Please Contact Technical Support." + kExit);
  unstackFactorArrays(RF_GROW);
}

TEST(ClassificationArrays, TestClassCodesMustFitTheLevels) {
  ForestRunState state;
  state.rType = "RC";
  state.rLevelsMax = {0, 3};
  state.rLevelsCnt = {3};
  state.targets = {2};
  layFactors(state, RF_PRED);
  std::vector<double> test = {0, 0, 0, 1, naReal(), 3};
  // Two columns of three cases laid end to end, each shifted by one for 1-based access; response 2
  // starts at element 3.
  std::vector<double*> columns = {nullptr, test.data() - 1, test.data() + 3 - 1};
  TK_fresponseIn = columns.data();
  TK_frSize = 2;
  TK_fobservationSize = 3;
  stackClassificationArrays(RF_PRED);  // NA is skipped, 3 fits
  // Element 5 is case 3 of response 2, now one above its three classes.
  test[5] = 4;
  ConsoleCapture console;
  EXPECT_THROW(stackClassificationArrays(RF_PRED), FatalError);
  EXPECT_EQ(console.text(),
            "\nMELDRA: *** ERROR *** "
            "\nMELDRA: Inconsistent test response in factor:  compressed-index =          1, y-index =          2"
            "\nMELDRA: Level countered versus class size:  test level =          4, class size =          3"
            "\nMELDRA: Please Contact Technical Support." + kExit);
  stackClassificationArrays(RF_REST);  // nothing is checked without new cases
  unstackClassificationArrays(RF_PRED);
  unstackFactorArrays(RF_PRED);
}

// Unlike a covariate, a response with a zero level count passes the factor set-up and is caught
// only by stackClassificationArrays.
TEST(ClassificationArrays, AClassResponseWithoutLevelsAborts) {
  ForestRunState state;
  state.rType = "C";
  state.rLevelsMax = {2};
  state.rLevelsCnt = {0};
  layFactors(state);
  ConsoleCapture console;
  EXPECT_THROW(stackClassificationArrays(RF_GROW), FatalError);
  EXPECT_NE(console.text().find("compressed-index =          1, y-index =          1"), std::string::npos);
  unstackFactorArrays(RF_GROW);
}
