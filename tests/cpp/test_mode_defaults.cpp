/*
 * Checks how the mode defaults rewrite the option words and pick the run mode. Inputs and results
 * are shared globals that no test restores, so each test sets the ones it relies on before
 * calling.
 */
#include <gtest/gtest.h>

#include "frame/mode_defaults.h"
#include "frame/option_bits.h"
#include "frame/run_state.h"

TEST(ModeDefaults, GrowWithNothingSetKeepsLeafCountsAndRisks) {
  TK_opt = 0;
  TK_optHigh = 0;
  EXPECT_EQ(processDefaultGrow(), RF_GROW);
  EXPECT_EQ(TK_opt, 0x10u | 0x40000u);
}

// From 0x27 the bits 0x2 and 0x4 vanish, 0x1 and 0x20 stay, and 0x10, 0x40 and 0x40000 are added.
// OPTH_SWOR goes as well, since no bootstrap bit is set.
TEST(ModeDefaults, GrowWithoutBootstrapDropsOutOfBagWork) {
  TK_opt = 0x27;
  TK_optHigh = OPTH_SWOR | OPTH_TERM_MEMB;
  processDefaultGrow();
  EXPECT_EQ(TK_opt, 0x1u | 0x10u | 0x20u | 0x40u | 0x40000u);
  EXPECT_EQ(TK_optHigh, OPTH_TERM_MEMB);
}

TEST(ModeDefaults, GrowWithBootstrapKeepsPerformance) {
  TK_opt = OPT_BOOT_RANDOM | OPT_OENS | OPT_PERF | OPT_SEED;
  TK_optHigh = OPTH_SWOR;
  processDefaultGrow();
  EXPECT_EQ(TK_opt, OPT_BOOT_RANDOM | OPT_OENS | OPT_PERF | OPT_LEAF | OPT_RISK);
  EXPECT_EQ(TK_optHigh, OPTH_SWOR);
  // Membership arrays need an ensemble.
  TK_opt = OPT_BOOT_RANDOM;
  TK_optHigh = OPTH_TERM_MEMB;
  processDefaultGrow();
  EXPECT_EQ(TK_optHigh, 0u);
}

// With new cases the mode is RF_PRED. Bit 0x4 survives when test responses exist, so 0x67 becomes
// 0x15, and is dropped when there are none, giving 0x11.
TEST(ModeDefaults, PredictChoosesItsMode) {
  TK_fobservationSize = 5;
  TK_frSize = 1;
  TK_opt = 0x67;
  EXPECT_EQ(processDefaultPredict(), RF_PRED);
  EXPECT_EQ(TK_opt, 0x15u);
  TK_frSize = 0;
  TK_opt = 0x67;
  processDefaultPredict();
  EXPECT_EQ(TK_opt, 0x11u);

  // New cases win over the service bit.
  VK_optLocal = OPTL_REALTIME;
  EXPECT_EQ(processDefaultPredict(), RF_PRED);

  // Without new cases the service bit decides. The test response count is then reset to 0, and 0x4
  // goes even though the count was 1 on entry.
  TK_fobservationSize = 0;
  TK_frSize = 1;
  TK_opt = 0x7;
  EXPECT_EQ(processDefaultPredict(), RF_REAL);
  EXPECT_EQ(TK_opt, 0x11u);
  EXPECT_EQ(TK_frSize, 0u);

  // With neither new cases nor the service bit, the mode falls back to RF_REST.
  VK_optLocal = 0;
  TK_opt = 0x5;
  TK_optHigh = OPTH_TERM_MEMB;
  EXPECT_EQ(processDefaultPredict(), RF_REST);
  EXPECT_EQ(TK_opt, 0x11u);
  EXPECT_EQ(TK_optHigh, 0u);
}

// The covariate count replaces mtry, 2 becoming 7, and the subject and event type counts are
// zeroed.
TEST(ModeDefaults, StandaloneLassoUsesEveryCovariate) {
  TK_xSize = 7;
  TK_mtry = 2;
  TK_subjSize = 9;
  TK_eventTypeSize = 3;
  EXPECT_EQ(processDefaultCDL(), RF_CDLS);
  EXPECT_EQ(TK_mtry, 7u);
  EXPECT_EQ(TK_subjSize, 0u);
  EXPECT_EQ(TK_eventTypeSize, 0u);
}
