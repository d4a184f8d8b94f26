/*
 * Builds and frees vectors with one slot per tree, in which each slot holds the address of the
 * same incoming matrix. Each stack call saves the tree count it used, and the matching unstack
 * call frees by that saved count. Training views are skipped for RF_CDLS, and test views are made
 * for RF_PRED alone.
 */
#include "data/data_views.h"

#include "frame/option_bits.h"
#include "frame/run_state.h"
#include "runtime/indexed_arrays.h"

double*** TK_response = nullptr;
double*** TK_observation = nullptr;
double*** TK_fresponse = nullptr;
double*** TK_fobservation = nullptr;

namespace {

unsigned int g_trainingTrees = 0;
unsigned int g_testTrees = 0;

double*** sharedView(unsigned int ntree, double** target) {
  double*** view = pointerVector<double*>(1, ntree, 8);
  for (unsigned int t = 1; t <= ntree; ++t) view[t] = target;
  return view;
}

// Frees the slot vector but not the matrix behind it, which was not allocated here. A null view is
// passed over, so unstacking after a skipped mode does nothing.
void releaseView(double***& view, unsigned int ntree) {
  if (view == nullptr) return;
  freePointerVector(view, 1, ntree, 8);
  view = nullptr;
}

}  // namespace

bool stackTrainingDataArraysWithPass(unsigned int mode) {
  // A call that aborted left its views behind; they are not this call's.
  TK_response = nullptr;
  TK_observation = nullptr;
  g_trainingTrees = 0;
  if (mode == RF_CDLS) return true;
  g_trainingTrees = TK_ntree;
  TK_response = sharedView(TK_ntree, TK_ySize > 0 ? TK_responseIn : nullptr);
  TK_observation = sharedView(TK_ntree, TK_xSize > 0 ? TK_observationIn : nullptr);
  return true;
}

void unstackTrainingDataArraysWithPass(unsigned int) {
  releaseView(TK_observation, g_trainingTrees);
  releaseView(TK_response, g_trainingTrees);
  g_trainingTrees = 0;
}

bool stackTestDataArraysWithPass(unsigned int mode) {
  TK_fresponse = nullptr;
  TK_fobservation = nullptr;
  g_testTrees = 0;
  if (mode != RF_PRED) return true;
  g_testTrees = TK_ntree;
  TK_fresponse = sharedView(TK_ntree, TK_frSize > 0 ? TK_fresponseIn : nullptr);
  TK_fobservation = sharedView(TK_ntree, TK_fobservationIn);
  return true;
}

void unstackTestDataArraysWithPass(unsigned int) {
  releaseView(TK_fobservation, g_testTrees);
  releaseView(TK_fresponse, g_testTrees);
  g_testTrees = 0;
}
