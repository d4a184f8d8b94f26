/*
 * Allocates and releases the record of a fitted lasso path, and tests one of its coefficient
 * vectors for a nonzero covariate. The counts stored at creation give the release its bounds, so
 * they must not change afterwards.
 */
#include "lasso/cdl_info.h"

#include <cmath>

#include "lasso/lasso_tolerance.h"
#include "runtime/indexed_arrays.h"
#include "runtime/release_on_abort.h"

// A path too long for memory fails here: what was made is freed before
// the failure goes on (the coefficient matrix frees its own rows).
CDLInfo* makeCDLInfo(unsigned int p, unsigned int L) {
  CDLInfo* info = static_cast<CDLInfo*>(gblock(sizeof(CDLInfo)));
  info->covariateCount = p;
  info->lambdaCount = L;
  // Null marks a vector not yet made, so the abort handler below frees only what exists.
  info->convgCount = nullptr;
  info->lambda = nullptr;
  {
    const ReleaseOnAbort onAbort([info, L] {
      if (info->lambda != nullptr) free_dvector(info->lambda, 1, L);
      if (info->convgCount != nullptr) free_uivector(info->convgCount, 1, L);
      free_gblock(info);
    });
    info->convgCount = uivector(1, L);
    info->lambda = dvector(1, L);
    // Made last, so the handler needs no case for it.
    info->beta = dmatrix(1, L, 1, p + 1);
  }
  info->yHat = nullptr;
  info->yHatSize = 0;
  info->nonZeroFlag = 0;
  info->lambdaMinIndx = 0;
  info->lambda1SEIndxMin = 0;
  info->lambda1SEIndxMax = 0;
  info->lambdaMeanErr = nullptr;
  info->lambdaCVSD = nullptr;
  return info;
}

void freeCDLInfo(CDLInfo* info) {
  const unsigned int L = info->lambdaCount;
  const unsigned int p = info->covariateCount;
  free_dmatrix(info->beta, 1, L, 1, p + 1);
  free_dvector(info->lambda, 1, L);
  free_uivector(info->convgCount, 1, L);
  if (info->yHat != nullptr) {
    // Rows are freed with yHatSize as their length, so code attaching yHat must set both.
    for (unsigned int l = 1; l <= L; ++l) free_dvector(info->yHat[l], 1, info->yHatSize);
    freePointerVector(info->yHat, 1, L, 0);
  }
  if (info->lambdaMeanErr != nullptr) free_dvector(info->lambdaMeanErr, 1, L);
  if (info->lambdaCVSD != nullptr) free_dvector(info->lambdaCVSD, 1, L);
  free_gblock(info);
}

bool hasNonZeroCoefficient(const CDLInfo* info, unsigned int index) {
  const double* b = info->beta[index];
  // Starting at 2 skips the intercept: p = 3 tests entries 2 to 4, p = 0 none.
  for (unsigned int j = 2; j <= info->covariateCount + 1; ++j)
    if (std::fabs(b[j]) > kLassoZero) return true;
  return false;
}
