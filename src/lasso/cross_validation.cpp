#include "lasso/cross_validation.h"

#include <cmath>

#include "frame/option_bits.h"
#include "frame/run_state.h"
#include "lasso/coordinate_descent.h"
#include "lasso/fold_assignment.h"
#include "lasso/predict_cdl.h"
#include "runtime/indexed_arrays.h"
#include "runtime/parallel_for.h"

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
                       double* const* X) {
  if (n == 0) return;
  full->yHat = predictCDL(full, n, caseList, X, 0, nullptr);
  full->yHatSize = n;
}

// Mean squared test error of a fold path at each of the full path's
// lambdas (1..L), or none when the fold path is null.
double* foldErrorCurve(const FoldObject* fold, const CDLInfo* full, const unsigned int* caseList,
                       double* lambdaGrid, unsigned int lambdaGridSize, double lambdaMinRatio,
                       double lambdaEpsilon, double convergThreshold, unsigned int maxIter,
                       unsigned char efficiency, double* weight, unsigned int p,
                       unsigned char* covariateMask, const double* y, double** X) {
  unsigned int* training = uivector(1, fold->trainingCount);
  unsigned int* test = uivector(1, fold->testCount);
  for (unsigned int i = 1; i <= fold->trainingCount; ++i)
    training[i] = caseNumber(caseList, fold->trainingList[i]);
  for (unsigned int i = 1; i <= fold->testCount; ++i)
    test[i] = caseNumber(caseList, fold->testList[i]);

  CDLInfo* path = coordinateDescentRegr(lambdaGrid, lambdaGridSize, lambdaMinRatio,
                                        lambdaEpsilon, convergThreshold, maxIter, efficiency,
                                        weight, fold->trainingCount, p, training, covariateMask,
                                        const_cast<double*>(y), X);
  double* error = nullptr;
  if (path->nonZeroFlag == 1) {
    const unsigned int L = full->lambdaCount;
    double** prediction = predictCDL(path, fold->testCount, test, X, L, full->lambda);
    error = dvector(1, L);
    for (unsigned int l = 1; l <= L; ++l) {
      double sum = 0.0;
      for (unsigned int i = 1; i <= fold->testCount; ++i) {
        const double residual = y[test[i]] - prediction[l][i];
        sum += residual * residual;
      }
      error[l] = sum / static_cast<double>(fold->testCount);
    }
    freePredictCDL(prediction, L, fold->testCount);
  }
  freeCDLInfo(path);
  free_uivector(test, 1, fold->testCount);
  free_uivector(training, 1, fold->trainingCount);
  return error;
}

// Averages the fold curves into the full path and selects lambda.
void combineFolds(CDLInfo* full, double** error, unsigned int k) {
  const unsigned int L = full->lambdaCount;
  unsigned int J = 0;
  for (unsigned int f = 1; f <= k; ++f)
    if (error[f] != nullptr) ++J;
  if (J == 0) {
    full->nonZeroFlag = 0;
    return;
  }
  double* meanErr = dvector(1, L);
  double* cvsd = dvector(1, L);
  for (unsigned int l = 1; l <= L; ++l) {
    double sum = 0.0;
    for (unsigned int f = 1; f <= k; ++f)
      if (error[f] != nullptr) sum += error[f][l];
    meanErr[l] = sum / J;
    double spread = 0.0;
    for (unsigned int f = 1; f <= k; ++f) {
      if (error[f] == nullptr) continue;
      const double d = error[f][l] - meanErr[l];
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

CDLInfo* crossValidationRegr(unsigned int streamIndex, double* lambdaGrid,
                             unsigned int lambdaGridSize, double lambdaMinRatio,
                             double lambdaEpsilon, double convergThreshold,
                             unsigned int maxIter, unsigned char efficiency, double* weight,
                             unsigned int n, unsigned int p, unsigned int* caseList,
                             unsigned char* covariateMask, unsigned int nfolds, double* y,
                             double** X) {
  CDLInfo* full = coordinateDescentRegr(lambdaGrid, lambdaGridSize, lambdaMinRatio,
                                        lambdaEpsilon, convergThreshold, maxIter, efficiency,
                                        weight, n, p, caseList, covariateMask, y, X);
  storeFittedValues(full, n, caseList, X);

  if (full->nonZeroFlag == 0) return full;
  const unsigned int k = nfolds;
  if (k <= 1) return full;
  if (n < k) {
    full->nonZeroFlag = 0;
    return full;
  }

  FoldParmsObject* parms = makeFoldParmsObject(streamIndex, n, k);
  double** error = pointerVector<double>(1, k, 0);
  for (unsigned int f = 1; f <= k; ++f) error[f] = nullptr;

  parallelFor(foldThreadCount(), k, [&](std::size_t position, int) {
    const int f = static_cast<int>(position);
    FoldObject* fold = makeFoldObject(f, parms);
    error[f] = foldErrorCurve(fold, full, caseList, lambdaGrid, lambdaGridSize, lambdaMinRatio,
                              lambdaEpsilon, convergThreshold, maxIter, efficiency, weight, p,
                              covariateMask, y, X);
    freeFoldObject(parms, fold);
  });

  combineFolds(full, error, k);

  for (unsigned int f = 1; f <= k; ++f)
    if (error[f] != nullptr) free_dvector(error[f], 1, full->lambdaCount);
  freePointerVector(error, 1, k, 0);
  freeFoldParmsObject(parms);
  return full;
}
