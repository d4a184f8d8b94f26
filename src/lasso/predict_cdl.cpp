#include "lasso/predict_cdl.h"

#include <cmath>
#include <cstddef>

#include "lasso/coordinate_descent.h"
#include "lasso/dense_kernels.h"
#include "runtime/indexed_arrays.h"
#include "runtime/parallel_for.h"

namespace {

// Cases are predicted in blocks, every lambda of a block before the next,
// so that the block's covariate values stay in cache across the whole path
// instead of being streamed again for each lambda.
constexpr unsigned int kCaseBlock = 512;

}  // namespace

unsigned int nearestLambdaIndex(const CDLInfo* info, double value) {
  unsigned int best = 1;
  double bestGap = std::fabs(info->lambda[1] - value);
  for (unsigned int l = 2; l <= info->lambdaCount; ++l) {
    const double gap = std::fabs(info->lambda[l] - value);
    if (gap < bestGap) {
      bestGap = gap;
      best = l;
    }
  }
  return best;
}

namespace {

bool nonIncreasing(const double* lambda, unsigned int count) {
  for (unsigned int l = 1; l < count; ++l)
    if (!(lambda[l] >= lambda[l + 1])) return false;
  return true;
}

// nearestLambdaIndex on a non-increasing path (every generated grid), by
// bisection.  The gaps |lambda_l - value| fall up to where value lies and
// rise after it, so the smallest is on one side of that point, and the
// scan keeps the first index of those that share it: a run of equal gaps
// (equal lambdas, or rounding) is followed back to its start.  Cross-
// validation asks for every lambda of the full path on each fold's path,
// which the scan made quadratic in the number of lambdas.
unsigned int nearestLambdaIndexSorted(const CDLInfo* info, double value) {
  const double* lambda = info->lambda;
  const unsigned int L = info->lambdaCount;
  const auto gap = [lambda, value](unsigned int l) { return std::fabs(lambda[l] - value); };
  if (!(lambda[1] > value)) return 1;  // at or above the largest (or NaN)
  unsigned int best = L;
  if (!(lambda[L] > value)) {
    // lambda[lo] > value >= lambda[hi]
    unsigned int lo = 1, hi = L;
    while (hi > lo + 1) {
      const unsigned int mid = lo + (hi - lo) / 2;
      if (lambda[mid] > value) lo = mid;
      else hi = mid;
    }
    if (!(gap(lo) <= gap(hi))) return hi;
    best = lo;
  }
  const double smallest = gap(best);
  while (best > 1 && gap(best - 1) == smallest) --best;
  return best;
}

// Every lambda of the cases start..end.
void predictCaseBlock(const CDLInfo* info, unsigned int start, unsigned int end,
                      const unsigned int* caseList, double* const* X, unsigned int m,
                      const unsigned int* chosen, double* const* predictions) {
  const unsigned int p = info->covariateCount;
  const unsigned int length = end - start + 1;
  for (unsigned int r = 1; r <= m; ++r) {
    const double* b = info->beta[chosen[r]];
    for (unsigned int i = start; i <= end; ++i) predictions[r][i] = b[1];
  }
  // An interrupted standalone run keeps none of its predictions.
  if (lassoRunInterrupted()) return;
  unsigned int r = 1;
  if (caseList == nullptr) {
    // Four lambdas at a time read each covariate block once; a covariate
    // is still added only to the predictions whose coefficient is not 0.
    for (; r + 3 <= m; r += 4) {
      const double* b[4] = {info->beta[chosen[r]], info->beta[chosen[r + 1]],
                            info->beta[chosen[r + 2]], info->beta[chosen[r + 3]]};
      double* out[4] = {predictions[r] + start, predictions[r + 1] + start,
                        predictions[r + 2] + start, predictions[r + 3] + start};
      for (unsigned int j = 1; j <= p; ++j) {
        const double c[4] = {b[0][j + 1], b[1][j + 1], b[2][j + 1], b[3][j + 1]};
        const double* x = X[j] + start;
        if (c[0] != 0.0 && c[1] != 0.0 && c[2] != 0.0 && c[3] != 0.0 &&
            length >= kShortVector) {
          denseAxpy4(c, x, out, length);
          continue;
        }
        for (int q = 0; q < 4; ++q)
          if (c[q] != 0.0) denseAxpy(c[q], x, out[q], length);
      }
    }
  }
  for (; r <= m; ++r) {
    const double* b = info->beta[chosen[r]];
    double* out = predictions[r];
    for (unsigned int j = 1; j <= p; ++j) {
      const double coefficient = b[j + 1];
      if (coefficient == 0.0) continue;
      const double* x = X[j];
      if (caseList == nullptr) {
        denseAxpy(coefficient, x + start, out + start, length);
      } else {
        for (unsigned int i = start; i <= end; ++i) out[i] += coefficient * x[caseList[i]];
      }
    }
  }
}

// The path indices chosen[1..m] for cases 1..n, by blocks of cases spread
// over `threads` threads.
void predictChosen(const CDLInfo* info, unsigned int n, const unsigned int* caseList,
                   double* const* X, unsigned int m, const unsigned int* chosen,
                   double* const* predictions, int threads) {
  const std::size_t blocks = (n + kCaseBlock - 1) / kCaseBlock;
  parallelFor(threads, blocks, [&](std::size_t block, int) {
    const unsigned int start = static_cast<unsigned int>((block - 1) * kCaseBlock + 1);
    const unsigned int end = n - start + 1 > kCaseBlock ? start + kCaseBlock - 1 : n;
    predictCaseBlock(info, start, end, caseList, X, m, chosen, predictions);
  });
}

}  // namespace

void predictCDLInto(const CDLInfo* info, unsigned int n, const unsigned int* caseList,
                    double* const* X, unsigned int requestCount,
                    const double* requestedLambdas, double* const* predictions, int threads) {
  const unsigned int m = requestedLambdas != nullptr ? requestCount : info->lambdaCount;
  if (n == 0 || m == 0) return;
  unsigned int* chosen = uivector(1, m);
  const bool sorted = requestedLambdas != nullptr && nonIncreasing(info->lambda, info->lambdaCount);
  for (unsigned int r = 1; r <= m; ++r) {
    if (requestedLambdas == nullptr) chosen[r] = r;
    else if (sorted) chosen[r] = nearestLambdaIndexSorted(info, requestedLambdas[r]);
    else chosen[r] = nearestLambdaIndex(info, requestedLambdas[r]);
  }
  predictChosen(info, n, caseList, X, m, chosen, predictions, threads);
  free_uivector(chosen, 1, m);
}

void predictCDLIndexInto(const CDLInfo* info, unsigned int index, unsigned int n,
                         const unsigned int* caseList, double* const* X, double* out) {
  const unsigned int chosen[2] = {0, index};
  double* const predictions[2] = {nullptr, out};
  predictChosen(info, n, caseList, X, 1, chosen, predictions, 1);
}

double** predictCDL(const CDLInfo* info, unsigned int n, const unsigned int* caseList,
                    double* const* X, unsigned int requestCount,
                    const double* requestedLambdas) {
  if (n == 0) return nullptr;
  const unsigned int m = requestedLambdas != nullptr ? requestCount : info->lambdaCount;
  if (m == 0) return nullptr;
  double** predictions = dmatrix(1, m, 1, n);
  predictCDLInto(info, n, caseList, X, requestCount, requestedLambdas, predictions, 1);
  return predictions;
}

void freePredictCDL(double** predictions, unsigned int m, unsigned int n) {
  if (predictions == nullptr) return;
  for (unsigned int r = 1; r <= m; ++r) free_dvector(predictions[r], 1, n);
  freePointerVector(predictions, 1, m, 0);
}
