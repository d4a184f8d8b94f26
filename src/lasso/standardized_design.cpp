/*
 * Turns the raw response and covariates of one fit into standardised working data. The case
 * weights are normalised first, then the response is centred, weighted and scaled, and then the
 * chosen columns are treated the same way, four at a time, in one aligned block. Everything in the
 * result is indexed by position in the case list, not by case number. A fit with nothing to
 * explain returns early with nullFit set, and freeStandardizedDesign relies on that flag to know
 * which vectors exist.
 */
#include "lasso/standardized_design.h"

#include <cmath>
#include <cstdint>

#include "lasso/dense_kernels.h"
#include "lasso/lasso_tolerance.h"
#include "runtime/indexed_arrays.h"

namespace {

// Maps a position in the fit to a case number. A case listed twice takes two positions and so
// counts twice.
inline unsigned int caseNumber(const unsigned int* caseList, unsigned int i) {
  return caseList == nullptr ? i : caseList[i];
}

// The normalised weights w_i and their square roots; the weighted mean
// response comes back through yBar.
void makeWeights(const double* weight, unsigned int n, const unsigned int* caseList,
                 const double* y, double* w, double* rootWeight, double* yBar) {
  // The weights are scaled to sum to 1 over the listed cases, so that total must not be zero.
  // Weights 1 and 3 become 0.25 and 0.75, and responses 2 and 6 then have mean 0.5 + 4.5 = 5.
  double mean = 0.0;
  if (weight == nullptr) {
    const double equal = 1.0 / static_cast<double>(n);
    const double root = std::sqrt(equal);
    for (unsigned int i = 1; i <= n; ++i) {
      w[i] = equal;
      rootWeight[i] = root;
      mean += equal * y[caseNumber(caseList, i)];
    }
  } else {
    double total = 0.0;
    for (unsigned int i = 1; i <= n; ++i) total += weight[caseNumber(caseList, i)];
    for (unsigned int i = 1; i <= n; ++i) {
      const unsigned int h = caseNumber(caseList, i);
      w[i] = weight[h] / total;
      rootWeight[i] = std::sqrt(w[i]);
      mean += w[i] * y[h];
    }
  }
  *yBar = mean;
}

}  // namespace

double* lineAlignedVector(std::size_t count, double** storage) {
  *storage = dvector(1, count + kLineDoubles);
  // Element 1 is the first usable one. Its address is rounded up to a multiple of 64 bytes: 1016
  // becomes 1024, a shift of one double. The shift is at most seven doubles, which the eight spare
  // ones cover.
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(*storage + 1);
  const std::uintptr_t line = kLineDoubles * sizeof(double);
  return reinterpret_cast<double*>((first + line - 1) / line * line);
}

StandardizedDesign* makeStandardizedDesign(const double* weight, unsigned int n, unsigned int p,
                                           const unsigned int* caseList,
                                           const unsigned char* covariateMask, const double* y,
                                           double* const* X) {
  StandardizedDesign* design = static_cast<StandardizedDesign*>(gblock(sizeof(StandardizedDesign)));
  *design = StandardizedDesign{};
  design->caseCount = n;
  // The early returns leave these defaults in place, with a candidateCount of 0 and null vectors.
  design->nullFit = true;
  design->allColumnsConstant = true;
  if (n == 0) return design;

  unsigned int count = 0;
  for (unsigned int j = 1; j <= p; ++j)
    if (covariateMask == nullptr || covariateMask[j] == 1) ++count;

  double* w = dvector(1, n);
  double* rootWeight = dvector(1, n);
  makeWeights(weight, n, caseList, y, w, rootWeight, &design->yBar);
  // The square root of the weight makes plain sums of squares weighted ones. With weights 0.25 and
  // 0.75 and responses 2 and 6, the entries are -1.5 and 0.866, their squares sum to 3, and yNorm
  // is 1.732.
  double* yTilde = dvector(1, n);
  for (unsigned int i = 1; i <= n; ++i)
    yTilde[i] = (y[caseNumber(caseList, i)] - design->yBar) * rootWeight[i];
  const double yNorm = std::sqrt(denseSquares(yTilde + 1, n));
  // yBar is already stored here, so a null fit with cases still carries its mean response.
  if (yNorm <= kLassoZero || count == 0) {
    free_dvector(yTilde, 1, n);
    free_dvector(rootWeight, 1, n);
    free_dvector(w, 1, n);
    return design;
  }
  for (unsigned int i = 1; i <= n; ++i) yTilde[i] = yTilde[i] / yNorm;
  design->yNorm = yNorm;
  design->yTilde = yTilde;
  // From here the design owns its vectors, and freeStandardizedDesign will release them.
  design->nullFit = false;
  design->candidateCount = count;
  design->candidate = uivector(1, count);
  design->xBar = dvector(1, count);
  design->xScale = dvector(1, count);
  design->xy = dvector(1, count);
  // Rounding up starts each column on a cache line: 10 cases give a stride of 16. The entries past
  // n are padding and are not set here.
  design->columnStride = (n + kLineDoubles - 1) / kLineDoubles * kLineDoubles;
  design->columnBlock = lineAlignedVector(design->columnStride * count, &design->columnStorage);

  unsigned int k = 0;
  for (unsigned int j = 1; j <= p; ++j) {
    if (covariateMask != nullptr && covariateMask[j] != 1) continue;
    design->candidate[++k] = j;
  }
  // The weighted means are sums in case order, one chain of additions per
  // column; four columns are copied and summed side by side so that their
  // chains overlap.
  for (unsigned int first = 1; first <= count; first += 4) {
    // The last group may be short: 10 candidates are handled as 4, 4 and 2.
    const unsigned int group = count - first + 1 < 4 ? count - first + 1 : 4;
    double* column[4];
    const double* source[4];
    double mean[4] = {0.0, 0.0, 0.0, 0.0};
    for (unsigned int q = 0; q < group; ++q) {
      column[q] = design->columnBlock + static_cast<std::size_t>(first + q - 1) * design->columnStride;
      source[q] = X[design->candidate[first + q]];
    }
    if (group == 4) {
      for (unsigned int i = 0; i < n; ++i) {
        const unsigned int h = caseList == nullptr ? i + 1 : caseList[i + 1];
        const double wi = w[i + 1];
        column[0][i] = source[0][h];
        column[1][i] = source[1][h];
        column[2][i] = source[2][h];
        column[3][i] = source[3][h];
        mean[0] += wi * column[0][i];
        mean[1] += wi * column[1][i];
        mean[2] += wi * column[2][i];
        mean[3] += wi * column[3][i];
      }
    } else {
      // A short group goes column by column, with the same additions in the same case order as
      // above.
      for (unsigned int q = 0; q < group; ++q) {
        for (unsigned int i = 0; i < n; ++i) {
          column[q][i] = source[q][caseList == nullptr ? i + 1 : caseList[i + 1]];
          mean[q] += w[i + 1] * column[q][i];
        }
      }
    }
    for (unsigned int q = 0; q < group; ++q) {
      const unsigned int c = first + q;
      denseCentreScale(column[q], mean[q], rootWeight + 1, n);
      double scale = std::sqrt(denseSquares(column[q], n));
      if (scale > kLassoZero) {
        denseDivide(column[q], scale, n);
        design->allColumnsConstant = false;
      } else {
        // A column that is constant over these cases is zeroed rather than divided by a norm near
        // zero. Its scale of 1 keeps later divisions by xScale harmless, and its product with the
        // response is 0.
        for (unsigned int i = 0; i < n; ++i) column[q][i] = 0.0;
        scale = 1.0;
      }
      design->xBar[c] = mean[q];
      design->xScale[c] = scale;
      // Both vectors have unit norm, so this is the weighted correlation of covariate and
      // response, between -1 and 1 up to rounding.
      design->xy[c] = denseDot(column[q], yTilde + 1, n);
    }
  }
  free_dvector(rootWeight, 1, n);
  free_dvector(w, 1, n);
  return design;
}

// The bounds repeat those used at allocation, so caseCount, candidateCount and columnStride must
// not be altered. The block is released through columnStorage, as columnBlock may point past its
// start.
void freeStandardizedDesign(StandardizedDesign* design) {
  const unsigned int n = design->caseCount;
  const unsigned int count = design->candidateCount;
  if (!design->nullFit) {
    free_dvector(design->columnStorage, 1, design->columnStride * count + kLineDoubles);
    free_dvector(design->xy, 1, count);
    free_dvector(design->xScale, 1, count);
    free_dvector(design->xBar, 1, count);
    free_uivector(design->candidate, 1, count);
    free_dvector(design->yTilde, 1, n);
  }
  free_gblock(design);
}
