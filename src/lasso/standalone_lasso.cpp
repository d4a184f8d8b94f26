/*
 * Runs one stand-alone lasso fit from the run's global settings and writes it to the output list:
 * the parameters are checked, the random stream and the data arrays are set up, the path is fitted
 * on the first numeric target, and its values are copied out. Elements 2 to 11 are allocated only
 * after the fit, because the length of the path gives their sizes. Settings and data pass mostly
 * through the TK_ and VK_ globals, so the order of the steps in cdlMain matters. What has been set
 * up is noted in a CDLParts, which one routine takes down in reverse order.
 */
#include "lasso/standalone_lasso.h"

#include <utility>

#include "data/factor_arrays.h"
#include "data/incoming_arrays.h"
#include "data/time_subject_arrays.h"
#include "frame/defined_outputs.h"
#include "frame/output_list.h"
#include "frame/run_state.h"
#include "lasso/cdl_info.h"
#include "lasso/coordinate_descent.h"
#include "lasso/cross_validation.h"
#include "lasso/predict_cdl.h"
#include "runtime/host.h"
#include "runtime/parallel_for.h"
#include "runtime/random_streams.h"
#include "runtime/release_on_abort.h"
#include "runtime/stream_seeding.h"

namespace {

// The CPU time element plus the ten behind CDLOutputViews. The number sizes the list, so it has to
// grow with any element added there.
constexpr unsigned int kCDLOutputCount = 11;

void verificationFailure() {
  printR("\nMELDRA:  *** ERROR *** ");
  printR("\nMELDRA:  Parameter verification failed.");
}

// The checks of the run parameters, in order; each failure aborts.
void verifyCDLParameters(int seed) {
  // exit2R throws, so a failed check ends the call at once, while cdlMain still holds nothing to
  // release.
  if (seed >= 0) {
    verificationFailure();
    printR("\nMELDRA:  Random seed must be less than zero.  \n");
    exit2R();
  }
  if (TK_observationSize <= 1) {
    verificationFailure();
    printR("\nMELDRA:  Number of individuals must be greater than one:  %10d \n",
           static_cast<int>(TK_observationSize));
    exit2R();
  }
  if (TK_xSize == 0) {
    verificationFailure();
    printR("\nMELDRA:  Number of parameters must be greater than zero:  %10d \n",
           static_cast<int>(TK_xSize));
    exit2R();
  }
  if (VK_nfolds > TK_observationSize) {
    verificationFailure();
    printR("\nMELDRA:  Number of folds must be less than or equal to number of individuals:  "
           "%10d vs. %10d \n",
           static_cast<int>(VK_nfolds), static_cast<int>(TK_observationSize));
    exit2R();
  }
  // Zero folds are accepted and become one, which copyPath treats as a run without
  // cross-validation errors.
  if (VK_nfolds == 0) VK_nfolds = 1;
  // Only zero is refused here; a negative count goes on to applyThreadRule.
  if (TK_numThreads == 0) {
    verificationFailure();
    printR("\nMELDRA:  Number of threads must not be zero:  %10d \n", TK_numThreads);
    exit2R();
  }
  TK_numThreads = applyThreadRule(TK_numThreads);
}

bool hasCompetingArrays() { return TK_timeIndex > 0 && TK_statusIndex > 0; }
bool hasClassificationArrays() { return TK_rFactorCount > 0; }

void stackCDLData(unsigned int mode) {
  stackFactorArrays(mode);
  initializeFactorArrays(mode);
  if (hasCompetingArrays()) stackCompetingArrays(mode);
  if (hasClassificationArrays()) stackClassificationArrays(mode);
}

// Undoes stackCDLData in reverse. The same two tests choose the optional arrays, so the indexes
// and counts they read must not change in between.
void unstackCDLData(unsigned int mode) {
  if (hasClassificationArrays()) unstackClassificationArrays(mode);
  if (hasCompetingArrays()) unstackCompetingArrays(mode);
  unstackFactorArrays(mode);
}

// Views onto output elements 2 to 11.  They must outlive the element
// descriptions, which take the views down through these addresses.
struct CDLOutputViews {
  int* lambdaCount = nullptr;
  double* lambda = nullptr;
  int* convgCount = nullptr;
  double** beta = nullptr;
  double** yHat = nullptr;
  int* lambdaMinIndx = nullptr;
  int* lambda1SEIndxMin = nullptr;
  int* lambda1SEIndxMax = nullptr;
  double* lambdaMeanErr = nullptr;
  double* lambdaCVSD = nullptr;
};

// Type 1 goes with an int view and type 2 with a double view. The view is passed untyped, so the
// compiler does not catch a mismatch.
void stackElement(char type, unsigned int slot, std::uint64_t length, void* view) {
  const AuxDescriptor dims[1] = {{AUX_DIM_FIXED, length}};
  stackAndProtect(TK_auxDimConsts, &TK_nativeIndex, type, slot, length, 0.0,
                  VK_sexpStringOutgoingCDL, view, 1, dims);
}

// One row of `width` doubles per lambda, reached as view[l][j]. The product is formed in 64 bits:
// 100 lambdas by 50,000,000 cases is 5,000,000,000, which an unsigned int cannot hold.
void stackBlocks(unsigned int slot, unsigned int blocks, unsigned int width, double*** view) {
  const AuxDescriptor dims[2] = {{AUX_DIM_FIXED, blocks}, {AUX_DIM_FIXED, width}};
  stackAndProtect(TK_auxDimConsts, &TK_nativeIndex, 2, slot,
                  static_cast<std::uint64_t>(blocks) * width, 0.0, VK_sexpStringOutgoingCDL, view,
                  2, dims);
}

// Allocates output elements 2 to 11 for the path and lays their views;
// without fitted values it stops after "beta".
void stackCoordinateDescentOutput(const CDLInfo* info, CDLOutputViews* views) {
  const unsigned int L = info->lambdaCount;
  stackElement(1, CDL_LAMBDA_COUNT, 1, &views->lambdaCount);
  stackElement(2, CDL_LAMBDA, L, &views->lambda);
  stackElement(1, CDL_CONVG_COUNT, L, &views->convgCount);
  stackBlocks(CDL_BETA, L, info->covariateCount + 1, &views->beta);
  // The views after beta stay null in this case, so copyPath and cdlMain test yHatSize again
  // before they use them.
  if (info->yHatSize == 0) return;
  stackBlocks(CDL_Y_HAT, L, info->yHatSize, &views->yHat);
  stackElement(1, CDL_LAMBDA_MIN_INDX, 1, &views->lambdaMinIndx);
  stackElement(1, CDL_LAMBDA_1SE_MIN, 1, &views->lambda1SEIndxMin);
  stackElement(1, CDL_LAMBDA_1SE_MAX, 1, &views->lambda1SEIndxMax);
  stackElement(2, CDL_LAMBDA_MEAN_ERR, L, &views->lambdaMeanErr);
  stackElement(2, CDL_LAMBDA_CVSD, L, &views->lambdaCVSD);
}

// The call's whole team: the path is fitted and nothing else runs beside
// the fitted values.
int cdlThreadCount() { return TK_numThreads < 1 ? 1 : TK_numThreads; }

// Expects the views laid by stackCoordinateDescentOutput for the same path. A beta row has one
// entry more than there are covariates: the intercept is at 1 and covariate j at j + 1.
void copyPath(const CDLInfo* info, const CDLOutputViews& v) {
  const unsigned int L = info->lambdaCount;
  const unsigned int width = info->covariateCount + 1;
  v.lambdaCount[1] = static_cast<int>(L);
  for (unsigned int l = 1; l <= L; ++l) {
    v.lambda[l] = info->lambda[l];
    v.convgCount[l] = static_cast<int>(info->convgCount[l]);
    for (unsigned int j = 1; j <= width; ++j) v.beta[l][j] = info->beta[l][j];
  }
  if (info->yHatSize == 0) return;
  v.lambdaMinIndx[1] = static_cast<int>(info->lambdaMinIndx);
  v.lambda1SEIndxMin[1] = static_cast<int>(info->lambda1SEIndxMin);
  v.lambda1SEIndxMax[1] = info->lambda1SEIndxMax;
  // The error curves are copied only if cross-validation produced them; otherwise both elements
  // stay as they were allocated.
  if (VK_nfolds > 1 && info->nonZeroFlag == 1 && info->lambdaMeanErr != nullptr) {
    for (unsigned int l = 1; l <= L; ++l) {
      v.lambdaMeanErr[l] = info->lambdaMeanErr[l];
      v.lambdaCVSD[l] = info->lambdaCVSD[l];
    }
  }
}

// What the call holds, released by the normal end and by an abort (an
// output R cannot allocate) alike, each part once.
struct CDLParts {
  unsigned int mode = 0;
  bool stream = false;
  bool incoming = false;
  bool data = false;
  bool auxDims = false;
  bool auxList = false;
  CDLInfo* info = nullptr;
};

// Each mark is cleared before its part is released, so a second call finds nothing left to do.
void releaseCDLParts(CDLParts& held) {
  if (CDLInfo* info = std::exchange(held.info, nullptr)) freeCDLInfo(info);
  // The list is taken down before the dimension constants, which it is passed here.
  if (std::exchange(held.auxList, false)) {
    unstackAuxiliaryInfoAndList(TK_auxDimConsts, TK_snpAuxiliaryInfoList, TK_stackCount);
    TK_snpAuxiliaryInfoList = nullptr;
  }
  if (std::exchange(held.auxDims, false)) {
    freeAuxDimConsts(TK_auxDimConsts);
    TK_auxDimConsts = nullptr;
  }
  if (std::exchange(held.data, false)) unstackCDLData(held.mode);
  if (std::exchange(held.incoming, false)) unstackIncomingArrays(held.mode);
  if (std::exchange(held.stream, false)) unstackRandom(1, 0, 0, 0);
}

}  // namespace

void cdlMain(unsigned int mode, int seed) {
  verifyCDLParameters(seed);

  VK_threadV = 0;
  TK_ntree = 0;
  bindRandomChainA();
  stackRandom(1, 0, 0, 0);
  CDLParts held;
  held.mode = mode;
  held.stream = true;
  // Captures `held` by reference, so it sees the marks as they stand at the time of an abort;
  // `held` is declared first and so outlives it.
  const ReleaseOnAbort onAbort([&held] { releaseCDLParts(held); });
  seedStandaloneLassoStream(seed);

  // Marked before the attempt, so that a failed stackIncomingArrays is also followed by
  // unstackIncomingArrays.
  held.incoming = true;
  if (!stackIncomingArrays(mode)) {
    // The problems are printed; the call ends without an output list.
    releaseCDLParts(held);
    return;
  }
  stackCDLData(mode);
  held.data = true;
  TK_auxDimConsts = makeAuxDimConsts(TK_rFactorSize, TK_rFactorMap, TK_rTargetFactor, nullptr,
                                     nullptr);
  held.auxDims = true;

  // Set before the list is marked as held, because releaseCDLParts passes this count when it takes
  // the list down.
  TK_stackCount = kCDLOutputCount;
  initProtect(kCDLOutputCount);
  // Cleared before the mark is set, so an abort while the list is being made does not meet an
  // older pointer.
  TK_snpAuxiliaryInfoList = nullptr;
  held.auxList = true;
  stackAuxiliaryInfoList(&TK_snpAuxiliaryInfoList, kCDLOutputCount);
  stackElement(2, CDL_CPU_TIME, 1, nullptr);

  CDLOutputViews views;
  // With no numeric target nothing is fitted, and the CPU time element is the only one stacked.
  if (TK_rTargetNonFactorCount != 0) {
    // The first numeric target.  When the first target is numeric this is
    // TK_rTarget[1]; a factor target is never fitted as if it were real.
    double* y = TK_responseIn[TK_rTargetNonFactor[1]];
    // A long path or cross-validation stops early when interrupted; the call
    // then returns as interrupted, its output dropped.
    const StoppingOnInterrupt interruptible;
    // The result goes straight into `held`, so an abort while the outputs are being allocated
    // still frees the path.
    held.info = crossValidationRegr(
        1, VK_lambdaGrid, VK_lambdaGridSize, VK_lambdaMinRatio, VK_lambdaEpsilon,
        VK_convergThreshold, VK_maxIter, VK_efficiency, VK_weight, TK_observationSize, TK_xSize,
        nullptr, nullptr, VK_nfolds, y, TK_observationIn, FittedValues::leftToCaller);
    CDLInfo* info = held.info;
    // Must come before copyPath and the prediction, which both write through these views.
    stackCoordinateDescentOutput(info, &views);
    copyPath(info, views);
    // The fitted values go straight into their output element.
    if (info->yHatSize != 0)
      predictCDLInto(info, info->yHatSize, nullptr, TK_observationIn, 0, nullptr, views.yHat,
                     cdlThreadCount());
  }
  // Runs while `views` is still in scope, since the element descriptions refer to its members. The
  // path can go too: its values have been copied and the predictions made.
  releaseCDLParts(held);
}
