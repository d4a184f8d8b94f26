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
#include "runtime/release_on_abort.h"
#include "split/augmentation.h"
#include "split/covariate_ranks.h"

bool hasTimeAndStatus() { return TK_timeIndex > 0 && TK_statusIndex > 0; }

namespace {

// The steps of the data layer, in the order they are stacked.
enum class LayerStep { Incoming, Common, Predict, TimeSubject, Factors, Training, Test, Done };

// Takes down the steps before `reached`, last first.
void unstackLayerSteps(unsigned int mode, LayerStep reached) {
  const auto before = [reached](LayerStep step) {
    return static_cast<int>(step) < static_cast<int>(reached);
  };
  if (before(LayerStep::Test)) unstackTestDataArraysWithPass(mode);
  if (before(LayerStep::Training)) unstackTrainingDataArraysWithPass(mode);
  if (before(LayerStep::Factors)) unstackFactorArrays(mode);
  if (before(LayerStep::TimeSubject) && hasTimeAndStatus()) unstackTimeAndSubjectArrays(mode);
  if (before(LayerStep::Predict) && mode == RF_PRED) unstackPreDefinedPredictArrays(mode);
  if (before(LayerStep::Common)) unstackPreDefinedCommonArrays(mode);
  if (before(LayerStep::Incoming)) unstackIncomingArrays(mode);
}

}  // namespace

// Lays out the data.  On a refusal everything stacked so far is taken down
// again and false returned; a failure (memory for a forest of too many
// trees) takes down the steps it completed before it goes on.
bool stackForestDataLayer(unsigned int mode) {
  LayerStep reached = LayerStep::Incoming;
  const ReleaseOnAbort onAbort([mode, &reached] { unstackLayerSteps(mode, reached); });
  if (!stackIncomingArrays(mode)) {
    unstackIncomingArrays(mode);
    return false;
  }
  reached = LayerStep::Common;
  const bool common = stackPreDefinedCommonArrays(mode);
  reached = LayerStep::Predict;
  if (mode == RF_PRED) stackPreDefinedPredictArrays(mode);
  reached = LayerStep::TimeSubject;
  if (!common) {
    unstackLayerSteps(mode, reached);
    return false;
  }
  if (!stackAndInitializeTimeAndSubjectArrays(mode)) {
    if (hasTimeAndStatus()) unstackTimeAndSubjectArrays(mode);
    unstackLayerSteps(mode, reached);
    return false;
  }
  reached = LayerStep::Factors;
  stackFactorArrays(mode);
  initializeFactorArrays(mode);
  reached = LayerStep::Training;
  stackTrainingDataArraysWithPass(mode);
  reached = LayerStep::Test;
  stackTestDataArraysWithPass(mode);
  reached = LayerStep::Done;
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

