#include "lasso/cross_validation.h"

#include <cmath>

#include "frame/option_bits.h"
#include "frame/run_state.h"
#include "lasso/coordinate_descent.h"
#include "lasso/fold_assignment.h"
#include "lasso/lambda_grid.h"
#include "lasso/predict_cdl.h"
#include "runtime/indexed_arrays.h"
#include "runtime/parallel_for.h"
#include "runtime/release_on_abort.h"

namespace {

inline unsigned int caseNumber(const unsigned int* caseList, unsigned int i) {
  return caseList == nullptr ? i : caseList[i];
}

int foldThreadCount() {
  if (VK_threadV == 1) return 1;
  const int threads = applyThreadRule(TK_numThreads);
  return threads < 1 ? 1 : threads;
}

// Fitted values of the path's own cases at every lambda.
void storeFittedValues(CDLInfo* full, unsigned int n, const unsigned int* caseList,
                       double* const* X, FittedValues fitted) {
  if (n == 0) return;
  if (fitted == FittedValues::stored) full->yHat = predictCDL(full, n, caseList, X, 0, nullptr);
  full->yHatSize = n;
}

// The lasso settings every fit of one cross-validation shares.
struct PathSettings {
  double* lambdaGrid;
  unsigned int lambdaGridSize;
  double lambdaMinRatio;
  double lambdaEpsilon;
  double convergThreshold;
  unsigned int maxIter;
  unsigned char efficiency;
  double* weight;
  unsigned int p;
  unsigned char* covariateMask;
  double* y;
  double** X;
  FittedValues fitted;
};

CDLInfo* fitPath(const PathSettings& s, unsigned int n, unsigned int* caseList) {
  return coordinateDescentRegr(s.lambdaGrid, s.lambdaGridSize, s.lambdaMinRatio, s.lambdaEpsilon,
                               s.convergThreshold, s.maxIter, s.efficiency, s.weight, n, s.p,
                               caseList, s.covariateMask, s.y, s.X);
}

// One fold: its positions, their case numbers, its path and error curve.
struct FoldWork {
  FoldObject* fold = nullptr;
  unsigned int* training = nullptr;  // case numbers 1..training count
  unsigned int* test = nullptr;      // case numbers 1..test count
  CDLInfo* path = nullptr;
  double* error = nullptr;           // 1..L, none for a null fold path
};

void makeFoldWork(FoldWork* w, int f, const FoldParmsObject* parms, const unsigned int* caseList) {
  w->fold = makeFoldObject(f, parms);
  w->training = uivector(1, w->fold->trainingCount);
  w->test = uivector(1, w->fold->testCount);
  for (unsigned int i = 1; i <= w->fold->trainingCount; ++i)
    w->training[i] = caseNumber(caseList, w->fold->trainingList[i]);
  for (unsigned int i = 1; i <= w->fold->testCount; ++i)
    w->test[i] = caseNumber(caseList, w->fold->testList[i]);
}

void fitFold(FoldWork* w, const PathSettings& s) {
  w->path = fitPath(s, w->fold->trainingCount, w->training);
}

// Mean squared test error of the fold path at each of the full path's
// lambdas, each taken at the fold path's nearest lambda.
void foldErrorCurve(FoldWork* w, const CDLInfo* full, const PathSettings& s) {
  if (w->path->nonZeroFlag != 1 || lassoRunInterrupted()) return;
  const unsigned int L = full->lambdaCount;
  const unsigned int testCount = w->fold->testCount;
  double** prediction = predictCDL(w->path, testCount, w->test, s.X, L, full->lambda);
  w->error = dvector(1, L);
  for (unsigned int l = 1; l <= L; ++l) {
    double sum = 0.0;
    for (unsigned int i = 1; i <= testCount; ++i) {
      const double residual = s.y[w->test[i]] - prediction[l][i];
      sum += residual * residual;
    }
    w->error[l] = sum / static_cast<double>(testCount);
  }
  freePredictCDL(prediction, L, testCount);
}

// Also a fold cut short by a failure, with what it had made.
void freeFoldWork(FoldWork* w, const FoldParmsObject* parms, unsigned int L) {
  if (w->error != nullptr) free_dvector(w->error, 1, L);
  if (w->path != nullptr) freeCDLInfo(w->path);
  if (w->test != nullptr) free_uivector(w->test, 1, w->fold->testCount);
  if (w->training != nullptr) free_uivector(w->training, 1, w->fold->trainingCount);
  freeFoldObject(parms, w->fold);
  *w = FoldWork{};
}

// Averages the fold curves into the full path and selects lambda.
void combineFolds(CDLInfo* full, const FoldWork* work, unsigned int k) {
  const unsigned int L = full->lambdaCount;
  unsigned int J = 0;
  for (unsigned int f = 1; f <= k; ++f)
    if (work[f].error != nullptr) ++J;
  if (J == 0) {
    full->nonZeroFlag = 0;
    return;
  }
  double* meanErr = dvector(1, L);
  double* cvsd = dvector(1, L);
  for (unsigned int l = 1; l <= L; ++l) {
    double sum = 0.0;
    for (unsigned int f = 1; f <= k; ++f)
      if (work[f].error != nullptr) sum += work[f].error[l];
    meanErr[l] = sum / J;
    double spread = 0.0;
    for (unsigned int f = 1; f <= k; ++f) {
      if (work[f].error == nullptr) continue;
      const double d = work[f].error[l] - meanErr[l];
      spread += d * d;
    }
    cvsd[l] = std::sqrt(spread / J / J);
  }

  // lambda.min: the first smallest mean error; errors that are not numbers
  // never win.
  unsigned int lMin = 0;
  for (unsigned int l = 1; l <= L; ++l) {
    if (std::isnan(meanErr[l])) continue;
    if (lMin == 0 || meanErr[l] < meanErr[lMin]) lMin = l;
  }
  if (lMin == 0) {
    // No fold produced a usable error: the fit counts as null.
    free_dvector(cvsd, 1, L);
    free_dvector(meanErr, 1, L);
    full->nonZeroFlag = 0;
    return;
  }
  full->lambdaMeanErr = meanErr;
  full->lambdaCVSD = cvsd;

  const double threshold = meanErr[lMin] + cvsd[lMin];
  unsigned int seMin = lMin;
  unsigned int seMax = lMin;
  for (unsigned int l = 1; l <= L; ++l) {
    if (!(meanErr[l] <= threshold)) continue;
    if (l > seMin) seMin = l;
    if (l < seMax) seMax = l;
  }
  full->lambda1SEIndxMin = seMin;
  full->lambda1SEIndxMax = static_cast<int>(seMax);
  full->lambdaMinIndx = lMin;
  full->nonZeroFlag = hasNonZeroCoefficient(full, lMin) ? 1 : 0;

  if ((VK_optLocal & OPTL_1SE_FALLBACK) && full->covariateCount > 0 && full->nonZeroFlag == 0 &&
      hasNonZeroCoefficient(full, seMin)) {
    full->nonZeroFlag = 1;
    full->lambdaMinIndx = seMin;
  }
}

}  // namespace

namespace {

FoldWork* makeFoldWorkVector(unsigned int k) {
  FoldWork* work = static_cast<FoldWork*>(gblock(sizeof(FoldWork) * (k + 1)));
  for (unsigned int f = 0; f <= k; ++f) work[f] = FoldWork{};
  return work;
}

void freeFoldWorkVector(FoldWork* work, const FoldParmsObject* parms, unsigned int k,
                        unsigned int L) {
  for (unsigned int f = 1; f <= k; ++f)
    if (work[f].fold != nullptr) freeFoldWork(&work[f], parms, L);
  free_gblock(work);
}

// The order of the definition: the full path, its fitted values, the
// checks, the folds drawn on the calling thread, the fold paths on the
// team, the combination.
CDLInfo* crossValidateInOrder(unsigned int streamIndex, const PathSettings& s, unsigned int n,
                              unsigned int* caseList, unsigned int k, int threads) {
  CDLInfo* full = fitPath(s, n, caseList);
  {
    const ReleaseOnAbort onAbort([full] { freeCDLInfo(full); });
    storeFittedValues(full, n, caseList, s.X, s.fitted);
  }
  if (full->nonZeroFlag == 0) return full;
  if (k <= 1) return full;
  if (n < k) {
    full->nonZeroFlag = 0;
    return full;
  }
  FoldParmsObject* parms = makeFoldParmsObject(streamIndex, n, k);
  FoldWork* work = nullptr;
  // A failure on the team (memory for very long paths) frees the folds and
  // the full path before it goes on.
  const ReleaseOnAbort onAbort([&] {
    if (work != nullptr) freeFoldWorkVector(work, parms, k, full->lambdaCount);
    freeFoldParmsObject(parms);
    freeCDLInfo(full);
  });
  work = makeFoldWorkVector(k);
  parallelFor(threads, k, [&](std::size_t position, int) {
    FoldWork* w = &work[position];
    makeFoldWork(w, static_cast<int>(position), parms, caseList);
    fitFold(w, s);
    foldErrorCurve(w, full, s);
    // The path is not needed once its errors are known.
    freeCDLInfo(w->path);
    w->path = nullptr;
  });
  combineFolds(full, work, k);
  freeFoldWorkVector(work, parms, k, full->lambdaCount);
  freeFoldParmsObject(parms);
  return full;
}

// The same result with the full path fitted beside the fold paths, so a
// team of threads is not idle while the full path is fitted alone.  The
// folds are computed on a copy of the stream's state first; the stream
// itself is advanced only once the full path turns out non-null, exactly
// as if the folds had been drawn after it.  Fold paths do not depend on the
// full path: each generates its own grid, or uses the caller's.
CDLInfo* crossValidateAlongside(unsigned int streamIndex, const PathSettings& s, unsigned int n,
                                unsigned int* caseList, unsigned int k, int threads) {
  unsigned int* peeked = peekFolds(streamIndex, n, k);
  FoldParmsObject preview{n, k, 0, 0, peeked};
  preview.testCapacity = (n + k - 1) / k;
  preview.trainingCapacity = n - preview.testCapacity + 1;
  FoldWork* work = nullptr;
  CDLInfo* full = nullptr;
  const ReleaseOnAbort onAbort([&] {
    const unsigned int L = full != nullptr ? full->lambdaCount : 0;
    if (work != nullptr) freeFoldWorkVector(work, &preview, k, L);
    if (full != nullptr) freeCDLInfo(full);
    freeFolds(peeked, n);
  });
  work = makeFoldWorkVector(k);
  parallelFor(threads, k + 1, [&](std::size_t position, int) {
    if (position == 1) {
      full = fitPath(s, n, caseList);
      return;
    }
    FoldWork* w = &work[position - 1];
    makeFoldWork(w, static_cast<int>(position - 1), &preview, caseList);
    fitFold(w, s);
  });

  if (full->nonZeroFlag == 1) {
    // Draw the folds for real: the stream moves on as the definition has
    // it, and the draws repeat the preview.
    unsigned int* drawn = makeFolds(streamIndex, n, k);
    freeFolds(drawn, n);
  }
  parallelFor(threads, k + 1, [&](std::size_t position, int) {
    if (position == 1) storeFittedValues(full, n, caseList, s.X, s.fitted);
    else if (full->nonZeroFlag == 1) foldErrorCurve(&work[position - 1], full, s);
  });
  if (full->nonZeroFlag == 1) combineFolds(full, work, k);
  freeFoldWorkVector(work, &preview, k, full->lambdaCount);
  freeFolds(peeked, n);
  return full;
}

}  // namespace

CDLInfo* crossValidationRegr(unsigned int streamIndex, double* lambdaGrid,
                             unsigned int lambdaGridSize, double lambdaMinRatio,
                             double lambdaEpsilon, double convergThreshold,
                             unsigned int maxIter, unsigned char efficiency, double* weight,
                             unsigned int n, unsigned int p, unsigned int* caseList,
                             unsigned char* covariateMask, unsigned int nfolds, double* y,
                             double** X, FittedValues fitted) {
  const PathSettings settings{lambdaGrid, lambdaGridSize, lambdaMinRatio, lambdaEpsilon,
                              convergThreshold, maxIter, efficiency, weight, p,
                              covariateMask, y, X, fitted};
  const int threads = foldThreadCount();
  if (threads > 1 && nfolds > 1 && n >= nfolds && canPeekFolds()) {
    // A grid size of zero must be refused before any fold is drawn.
    checkLambdaGridSize(lambdaGridSize);
    return crossValidateAlongside(streamIndex, settings, n, caseList, nfolds, threads);
  }
  return crossValidateInOrder(streamIndex, settings, n, caseList, nfolds, threads);
}
