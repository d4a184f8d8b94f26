#include "grow/forest_data_layer.h"

#include "data/data_views.h"
#include "data/factor_arrays.h"
#include "data/incoming_arrays.h"
#include "data/predefined_arrays.h"
#include "data/time_subject_arrays.h"
#include "frame/option_bits.h"

bool hasTimeAndStatus() { return TK_timeIndex > 0 && TK_statusIndex > 0; }

// Lays out the data.  On a refusal everything stacked so far is taken down
// again and false returned.
bool stackForestDataLayer(unsigned int mode) {
  if (!stackIncomingArrays(mode)) {
    unstackIncomingArrays(mode);
    return false;
  }
  const bool common = stackPreDefinedCommonArrays(mode);
  if (mode == RF_PRED) stackPreDefinedPredictArrays(mode);
  if (!common) {
    if (mode == RF_PRED) unstackPreDefinedPredictArrays(mode);
    unstackPreDefinedCommonArrays(mode);
    unstackIncomingArrays(mode);
    return false;
  }
  if (!stackAndInitializeTimeAndSubjectArrays(mode)) {
    if (hasTimeAndStatus()) unstackTimeAndSubjectArrays(mode);
    if (mode == RF_PRED) unstackPreDefinedPredictArrays(mode);
    unstackPreDefinedCommonArrays(mode);
    unstackIncomingArrays(mode);
    return false;
  }
  stackFactorArrays(mode);
  initializeFactorArrays(mode);
  stackTrainingDataArraysWithPass(mode);
  stackTestDataArraysWithPass(mode);
  if (hasTimeAndStatus()) stackCompetingArrays(mode);
  if (TK_rFactorCount != 0) stackClassificationArrays(mode);
  return true;
}

void unstackForestDataLayer(unsigned int mode) {
  if (TK_rFactorCount != 0) unstackClassificationArrays(mode);
  if (hasTimeAndStatus()) unstackCompetingArrays(mode);
  unstackFactorArrays(mode);
  unstackTestDataArraysWithPass(mode);
  unstackTrainingDataArraysWithPass(mode);
  if (hasTimeAndStatus()) unstackTimeAndSubjectArrays(mode);
  if (mode == RF_PRED) unstackPreDefinedPredictArrays(mode);
  unstackPreDefinedCommonArrays(mode);
  unstackIncomingArrays(mode);
}
