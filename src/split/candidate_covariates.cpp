#include "split/candidate_covariates.h"

#include <cmath>
#include <limits>

#include "frame/run_state.h"
#include "runtime/host.h"
#include "runtime/indexed_arrays.h"
#include "runtime/random_streams.h"
#include "runtime/sampling_distributions.h"
#include "runtime/sorting.h"
#include "tree/node.h"

VarianceFn getVariance = nullptr;

namespace {

constexpr double kZeroTolerance = 1e-9;
constexpr unsigned int kNoCovariate = 4294967295u;

// Index 1..range from one draw of chain B: ceil(range * u), formed in double
// precision from the single-precision draw.
unsigned int drawIndex(unsigned int treeID, unsigned int range) {
  const double u = static_cast<double>(ran1B(treeID));
  unsigned int k = static_cast<unsigned int>(std::ceil(static_cast<double>(range) * u));
  return k;
}

void clearPermissible(NodeDerived* node, unsigned int covariate) {
  if (covariate >= 1 && covariate <= node->permissibleCount && node->permissible != nullptr)
    node->permissible[covariate] = 0;
}

}  // namespace

bool getVarianceSinglePass(unsigned int n, const unsigned int* caseList, const double* values,
                           double* meanOut, double* varianceOut) {
  // An empty list has no first value to start from; its mean is undefined.
  double mean = n > 0 ? values[caseList[1]] : std::numeric_limits<double>::quiet_NaN();
  double m2 = 0.0;
  for (unsigned int i = 2; i <= n; ++i) {
    const double value = values[caseList[i]];
    const double delta = value - mean;
    mean += delta / i;
    m2 += (value - mean) * delta;
  }
  const double variance = n >= 2 ? m2 / (n - 1) : 0.0;
  if (meanOut != nullptr) *meanOut = mean;
  if (varianceOut != nullptr) *varianceOut = variance;
  if (n <= 1) return true;
  return std::isnan(variance) || variance > kZeroTolerance;
}

DistributionObj* stackRandomCovariatesSimple(unsigned int, const NodeDerived* node,
                                             unsigned int mtry) {
  DistributionObj* record = makeDistributionObjRaw();
  record->drawCapacity = node->permissibleCount;
  record->drawList = record->drawCapacity > 0 ? uivector(1, record->drawCapacity) : nullptr;
  record->drawRemaining = 0;
  for (unsigned int k = 1; k <= node->permissibleCount; ++k)
    if (node->permissible[k]) record->drawList[++record->drawRemaining] = k;
  record->drawAll = mtry >= record->drawRemaining ? 1 : 0;
  record->drawSlot = 0;
  return record;
}

void unstackRandomCovariatesSimple(unsigned int, DistributionObj* record) {
  if (record->drawCapacity > 0) free_uivector(record->drawList, 1, record->drawCapacity);
  freeDistributionObjRaw(record);
}

bool selectRandomCovariatesSimple(unsigned int treeID, const NodeDerived*,
                                  DistributionObj* record, unsigned int mtry, char* factorOut,
                                  unsigned int* covariateOut, unsigned int* drawCountInOut) {
  *covariateOut = kNoCovariate;
  *factorOut = 0;
  if (*drawCountInOut >= mtry) return false;
  if (record->drawRemaining == 0) {
    *covariateOut = 0;
    return false;
  }
  ++*drawCountInOut;
  unsigned int covariate;
  if (mtry == 1) {
    const unsigned int k = drawIndex(treeID, record->drawRemaining);
    record->drawSlot = k;
    covariate = record->drawList[k];
  } else if (record->drawAll) {
    covariate = record->drawList[record->drawRemaining];
    --record->drawRemaining;
  } else {
    const unsigned int k = drawIndex(treeID, record->drawRemaining);
    record->drawSlot = k;
    covariate = record->drawList[k];
    record->drawList[k] = record->drawList[record->drawRemaining];
    --record->drawRemaining;
  }
  *covariateOut = covariate;
  if (TK_xType != nullptr && covariate <= TK_xSize && TK_xType[covariate] == 'C') *factorOut = 1;
  return true;
}

SplitVectorWork* makeSplitVectorWork(unsigned int capacity) {
  auto* work = static_cast<SplitVectorWork*>(gblock(sizeof(SplitVectorWork)));
  work->capacity = capacity;
  work->present = 0;
  if (capacity > 0) {
    work->values = dvector(1, capacity);
    work->entry = uivector(1, capacity);
    work->sortIndex = uivector(1, capacity);
    work->unique = dvector(1, capacity);
    work->sortedX = dvector(1, capacity);
    work->sortedCase = uivector(1, capacity);
    work->pool = uivector(1, capacity);
  } else {
    work->values = work->unique = work->sortedX = nullptr;
    work->entry = work->sortIndex = work->sortedCase = work->pool = nullptr;
  }
  return work;
}

void freeSplitVectorWork(SplitVectorWork* work) {
  const unsigned int capacity = work->capacity;
  if (capacity > 0) {
    free_dvector(work->values, 1, capacity);
    free_uivector(work->entry, 1, capacity);
    free_uivector(work->sortIndex, 1, capacity);
    free_dvector(work->unique, 1, capacity);
    free_dvector(work->sortedX, 1, capacity);
    free_uivector(work->sortedCase, 1, capacity);
    free_uivector(work->pool, 1, capacity);
  }
  free_gblock(work);
}

unsigned int stackAndConstructSplitVectorGenericPhase1(unsigned int, NodeDerived* node,
                                                       unsigned int covariate,
                                                       const double* column,
                                                       SplitVectorWork* work) {
  const unsigned int n = node->rmbrSize;
  work->present = 0;
  if (n < 2) {
    clearPermissible(node, covariate);
    return 0;
  }
  // A missing value cannot be ordered against a split point: it is left out
  // of the sort and always goes right.
  unsigned int present = 0;
  for (unsigned int i = 1; i <= n; ++i) {
    const double x = column[node->rmbrIndex[i]];
    if (std::isnan(x)) continue;
    ++present;
    work->values[present] = x;
    work->entry[present] = i;
  }
  work->present = present;
  unsigned int m = 0;
  if (present >= 2) {
    indexx(present, work->values, work->sortIndex);
    for (unsigned int i = 1; i <= present; ++i) {
      const unsigned int position = work->sortIndex[i];
      const double x = work->values[position];
      work->sortedX[i] = x;
      work->sortedCase[i] = node->rmbrIndex[work->entry[position]];
      if (m == 0 || x > work->unique[m]) work->unique[++m] = x;
    }
  }
  if (m < 2) {
    clearPermissible(node, covariate);
    return 0;
  }
  return m;
}

unsigned int stackAndConstructSplitVectorGenericPhase2(unsigned int treeID, NodeDerived*,
                                                       unsigned int, SplitVectorWork* work,
                                                       unsigned int m, char factorFlag,
                                                       char* sharedOut,
                                                       unsigned int* wordCountOut,
                                                       double** splitVectorOut) {
  *sharedOut = 0;
  *wordCountOut = 0;
  *splitVectorOut = nullptr;
  if (m <= 1) {
    printR("\nMELDRA:  *** ERROR *** ");
    printR("\nMELDRA:  Split vector is of insufficient size in Stack Phase II allocation:  %10d",
           m);
    printR("\nMELDRA:  Please Contact Technical Support.");
    exit2R();
  }
  // Factor covariates are split by level sets, which this search does not
  // build yet: no split vector, the covariate is passed over.
  if (factorFlag) return 0;

  if (VK_splitRule == 5) {
    double* vector = dvector(1, 2);
    vector[2] = 0.0;
    vector[1] = work->unique[drawIndex(treeID, m - 1)];
    *splitVectorOut = vector;
    return 2;
  }
  if (TK_nsplit == 0 || TK_nsplit + 1 >= m) {
    *sharedOut = 1;
    *splitVectorOut = work->unique;
    return m;
  }
  const unsigned int size = TK_nsplit + 1;
  double* vector = dvector(1, size);
  vector[size] = 0.0;
  for (unsigned int k = 1; k <= m - 1; ++k) work->pool[k] = k;
  unsigned int remaining = m - 1;
  for (unsigned int j = 1; j <= TK_nsplit; ++j) {
    const unsigned int k = drawIndex(treeID, remaining);
    vector[j] = work->unique[work->pool[k]];
    work->pool[k] = work->pool[remaining];
    --remaining;
  }
  qksort(vector, TK_nsplit);
  *splitVectorOut = vector;
  return size;
}

void unstackSplitVectorGeneric(unsigned int, unsigned int size, char shared, double* splitVector) {
  if (!shared && splitVector != nullptr) free_dvector(splitVector, 1, size);
}
