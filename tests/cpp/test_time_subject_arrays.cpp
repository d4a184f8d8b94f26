/*
 * Checks how times of interest, counting-process subjects and event types are prepared before a
 * run. A test first calls lay, which sets the response letters and times and stacks the incoming
 * arrays, then adjusts option bits and global pointers and calls the stacking routines. The
 * results are read from the same globals and from the captured console. The vectors behind the
 * global pointers belong to the test and must stay alive while the routines use them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/incoming_arrays.h"
#include "data/time_subject_arrays.h"
#include "forest_run_state.h"
#include "frame/option_bits.h"
#include "frame/run_state.h"
#include "runtime/host.h"
#include "support/console_capture.h"

namespace {

const std::string kWarning =
    "\nMELDRA:  *** WARNING *** \nMELDRA:  Time points of interest are not unique."
    "\nMELDRA:  Any ensemble matricies will be\nMELDRA:  resized as [N'] x [n], where N' is the"
    "\nMELDRA:  unique time points of interest and n is\nMELDRA:  number of observations in the data.";
const std::string kExit = "\nMELDRA:  The application will now exit.\n";

// The times are a member, not a local of lay, because TK_timeInterest points into their buffer and
// is still in use after lay returns.
struct SurvivalFixture : ::testing::Test {
  ForestRunState state;
  std::vector<double> times;
  void lay(const char* letters, std::vector<double> interest) {
    state.rType = letters;
    state.apply();
    times = std::move(interest);
    TK_timeInterestSize = static_cast<unsigned int>(times.size());
    // Moved back by one so that TK_timeInterest[1] is the first time; an empty vector gives null
    // instead.
    TK_timeInterest = times.empty() ? nullptr : times.data() - 1;
    stackIncomingArrays(RF_GROW);
  }
  // The framework also runs this after a failed ASSERT, so the arrays are released when a test
  // ends early.
  void TearDown() override { unstackTimeAndSubjectArrays(RF_GROW); }
};

}  // namespace

TEST_F(SurvivalFixture, RegressionDataPassUnchanged) {
  // The repeated 3 would bring a warning with survival letters; here it is ignored and the sorted
  // size stays 0.
  lay("R", {3, 3});
  TK_opt = OPT_PERF | OPT_FENS;
  ConsoleCapture console;
  EXPECT_TRUE(stackAndInitializeTimeAndSubjectArrays(RF_GROW));
  stackCompetingArrays(RF_GROW);
  EXPECT_EQ(TK_opt, OPT_PERF | OPT_FENS);
  EXPECT_EQ(TK_sortedTimeInterestSize, 0u);
  EXPECT_EQ(console.text(), "");
}

TEST_F(SurvivalFixture, RepeatedTimesOfInterestAreReducedWithOneWarning) {
  lay("TS", {5, 1, 5});
  ConsoleCapture console;
  EXPECT_TRUE(stackAndInitializeTimeAndSubjectArrays(RF_GROW));
  // Comparing the whole text, not searching in it, proves that the warning appears exactly once
  // although 5 occurs twice.
  EXPECT_EQ(console.text(), kWarning);
  ASSERT_EQ(TK_sortedTimeInterestSize, 2u);
  EXPECT_EQ(TK_sortedTimeInterest[1], 1.0);
  EXPECT_EQ(TK_sortedTimeInterest[2], 5.0);
}

TEST_F(SurvivalFixture, TimesAreKeptAsGivenWithTheOrderBit) {
  lay("TS", {5, 1, 5});
  // With this bit the times are neither sorted nor reduced, so the result keeps three entries and
  // starts with 5.
  TK_opt = OPT_TIME_ORDER;
  ConsoleCapture console;
  EXPECT_TRUE(stackAndInitializeTimeAndSubjectArrays(RF_GROW));
  EXPECT_EQ(console.text(), "");
  ASSERT_EQ(TK_sortedTimeInterestSize, 3u);
  EXPECT_EQ(TK_sortedTimeInterest[1], 5.0);
}

TEST_F(SurvivalFixture, CountingProcessSubjectsMustMatchTheSubjectSize) {
  lay("tTS", {});
  // Six cases carry the three subjects 7, 8 and 9, so the claimed size of 4 is rejected.
  std::vector<unsigned int> subjects = {7, 7, 8, 9, 9, 9};
  TK_subjIn = subjects.data() - 1;
  TK_subjSize = 4;
  TK_opt = OPT_PERF | OPT_VIMP | OPT_FENS;
  ConsoleCapture console;
  EXPECT_FALSE(stackAndInitializeTimeAndSubjectArrays(RF_GROW));
  EXPECT_EQ(console.text(),
            "\nMELDRA: *** ERROR *** \nMELDRA: Subject count found in cases inconsistent with incoming subject size:           3 vs          4");
  EXPECT_EQ(TK_opt, OPT_FENS);  // no performance for counting-process data
  // Zero stands for a size not given: it is replaced by the count found, 3, and the call succeeds.
  TK_subjSize = 0;
  EXPECT_TRUE(stackAndInitializeTimeAndSubjectArrays(RF_GROW));
  EXPECT_EQ(TK_subjSize, 3u);
}

TEST_F(SurvivalFixture, EventPreparationWithoutEventTypes) {
  lay("TS", {});
  TK_opt = OPT_EVENT_CHECK | OPT_FENS | OPT_OENS;
  stackCompetingArrays(RF_GROW);
  // Without event types the two ensemble bits are dropped and the competing-risk bit is set. The
  // same lack of events is fatal once performance is requested, as the next call shows.
  EXPECT_EQ(TK_opt, OPT_EVENT_CHECK | OPT_COMP_RISK);
  TK_opt = OPT_EVENT_CHECK | OPT_PERF;
  ConsoleCapture console;
  EXPECT_THROW(stackCompetingArrays(RF_GROW), FatalError);
  EXPECT_EQ(console.text(),
            "\nMELDRA:  *** ERROR *** \nMELDRA:  Parameter verification failed."
            "\nMELDRA:  Performance or vimp has been requested."
            "\nMELDRA:  The train or pseudo-train data set does not contain any events."
            "\nMELDRA:  Please Contact Technical Support." + kExit);
}

TEST_F(SurvivalFixture, CompetingRiskFollowsTheEventTypes) {
  lay("TS", {});
  std::vector<unsigned int> events = {1, 2};
  TK_eventType = events.data() - 1;
  TK_eventTypeSize = 2;
  stackCompetingArrays(RF_GROW);
  // Two event types set the bit, and one type clears it again.
  EXPECT_TRUE(TK_opt & OPT_COMP_RISK);
  TK_eventTypeSize = 1;
  stackCompetingArrays(RF_GROW);
  EXPECT_FALSE(TK_opt & OPT_COMP_RISK);
  // Growing corrects the bit, but in RF_REST mode a bit that a single event type does not support
  // is fatal.
  TK_opt |= OPT_COMP_RISK;
  ConsoleCapture console;
  EXPECT_THROW(stackCompetingArrays(RF_REST), FatalError);
  EXPECT_NE(console.text().find("\nMELDRA:  CR analysis has been specified in !GROW mode."), std::string::npos);
}

TEST_F(SurvivalFixture, PredictionRejectsUnknownTestEvents) {
  lay("TS", {});
  std::vector<unsigned int> events = {1, 2};
  TK_eventType = events.data() - 1;
  TK_eventTypeSize = 2;
  TK_opt = OPT_COMP_RISK;
  std::vector<double> test = {1, 2, 3, 0, 2, 3};  // times, then statuses
  // Column 1 holds the times 1, 2, 3 and column 2 the statuses 0, 2, 3. Status 3 is not among the
  // event types 1 and 2 and causes the failure; status 0 is accepted, as the second call shows.
  std::vector<double*> columns = {nullptr, test.data() - 1, test.data() + 3 - 1};
  TK_fresponseIn = columns.data();
  TK_frSize = 2;
  TK_fobservationSize = 3;
  ConsoleCapture console;
  EXPECT_THROW(stackCompetingArrays(RF_PRED), FatalError);
  EXPECT_EQ(console.text(), "\nMELDRA: *** ERROR *** \nMELDRA: Unknown event type encountered in PRED mode. "
                            "\nMELDRA: Please Contact Technical Support." + kExit);
  test[5] = 1;
  stackCompetingArrays(RF_PRED);  // types 2 and 1 are known
}
