#include "grow/forest_data_layer.h"

#include "data/data_views.h"
#include "data/factor_arrays.h"
#include "data/incoming_arrays.h"
#include "data/predefined_arrays.h"
#include "data/time_subject_arrays.h"
#include "forest/factor_records.h"
#include "frame/option_bits.h"
#include "frame/run_state.h"
#include "runtime/indexed_arrays.h"
#include "split/augmentation.h"
#include "split/covariate_ranks.h"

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

// The shared design every tree reads, over all covariates; growing also
// ranks each covariate's cases once for the split search.
void stackForestAugmentation(unsigned int mode) {
  bindAugmentationBuilders(mode);
  char* mask = cvector(1, TK_xSize);
  // Level codes of a factor are names, not numbers: the lasso fits and the
  // products of the design leave them out, and only CART splits use them.
  for (unsigned int k = 1; k <= TK_xSize; ++k)
    mask[k] = TK_xType != nullptr && TK_xType[k] == 'C' ? 0 : 1;
  double* response = TK_ySize > 0 ? TK_responseIn[1] : nullptr;
  VK_augmObjCommon =
      getAugmentationObjCommonGeneric(VK_hcut, TK_observationSize, TK_xSize, TK_observationIn,
                                      VK_xSizeAugm, VK_observationInAugm, mask, response);
  free_cvector(mask, 1, TK_xSize);
  if (mode == RF_GROW && (TK_opt & OPT_TREE)) checkFactorSplitsFit();
  if (mode == RF_GROW) stackBaseRanks(VK_augmObjCommon);
}

