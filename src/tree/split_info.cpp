/*
 * Makes and releases split records, and writes a CART split as a linear score. A derived record
 * gets its base part first and its sizes from the augmentation object next; beta stays null until
 * a creator such as setCartSplitScore fills it. Record, indicator and beta can each belong to a
 * different owner, so the release goes by size, pooled and pooledBeta, which must match how each
 * was obtained.
 */
#include "tree/split_info.h"

#include "runtime/host.h"
#include "runtime/indexed_arrays.h"
#include "split/augmentation.h"
#include "tree/record_pool.h"

void initSplitInfoMax(SplitInfoMax* info, unsigned int size) {
  info->size = size;
  info->indicator = size > 0 ? cvector(1, size) : nullptr;
  info->bestStatistic = naReal();
  info->splitCovariate = 0;
  info->splitPoint = naReal();
  info->mwcpCount = 0;
  info->mwcp = nullptr;
}

void deinitSplitInfoMax(SplitInfoMax* info) {
  if (info->size > 0 && info->indicator != nullptr) {
    free_cvector(info->indicator, 1, info->size);
    info->indicator = nullptr;
  }
  // Not tied to the record's pooled mark: the level set of a carved record is freed here too, so
  // it must come from uivector with length mwcpCount.
  if (info->mwcpCount > 0) {
    free_uivector(info->mwcp, 1, info->mwcpCount);
    info->mwcp = nullptr;
    info->mwcpCount = 0;
  }
}

SplitInfoMax* makeSplitInfoMax(unsigned int size) {
  SplitInfoMax* info = static_cast<SplitInfoMax*>(gblock(sizeof(SplitInfoMax)));
  initSplitInfoMax(info, size);
  return info;
}

void freeSplitInfoMax(SplitInfoMax* info) {
  deinitSplitInfoMax(info);
  free_gblock(info);
}

namespace {

// The fields a new split record starts with, once its indicator is set.
void initSplitInfoDerived(SplitInfoDerived* info, const AugmentationObjCommon* common,
                          char pooled) {
  info->hcut = common->hcut;
  info->featureCount = common->featureCount;
  info->beta = nullptr;
  info->threshold = naReal();
  info->yBar = naReal();
  info->bsfOrder = 0;
  info->pooled = pooled;
  info->pooledBeta = nullptr;
}

}  // namespace

SplitInfoDerived* makeSplitInfoDerived(const AugmentationObjCommon* common) {
  SplitInfoDerived* info = static_cast<SplitInfoDerived*>(gblock(sizeof(SplitInfoDerived)));
  initSplitInfoMax(info, common->observationCount);
  initSplitInfoDerived(info, common, 0);
  return info;
}

SplitInfoDerived* makeSplitInfoDerivedOver(const AugmentationObjCommon* common, char* indicator) {
  RecordPool* pool = lentRecordPool();
  SplitInfoDerived* info =
      static_cast<SplitInfoDerived*>(pool != nullptr ? carveRecord(pool, sizeof(SplitInfoDerived))
                                                     : gblock(sizeof(SplitInfoDerived)));
  // Size 0 allocates no indicator and also stops deinitSplitInfoMax from freeing the caller's
  // vector set below, which has to outlive its use through this record.
  initSplitInfoMax(info, 0);
  info->indicator = indicator;
  initSplitInfoDerived(info, common, pool != nullptr ? 1 : 0);
  return info;
}

void freeSplitInfoDerived(SplitInfoDerived* info, const AugmentationObjCommon*) {
  deinitSplitInfoMax(info);
  // pooledBeta is null unless beta was carved, so an allocated beta differs from it and is freed
  // even when the record is pooled.
  if (info->beta != nullptr && info->beta != info->pooledBeta)
    free_dvector(info->beta, 1, info->featureCount + 1);
  if (!info->pooled) free_gblock(info);
}

// With 3 features, covariate 2 and point 1.5, beta becomes (-1.5, 0, 1, 0), so the score is x2 -
// 1.5 and is at most 0 exactly when x2 <= 1.5. The threshold is not set here; the caller supplies
// it. covariate must lie in 1..featureCount, and an earlier beta is not released.
void setCartSplitScore(SplitInfoDerived* info, unsigned int covariate, double point) {
  const unsigned int length = info->featureCount + 1;
  RecordPool* pool = info->pooled ? lentRecordPool() : nullptr;
  if (pool != nullptr) {
    info->pooledBeta = carveDoubleVector(pool, length);
    info->beta = info->pooledBeta;
  } else {
    info->beta = dvector(1, length);
  }
  for (unsigned int j = 1; j <= length; ++j) info->beta[j] = 0.0;
  info->beta[1] = -point;
  info->beta[covariate + 1] = 1.0;
}
