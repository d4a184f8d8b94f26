/*
 * Checks the per-tree pointer tables that give trees access to training and test data. Each test
 * applies a run state, stacks the tables for one mode, compares entries with the incoming arrays
 * and unstacks with that same mode. The mode decides whether a table is made, and absent responses
 * leave its entries null.
 */
#include <gtest/gtest.h>

#include "data/data_views.h"
#include "forest_run_state.h"
#include "frame/option_bits.h"
#include "frame/run_state.h"

TEST(DataViews, EveryTreeSeesTheSharedResponses) {
  ForestRunState state;
  state.rType = "RR";
  state.ntree = 3;
  state.apply();
  EXPECT_TRUE(stackTrainingDataArraysWithPass(RF_GROW));
  for (unsigned int t = 1; t <= 3; ++t) {
    // Pointer equality shows that trees share the incoming data instead of receiving copies.
    EXPECT_EQ(TK_response[t], TK_responseIn);
    EXPECT_EQ(TK_observation[t], TK_observationIn);
  }
  unstackTrainingDataArraysWithPass(RF_GROW);
  EXPECT_EQ(TK_response, nullptr);
}

TEST(DataViews, WithoutResponsesTheEntriesAreNull) {
  ForestRunState state;
  state.rType = "";
  state.apply();
  stackTrainingDataArraysWithPass(RF_REST);
  for (unsigned int t = 1; t <= state.ntree; ++t) EXPECT_EQ(TK_response[t], nullptr);
  unstackTrainingDataArraysWithPass(RF_REST);
}

TEST(DataViews, TheStandaloneLassoGetsNone) {
  ForestRunState state;
  state.apply();
  EXPECT_TRUE(stackTrainingDataArraysWithPass(RF_CDLS));
  EXPECT_EQ(TK_response, nullptr);
  unstackTrainingDataArraysWithPass(RF_CDLS);
}

TEST(DataViews, TestViewsExistOnlyWhenPredicting) {
  ForestRunState state;
  state.apply();
  // Only the address of this array is compared, so its columns can stay null.
  double* columns[2] = {nullptr, nullptr};
  TK_fobservationIn = columns;
  EXPECT_TRUE(stackTestDataArraysWithPass(RF_REST));
  EXPECT_EQ(TK_fresponse, nullptr);
  unstackTestDataArraysWithPass(RF_REST);
  EXPECT_TRUE(stackTestDataArraysWithPass(RF_PRED));  // no test responses
  for (unsigned int t = 1; t <= state.ntree; ++t) {
    EXPECT_EQ(TK_fresponse[t], nullptr);
    EXPECT_EQ(TK_fobservation[t], TK_fobservationIn);
  }
  unstackTestDataArraysWithPass(RF_PRED);
  EXPECT_EQ(TK_fresponse, nullptr);
}
