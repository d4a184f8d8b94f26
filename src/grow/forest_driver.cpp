#include "grow/forest_driver.h"
#include "grow/forest_data_layer.h"

#include "data/data_views.h"
#include "data/factor_arrays.h"
#include "data/incoming_arrays.h"
#include "data/predefined_arrays.h"
#include "data/time_subject_arrays.h"
#include "frame/defined_outputs.h"
#include "frame/option_bits.h"
#include "frame/output_list.h"
#include "frame/run_state.h"
#include "grow/forest_counters.h"
#include "grow/forest_locks.h"
#include "grow/function_bindings.h"
#include "ensemble/ensembles.h"
#include "forest/forest_arrays.h"
#include "grow/per_tree_work.h"
#include "grow/tree_start.h"
#include "runtime/host.h"
#include "runtime/indexed_arrays.h"
#include "runtime/parallel_for.h"
#include "runtime/random_streams.h"
#include "runtime/stream_seeding.h"
#include "split/augmentation.h"
#include "split/candidate_covariates.h"
#include "split/covariate_ranks.h"
#include "tree/leaf_list.h"
#include "tree/node.h"
#include "tree/terminal.h"

namespace {

void parameterFailure() {
  printR("\nMELDRA:  *** ERROR *** ");
  printR("\nMELDRA:  Parameter verification failed.");
}

// Every failing check is reported before the call is refused.  The thread
// rule is settled on the way.
bool verifyForestParameters(int seed) {
  bool result = true;
  if (seed >= 0) {
    parameterFailure();
    printR("\nMELDRA:  Random seed must be less than zero.  \n");
    result = false;
  }
  if (TK_observationSize <= 1) {
    parameterFailure();
    printR("\nMELDRA:  Number of individuals must be greater than one:  %10d \n",
           static_cast<int>(TK_observationSize));
    result = false;
  }
  if (TK_xSize == 0) {
    parameterFailure();
    printR("\nMELDRA:  Number of parameters must be greater than zero:  %10d \n",
           static_cast<int>(TK_xSize));
    result = false;
  }
  if (TK_perfBlock == 0 || TK_perfBlock > TK_ntree) {
    parameterFailure();
    printR("\nMELDRA:  Invalid value specified for error block count:  %10d \n",
           static_cast<int>(TK_perfBlock));
    result = false;
  }
  if (VK_lotSize == 0) {
    // The second field shows the most leaves a tree could have.
    parameterFailure();
    printR("\nMELDRA:  Invalid value specified for tree size:  %10d vs %10d \n",
           static_cast<int>(VK_lotSize), static_cast<int>(TK_observationSize));
    result = false;
  }
  TK_numThreads = applyThreadRule(TK_numThreads);
  if (TK_numThreads == 0) {
    parameterFailure();
    printR("\nMELDRA:  Number of threads must not be zero:  %10d \n", TK_numThreads);
    result = false;
  }
  return result;
}

void resetCounters() {
  for (unsigned int t = 1; t <= TK_ntree; ++t) TK_serialTreeIndex[t] = 0;
  TK_serialTreeID = 0;
  TK_ensembleUpdateCount = 0;
  TK_serialBlockID = 0;
  TK_perfBlockCount = TK_ntree / TK_perfBlock;
  TK_incomingStackCount = 0;
  TK_stackCount = 0;
  TK_incomingAuxiliaryInfoList = nullptr;
}

void seedStreams(unsigned int mode, int seed) {
  VK_threadV = (VK_optLocal & OPTL_THREADS) ? 1 : 0;
  bindRandomChainsAB();
  stackRandom(TK_ntree, TK_ntree, 0, 0);
  if (mode == RF_GROW)
    seedForestStreamsForGrowth(seed, TK_ntree, (TK_opt & OPT_SEED) ? TK_seed_ : nullptr);
  else
    seedForestStreamsForRestore(seed, TK_ntree, TK_seed_);
}

void bindTreeRoutines(unsigned int mode) { bindForestFunctionSlots(mode); }

// Contiguous static blocks of the selected trees, one block per thread.
// The loop reports its progress when asked to and stops early when the
// user interrupts it: false then, and only whole trees have run.
bool runTreeLoop(unsigned int mode) {
  const int threads = forestThreads();
  const char* label = !(VK_optLocal & OPTL_PROGRESS) ? nullptr
                      : mode == RF_GROW               ? "Growing trees"
                                                      : "Predicting";
  return trackedParallelFor(threads, TK_getTreeCount, LoopTracking{label},
                            [mode](std::size_t position, int) {
                              acquireTree(mode, TK_getTreeIndex[position]);
                            });
}

// The writers of the ensembles, forest arrays and memberships run around
// the tree loop; each hook names the calls that belong there.  An
// interrupted loop leaves trees missing, so their writers are skipped and
// only the take-down runs.
bool runModeWork(unsigned int mode) {
  if (mode == RF_GROW) {
    if (TK_opt & OPT_TREE) stackForestObjectsPtrOnly(1);
    stackTNQualitativeObjectsForestPtr(1);
    const bool complete = runTreeLoop(mode);
    if (complete) {
      normalizeEnsembleEstimates(1);
      if (TK_opt & OPT_TREE) {
        stackForestObjectsOutput(1);
        writeForestObjectsOutput(1);
      }
      stackTNQualitativeObjectsOutput(1);
      writeTNQualitativeObjectsOutput(1);
    }
    // The membership writer reads the records' leaf identifiers, so the
    // topology work vectors go after it.
    if (TK_opt & OPT_TREE) unstackForestObjectsPtrOnly(1);
    unstackTNQualitativeObjectsForestPtr(1);
    return complete;
  }
  if (mode == RF_PRED) {
    double* testResponse = TK_frSize > 0 ? TK_fresponseIn[1] : nullptr;
    getAugmentationObjCommonGenericTest(VK_augmObjCommon, TK_fobservationSize, TK_fobservationIn,
                                        VK_fobservationInAugm, testResponse);
    stackForestObjectsAuxOnlyVSK();
    const bool complete = runTreeLoop(mode);
    if (complete) {
      normalizeEnsembleEstimates(2);
      stackTNQualitativeObjectsOutputTest(2);
      writeTNQualitativeObjectsOutputTest();
    }
    unstackForestObjectsAuxOnlyVSK();
    return complete;
  }
  stackTNQualitativeObjectsForestPtr(4);
  stackForestObjectsAuxOnlyVSK();
  const bool complete = runTreeLoop(mode);
  if (complete) {
    normalizeEnsembleEstimates(4);
    stackTNQualitativeObjectsOutput(4);
    writeTNQualitativeObjectsOutput(4);
  }
  unstackTNQualitativeObjectsForestPtr(4);
  unstackForestObjectsAuxOnlyVSK();
  return complete;
}

// What the trees leave behind for the writers: terminal lists, leaf lists
// and terminal memberships.
// Each tree's remains are its own, so the trees are released side by side.
void releaseTreeRemains() {
  const unsigned int n = TK_observationSize;
  parallelFor(forestThreads(), TK_getTreeCount, [n](std::size_t k, int) {
    const unsigned int t = TK_getTreeIndex[k];
    if (TK_tTermList[t] != nullptr) {
      const unsigned int leaves = TK_tLeafCount_ != nullptr ? TK_tLeafCount_[t] : 0;
      if (leaves > 0) freePointerVector(TK_tTermList[t], 1, leaves, KIND_TERMINAL);
      TK_tTermList[t] = nullptr;
    }
    unstackTreeLeaves(t, n);
  });
}

}  // namespace

int forestThreads() { return VK_threadV == 1 && TK_numThreads > 0 ? TK_numThreads : 1; }

bool vskMain(unsigned int mode, int seed) {
  if (!verifyForestParameters(seed)) return false;
  if (!stackForestDataLayer(mode)) return false;

  TK_auxDimConsts =
      makeAuxDimConsts(TK_rFactorSize, TK_rFactorMap, TK_rTargetFactor, TK_tLeafCount_, TK_holdBLKptr);
  resetCounters();
  stackDefinedOutputObjects(mode);

  seedStreams(mode, seed);
  stackLocksOpenMP(mode);
  bindTreeRoutines(mode);
  stackForestAugmentation(mode);

  const bool complete = runModeWork(mode);

  freeAugmentationObjCommonGeneric(VK_augmObjCommon);
  VK_augmObjCommon = nullptr;
  unstackDefinedOutputObjects(mode);
  unstackRandom(TK_ntree, TK_ntree, 0, 0);
  unstackLocksOpenMP(mode);
  releaseTreeRemains();
  unstackAuxiliaryInfoAndList(TK_auxDimConsts, TK_snpAuxiliaryInfoList, TK_stackCount);
  freeAuxDimConsts(TK_auxDimConsts);
  TK_auxDimConsts = nullptr;
  unstackForestDataLayer(mode);
  // An interrupted call has been taken down like any other; the entry
  // point tells R why there is no result.
  return complete;
}
