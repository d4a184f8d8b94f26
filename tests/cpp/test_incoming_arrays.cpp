/*
 * Feeds settings to stackIncomingArrays and compares its verdict, its console text and the globals
 * it leaves behind with literal expectations. Settings travel through shared TK_ globals:
 * ForestRunState::apply() runs first, a test then overrides single globals, and the call under
 * test comes last. Messages are mostly compared as whole strings, so their order and spacing count
 * as much as their words. The closing test needs no run state and calls stackWeights directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/incoming_arrays.h"
#include "forest_run_state.h"
#include "frame/option_bits.h"
#include "frame/run_state.h"
#include "runtime/indexed_arrays.h"
#include "support/console_capture.h"

namespace {

// Has to stay above kNoResponse and kMixed: strings at namespace scope are built in order of
// definition within a file, and those two are built from this one.
const std::string kHeader = "\nMELDRA:  *** ERROR *** ";
const std::string kFailed = "\nMELDRA:  Parameter verification failed.";

// The position is right-aligned in ten columns and the letter in two, so position 2 with 'X' ends
// in "2] =  X", with two blanks before the letter. The list of allowed letters is appended outside
// the buffer, which therefore has to hold just the fixed text and the two values.
std::string badLetter(int position, char letter, const char* allowed) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "\nMELDRA:  Invalid type:  [%10d] = %2c", position, letter);
  return kHeader + buffer + allowed;
}

const char* kResponseLetters = "\nMELDRA:  Variables must be [B], [R], [I], [C], [t], [T], [S].";
const char* kCovariateLetters = "\nMELDRA:  Variables must be [B], [R], [I] or [C].";
const std::string kNoResponse = kHeader + "\nMELDRA:  No non-[S] and non-[C] responses found.";
const std::string kMixed = kHeader +
                           "\nMELDRA:  Data set contains mixed outcomes with no comatible split rule." +
                           "\nMELDRA:  Please Contact Technical Support.";

struct Verification {
  bool result;
  std::string text;
};

// The capture starts after apply() and stays open across unstackIncomingArrays, so text printed by
// either call lands in the result. The globals are left as the calls set them, which lets tests
// read TK_timeIndex and its neighbours afterwards.
Verification verify(ForestRunState& state, unsigned int mode) {
  state.apply();
  ConsoleCapture console;
  const bool result = stackIncomingArrays(mode);
  unstackIncomingArrays(mode);
  return {result, console.text()};
}

}  // namespace

// Checking goes on past the first bad letter: X at 2 and Q at 3 each yield a full message, header
// included. The R at 1 is a usable response, so no further message follows.
TEST(IncomingArrays, EveryBadResponseLetterIsReportedWithItsPosition) {
  ForestRunState state;
  state.rType = "RXQ";
  const Verification v = verify(state, RF_GROW);
  EXPECT_FALSE(v.result);
  EXPECT_EQ(v.text, badLetter(2, 'X', kResponseLetters) + badLetter(3, 'Q', kResponseLetters));
}

// T at 1 is recorded before the X is met. The S at 3 comes after it, so the status index stays 0
// although the letter itself is valid.
TEST(IncomingArrays, PositionsAreNotRecordedAfterABadLetter) {
  ForestRunState state;
  state.rType = "TXS";
  const Verification v = verify(state, RF_PRED);
  EXPECT_FALSE(v.result);
  EXPECT_EQ(TK_timeIndex, 1u);
  EXPECT_EQ(TK_statusIndex, 0u);
}

TEST(IncomingArrays, SurvivalResponsesAreLocatedAndPaired) {
  struct Case {
    const char* letters;
    bool result;
    std::string text;
    unsigned int time, status, start;
  };
  // Positions count from 1 and 0 means absent. In "tTS" the t gives start 1, the T time 2 and the
  // S status 3. A lone S fails twice, first for having no response and then as a mixed outcome.
  // Positions are filled in even when the verdict is false, as "TR" shows with time 1.
  const std::vector<Case> cases = {
      {"TS", true, "", 1, 2, 0},
      {"tTS", true, "", 2, 3, 1},
      {"TR", false, kMixed, 1, 0, 0},
      {"S", false, kNoResponse + kMixed, 0, 1, 0},
      {"RTT", false, kMixed, 3, 0, 0},  // the last T wins
  };
  for (const Case& c : cases) {
    ForestRunState state;
    state.rType = c.letters;
    const Verification v = verify(state, RF_GROW);
    EXPECT_EQ(v.result, c.result) << c.letters;
    EXPECT_EQ(v.text, c.text) << c.letters;
    EXPECT_EQ(TK_timeIndex, c.time) << c.letters;
    EXPECT_EQ(TK_statusIndex, c.status) << c.letters;
    EXPECT_EQ(TK_startTimeIndex, c.start) << c.letters;
  }
}

// An empty type string means zero responses, so it causes two of the five messages: the count
// check among the grow parameters and, last, the missing response. A failed check does not stop
// the later ones.
TEST(IncomingArrays, GrowParametersAreAllReportedInOrder) {
  ForestRunState state;
  state.rType = "";
  state.apply();
  // Set after apply(), so nothing apply() writes can replace the zeros.
  TK_nodeSize = 0;
  TK_bootstrapSize = 0;
  TK_mtry = 0;
  ConsoleCapture console;
  EXPECT_FALSE(stackIncomingArrays(RF_GROW));
  EXPECT_EQ(console.text(),
            kHeader + kFailed + "\nMELDRA:  Minimum node size must be greater than zero:           0 \n" +
                kHeader + kFailed + "\nMELDRA:  Bootstrap size must be greater than zero:             0 \n" +
                kHeader + kFailed +
                "\nMELDRA:  Number of response variables must be greater than zero:           0 \n" +
                kHeader + kFailed + "\nMELDRA:  Number of random covariate parameters must be greater" +
                "\nMELDRA:  than zero and less than or equal to the total number of covariates:           0 \n" +
                kNoResponse);
}

// With two covariates the accepted range is 1 to 2, both ends included; 0 and 3 sit just outside
// it.
TEST(IncomingArrays, MtryMustLieBetweenOneAndTheCovariateCount) {
  for (unsigned int mtry : {0u, 1u, 2u, 3u}) {
    ForestRunState state;  // two covariates
    state.apply();
    TK_mtry = mtry;
    ConsoleCapture console;
    EXPECT_EQ(stackIncomingArrays(RF_GROW), mtry == 1 || mtry == 2) << mtry;
  }
}

// The same zero node size and mtry that fail under RF_GROW pass here without a word in four other
// modes.
TEST(IncomingArrays, GrowChecksRunOnlyWhenGrowing) {
  for (unsigned int mode : {RF_PRED, RF_REST, RF_CDLS, RF_REAL}) {
    ForestRunState state;
    state.apply();
    TK_nodeSize = 0;
    TK_mtry = 0;
    TK_fobservationSize = 4;
    ConsoleCapture console;
    EXPECT_TRUE(stackIncomingArrays(mode)) << mode;
    EXPECT_EQ(console.text(), "") << mode;
  }
}

// Three training responses meet two test responses, which RF_PRED refuses while the other three
// modes accept it.
TEST(IncomingArrays, PredictionChecksTheTestResponses) {
  ForestRunState state;
  state.rType = "RRR";
  state.apply();
  TK_frSize = 2;
  {
    ConsoleCapture console;
    EXPECT_FALSE(stackIncomingArrays(RF_PRED));
    EXPECT_EQ(console.text(),
              kHeader +
                  "\nMELDRA:  train and test outcome/response matrices must be of the same dimension.  " +
                  "\nMELDRA:  train vs test:           3 vs          2  ");
  }
  // A test response count of 0 is not reported as a mismatch of 3 against 0. It fails here because
  // OPT_PERF asks for something that needs test responses, and that message is the sole output.
  TK_frSize = 0;
  TK_opt = OPT_PERF;
  {
    ConsoleCapture console;
    EXPECT_FALSE(stackIncomingArrays(RF_PRED));
    EXPECT_EQ(console.text(),
              kHeader + "\nMELDRA:  test outcome/response matrix must be present when PERF or VIMP is requested.  ");
  }
  for (unsigned int mode : {RF_REST, RF_CDLS, RF_REAL}) {
    TK_frSize = 2;
    ConsoleCapture console;
    EXPECT_TRUE(stackIncomingArrays(mode)) << mode;
  }
}

// Under RF_REST the qualitative bit removes OPT_PERF and OPT_VIMP but leaves OPT_FENS alone. Under
// RF_PRED OPT_PERF survives; that second call is judged by the option word alone, not by its
// verdict.
TEST(IncomingArrays, QualitativeBitClearsPerformanceOutsidePrediction) {
  ForestRunState state;
  state.apply();
  TK_opt = OPT_QUALITATIVE | OPT_PERF | OPT_VIMP | OPT_FENS;
  EXPECT_TRUE(stackIncomingArrays(RF_REST));
  EXPECT_EQ(TK_opt, OPT_QUALITATIVE | OPT_FENS);
  TK_opt = OPT_QUALITATIVE | OPT_PERF;
  TK_frSize = 1;
  stackIncomingArrays(RF_PRED);
  EXPECT_EQ(TK_opt, OPT_QUALITATIVE | OPT_PERF);
}

// The letters t and S are valid for responses but not for covariates, so "RtBS" fails at positions
// 2 and 4, with the shorter list of allowed letters.
TEST(IncomingArrays, EveryBadCovariateLetterIsReported) {
  ForestRunState state;
  state.xType = "RtBS";
  const Verification v = verify(state, RF_REST);
  EXPECT_FALSE(v.result);
  EXPECT_EQ(v.text, badLetter(2, 't', kCovariateLetters) + badLetter(4, 'S', kCovariateLetters));
}

TEST(SubjectWeights, AreClassifiedAsUniformIntegerOrGeneral) {
  struct Case {
    std::vector<double> weights;
    unsigned int type;
    unsigned int density;
  };
  // Type 1 is uniform, 2 whole numbers, 3 general. The density is the sum of the weights for type
  // 2, as 1 + 2 + 3 = 6, and 0 otherwise. A zero weight may occur in type 2, and an empty set
  // counts as uniform. A sum of 16777216 is still accepted as type 2; one more makes it type 3.
  const std::vector<Case> cases = {
      {{2, 2, 2}, 1, 0}, {{1, 2, 3}, 2, 6}, {{0.5, 1, 1}, 3, 0}, {{3, 0, 1}, 2, 4}, {{}, 1, 0},
      // Whole weights too heavy for a density list, or for 32 bits, are
      // drawn from their cumulative sums.
      {{16777215, 1}, 2, 16777216}, {{16777216, 1}, 3, 0}, {{1e20, 1, 1}, 3, 0},
      {{1e100, 2}, 3, 0}};
  for (const Case& c : cases) {
    std::vector<double> w = c.weights;
    const unsigned int n = static_cast<unsigned int>(w.size());
    unsigned int type = 99, density = 99;
    // Starts as a non-null pointer that is never followed, so the null check for uniform weights
    // proves that stackWeights wrote to it. The 99s serve the same purpose for type and density.
    unsigned int* sorted = reinterpret_cast<unsigned int*>(&type);
    // Shifting the pointer down by one lets the callee index the weights from 1 to n. With no
    // weights there is nothing to shift, so null is passed.
    stackWeights(n > 0 ? w.data() - 1 : nullptr, n, &type, &sorted, &density);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(density, c.density);
    if (c.type == 1) {
      EXPECT_EQ(sorted, nullptr);
      continue;
    }
    ASSERT_NE(sorted, nullptr);
    // The sorted array holds case numbers from 1 in ascending order of weight, while w counts from
    // 0, hence the inner subtraction.
    for (unsigned int i = 2; i <= n; ++i) EXPECT_LE(w[sorted[i - 1] - 1], w[sorted[i] - 1]);
    // Types 2 and 3 hand the caller an array to free, with the same bounds 1 to n; uniform weights
    // returned none.
    free_uivector(sorted, 1, n);
  }
}
