#include "split/candidate_covariates.h"

#include <cmath>
#include <cstring>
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

DistributionObj* stackRandomCovariatesSimple(unsigned int treeID, const NodeDerived* node,
                                             unsigned int mtry) {
  DistributionObj* record = makeDistributionObjRaw();
  record->drawCapacity = 0;
  record->drawList = nullptr;
  refillRandomCovariatesSimple(treeID, node, mtry, record);
  return record;
}

void refillRandomCovariatesSimple(unsigned int, const NodeDerived* node, unsigned int mtry,
                                  DistributionObj* record) {
  if (record->drawCapacity < node->permissibleCount) {
    if (record->drawCapacity > 0) free_uivector(record->drawList, 1, record->drawCapacity);
    record->drawCapacity = node->permissibleCount;
    record->drawList = uivector(1, record->drawCapacity);
  }
  record->drawRemaining = 0;
  for (unsigned int k = 1; k <= node->permissibleCount; ++k)
    if (node->permissible[k]) record->drawList[++record->drawRemaining] = k;
  record->drawAll = mtry >= record->drawRemaining ? 1 : 0;
  record->drawSlot = 0;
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
  work->response = nullptr;
  work->responseShift = 0.0;
  work->rank = nullptr;
  work->rankCount = 0;
  work->presorted = nullptr;
  work->presortedSize = 0;
  work->orderedByRank = 0;
  work->bestSortedCase = capacity > 0 ? uivector(1, capacity) : nullptr;
  if (capacity > 0) {
    work->values = dvector(1, capacity);
    work->entry = uivector(1, capacity);
    work->sortIndex = uivector(1, capacity);
    work->unique = dvector(1, capacity);
    work->runEnd = uivector(1, capacity);
    work->leftSums = dvector(1, capacity);
    work->sortedX = dvector(1, capacity);
    work->sortedCase = uivector(1, capacity);
    work->sortedY = dvector(1, capacity);
    work->pool = uivector(1, capacity);
    work->keys = ulvector(1, capacity);
    work->scratch = ulvector(1, capacity);
  } else {
    work->values = work->unique = work->sortedX = work->sortedY = work->leftSums = nullptr;
    work->runEnd = nullptr;
    work->entry = work->sortIndex = work->sortedCase = work->pool = nullptr;
    work->keys = work->scratch = nullptr;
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
    free_uivector(work->runEnd, 1, capacity);
    free_dvector(work->leftSums, 1, capacity);
    free_dvector(work->sortedX, 1, capacity);
    free_uivector(work->sortedCase, 1, capacity);
    free_uivector(work->bestSortedCase, 1, capacity);
    free_dvector(work->sortedY, 1, capacity);
    free_uivector(work->pool, 1, capacity);
    free_ulvector(work->keys, 1, capacity);
    free_ulvector(work->scratch, 1, capacity);
  }
  free_gblock(work);
}

namespace {

inline std::uint64_t bitsOf(double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

// The in-bag entries ascending by the indexing sort of the values; returns
// the number of distinct values.
unsigned int orderByIndexx(const NodeDerived* node, const double* column, SplitVectorWork* work) {
  const unsigned int n = node->rmbrSize;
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
    const double* y = work->response;
    for (unsigned int i = 1; i <= present; ++i) {
      const unsigned int position = work->sortIndex[i];
      const double x = work->values[position];
      const unsigned int observation = node->rmbrIndex[work->entry[position]];
      work->sortedX[i] = x;
      work->sortedCase[i] = observation;
      if (y != nullptr) work->sortedY[i] = y[observation] - work->responseShift;
      if (m == 0 || x > work->unique[m]) work->unique[++m] = x;
      work->runEnd[m] = i;
    }
  }
  return m;
}

// The same order through the covariate's dense ranks: a stable radix sort
// of (rank, case) keys, linear in the entries.  It differs from the
// indexing sort only in the order within a run of equal values, and the
// sweep moves such a run as a whole, adding its responses one by one.  When
// every entry of each run has the same value and the same response, bit
// for bit (repeats of one case always do), no order within the run can
// change a sum, a distinct value or a split.  Otherwise the run's order
// could change the rounding of the sums, so false is returned and the
// caller takes the indexing sort.  On true *mOut is the number of distinct
// values.
bool orderByRanks(const NodeDerived* node, const double* column, SplitVectorWork* work,
                  unsigned int* mOut) {
  const unsigned int n = node->rmbrSize;
  const unsigned int* rank = work->rank;
  const double* y = work->response;
  std::uint64_t* keys = work->keys;
  unsigned int present = 0;
  unsigned int low = work->rankCount;
  unsigned int high = 0;
  for (unsigned int i = 1; i <= n; ++i) {
    const unsigned int observation = node->rmbrIndex[i];
    const unsigned int r = rank[observation];
    // Rank 0: a missing value, which stays out and goes right.
    if (r == 0) continue;
    keys[++present] = (static_cast<std::uint64_t>(r) << 32) | observation;
    low = r < low ? r : low;
    high = r > high ? r : high;
  }
  work->present = present;
  *mOut = 0;
  if (present < 2) return true;
  radixSortHigh(keys, work->scratch, present, low, high);
  unsigned int m = 0;
  std::uint64_t runRank = 0;
  unsigned int runCase = 0;
  std::uint64_t runX = 0;
  std::uint64_t runY = 0;
  for (unsigned int i = 1; i <= present; ++i) {
    const std::uint64_t key = keys[i];
    const std::uint64_t r = key >> 32;
    const unsigned int observation = static_cast<unsigned int>(key);
    const double x = column[observation];
    const double response = y[observation];
    work->sortedX[i] = x;
    work->sortedCase[i] = observation;
    work->sortedY[i] = response - work->responseShift;
    if (r != runRank) {
      work->unique[++m] = x;
      runRank = r;
      runCase = observation;
      runX = bitsOf(x);
      runY = bitsOf(response);
    } else if (observation != runCase && (bitsOf(x) != runX || bitsOf(response) != runY)) {
      return false;
    }
    work->runEnd[m] = i;
  }
  *mOut = m;
  return true;
}

// The order inherited from the parent: the parent's entries in rank order
// (ties in the parent's list order, runs checked there), cut at the
// parent's split point.  A daughter's list keeps the parent's list order,
// so its own rank sort would give exactly this order.
unsigned int orderByPresorted(const double* column, SplitVectorWork* work) {
  const unsigned int present = work->presortedSize;
  const unsigned int* order = work->presorted;
  const double* y = work->response;
  work->present = present;
  if (present < 2) return 0;
  unsigned int m = 0;
  for (unsigned int i = 1; i <= present; ++i) {
    const unsigned int observation = order[i];
    const double x = column[observation];
    work->sortedX[i] = x;
    work->sortedCase[i] = observation;
    work->sortedY[i] = y[observation] - work->responseShift;
    if (m == 0 || x > work->unique[m]) work->unique[++m] = x;
    work->runEnd[m] = i;
  }
  return m;
}

}  // namespace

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
  unsigned int m = 0;
  bool ranked;
  if (work->presorted != nullptr && work->response != nullptr) {
    m = orderByPresorted(column, work);
    ranked = true;
  } else {
    ranked = work->rank != nullptr && work->response != nullptr &&
             orderByRanks(node, column, work, &m);
  }
  if (!ranked) m = orderByIndexx(node, column, work);
  work->orderedByRank = ranked ? 1 : 0;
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
  // Factor covariates are split by level sets (stackFactorSplitVector),
  // not by points.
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
