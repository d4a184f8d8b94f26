#include "grow/forest_driver.h"
#include "grow/forest_data_layer.h"

#include <utility>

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
#include "runtime/release_on_abort.h"
#include "runtime/stream_seeding.h"
#include "split/augmentation.h"
#include "split/candidate_covariates.h"
#include "split/covariate_ranks.h"
#include "tree/leaf_list.h"
#include "tree/node.h"
#include "tree/terminal.h"

namespace {

// What a call holds and has not yet released.  The normal end and an
// abort (a check that refuses a damaged saved forest, an allocation R
// cannot make) release it through releaseHeldParts, each part once, in the
// order of the normal end.  An abort inside a growing tree loop leaves the
// trees' own parts where they are (their remains, the writers' per-tree
// vectors): a tree cut short is in no state its release could follow, and
// a leak is the lesser harm.  A restoring tree that fails takes down what
// it built (acquireTree), so in the restore modes the other trees' remains
// are released as at the normal end.
struct HeldParts {
  unsigned int mode = 0;
  bool dataLayer = false;
  bool auxDims = false;
  bool outputs = false;
  bool auxList = false;
  bool streams = false;
  bool locks = false;
  bool augmentation = false;
  bool forestWriters = false;  // topology work vectors (GROW)
  bool memberWriters = false;  // terminal membership vectors (GROW, REST)
  bool forestReader = false;   // the saved forest's offsets (PRED, REST)
  bool treeRemains = false;
  bool inTreeLoop = false;
};

void releaseTreeRemains();

void releaseHeldParts(HeldParts& held) {
  const bool treesWhole = !held.inTreeLoop;
  if (std::exchange(held.forestWriters, false) && treesWhole) unstackForestObjectsPtrOnly(1);
  if (std::exchange(held.memberWriters, false) && treesWhole)
    unstackTNQualitativeObjectsForestPtr(held.mode);
  if (std::exchange(held.forestReader, false)) unstackForestObjectsAuxOnlyVSK();
  if (std::exchange(held.augmentation, false) && VK_augmObjCommon != nullptr) {
    freeAugmentationObjCommonGeneric(VK_augmObjCommon);
    VK_augmObjCommon = nullptr;
  }
  if (std::exchange(held.outputs, false)) unstackDefinedOutputObjects(held.mode);
  if (std::exchange(held.streams, false)) unstackRandom(TK_ntree, TK_ntree, 0, 0);
  if (std::exchange(held.locks, false)) unstackLocksOpenMP(held.mode);
  // A restoring tree that fails takes down what it built (acquireTree), so
  // the others' remains are whole or empty even when the loop was cut short.
  if (std::exchange(held.treeRemains, false) && (treesWhole || held.mode != RF_GROW))
    releaseTreeRemains();
  if (std::exchange(held.auxList, false))
    unstackAuxiliaryInfoAndList(TK_auxDimConsts, TK_snpAuxiliaryInfoList, TK_stackCount);
  if (std::exchange(held.auxDims, false)) {
    freeAuxDimConsts(TK_auxDimConsts);
    TK_auxDimConsts = nullptr;
  }
  if (std::exchange(held.dataLayer, false)) unstackForestDataLayer(held.mode);
}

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
bool runTreeLoop(unsigned int mode, HeldParts& held) {
  const int threads = forestThreads();
  const char* label = !(VK_optLocal & OPTL_PROGRESS) ? nullptr
                      : mode == RF_GROW               ? "Growing trees"
                                                      : "Predicting";
  held.treeRemains = true;
  held.inTreeLoop = true;
  const bool complete = trackedParallelFor(threads, TK_getTreeCount, LoopTracking{label},
                                           [mode](std::size_t position, int) {
                                             acquireTree(mode, TK_getTreeIndex[position]);
                                           });
  held.inTreeLoop = false;
  return complete;
}

// The writers of the ensembles, forest arrays and memberships run around
// the tree loop; each hook names the calls that belong there.  An
// interrupted loop leaves trees missing, so their writers are skipped and
// only the take-down runs.
bool runModeWork(unsigned int mode, HeldParts& held) {
  if (mode == RF_GROW) {
    if (TK_opt & OPT_TREE) {
      held.forestWriters = true;
      stackForestObjectsPtrOnly(1);
    }
    held.memberWriters = true;
    stackTNQualitativeObjectsForestPtr(1);
    const bool complete = runTreeLoop(mode, held);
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
    if (std::exchange(held.forestWriters, false)) unstackForestObjectsPtrOnly(1);
    if (std::exchange(held.memberWriters, false)) unstackTNQualitativeObjectsForestPtr(1);
    return complete;
  }
  if (mode == RF_PRED) {
    double* testResponse = TK_frSize > 0 ? TK_fresponseIn[1] : nullptr;
    getAugmentationObjCommonGenericTest(VK_augmObjCommon, TK_fobservationSize, TK_fobservationIn,
                                        VK_fobservationInAugm, testResponse);
    held.forestReader = true;
    stackForestObjectsAuxOnlyVSK();
    const bool complete = runTreeLoop(mode, held);
    if (complete) {
      normalizeEnsembleEstimates(2);
      stackTNQualitativeObjectsOutputTest(2);
      writeTNQualitativeObjectsOutputTest();
    }
    if (std::exchange(held.forestReader, false)) unstackForestObjectsAuxOnlyVSK();
    return complete;
  }
  held.memberWriters = true;
  stackTNQualitativeObjectsForestPtr(4);
  held.forestReader = true;
  stackForestObjectsAuxOnlyVSK();
  const bool complete = runTreeLoop(mode, held);
  if (complete) {
    normalizeEnsembleEstimates(4);
    stackTNQualitativeObjectsOutput(4);
    writeTNQualitativeObjectsOutput(4);
  }
  if (std::exchange(held.memberWriters, false)) unstackTNQualitativeObjectsForestPtr(4);
  if (std::exchange(held.forestReader, false)) unstackForestObjectsAuxOnlyVSK();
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
  HeldParts held;
  held.mode = mode;
  held.dataLayer = true;
  const ReleaseOnAbort onAbort([&held] { releaseHeldParts(held); });

  TK_auxDimConsts =
      makeAuxDimConsts(TK_rFactorSize, TK_rFactorMap, TK_rTargetFactor, TK_tLeafCount_, TK_holdBLKptr);
  held.auxDims = true;
  resetCounters();
  // The outputs record what they have made as they go, so that a call
  // stopped among them releases what it made and nothing else.
  TK_snpAuxiliaryInfoList = nullptr;
  held.outputs = held.auxList = true;
  stackDefinedOutputObjects(mode);

  seedStreams(mode, seed);
  held.streams = true;
  stackLocksOpenMP(mode);
  held.locks = true;
  bindTreeRoutines(mode);
  // Checked once made (a factor's levels must fit a saved record): the
  // object is released whether or not its checks pass.
  VK_augmObjCommon = nullptr;
  held.augmentation = true;
  stackForestAugmentation(mode);

  const bool complete = runModeWork(mode, held);
  releaseHeldParts(held);
  // An interrupted call has been taken down like any other; the entry
  // point tells R why there is no result.
  return complete;
}
