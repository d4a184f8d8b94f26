/*
 * Turns each base covariate's column into dense integer ranks over the training cases.
 * stackBaseRanks works through the columns with one shared order buffer and leaves the rank
 * vectors and distinct counts on the common object, where they stay until unstackBaseRanks
 * releases them.
 */
#include "split/covariate_ranks.h"

#include <algorithm>
#include <cmath>

#include "runtime/indexed_arrays.h"
#include "split/augmentation.h"

namespace {

constexpr unsigned int kPointerKindUnsigned = 1;

// rank[1..n] of column[1..n]: cases ordered by value, a new rank at every
// strictly greater value.  order[1..n] is work space.  Returns the number
// of distinct values.
unsigned int rankColumn(const double* column, unsigned int n, unsigned int* order,
                        unsigned int* rank) {
  unsigned int present = 0;
  // NaN cases stay out of the sort, because comparing with NaN breaks the strict ordering
  // std::sort needs. The column 2.5, NaN, 1.0, 2.5 gets ranks 2, 0, 1, 2 and returns 2.
  for (unsigned int i = 1; i <= n; ++i) {
    if (std::isnan(column[i])) {
      rank[i] = 0;
    } else {
      order[++present] = i;
    }
  }
  std::sort(order + 1, order + present + 1,
            [column](unsigned int a, unsigned int b) { return column[a] < column[b]; });
  unsigned int distinct = 0;
  for (unsigned int j = 1; j <= present; ++j) {
    if (j == 1 || column[order[j]] > column[order[j - 1]]) ++distinct;
    rank[order[j]] = distinct;
  }
  return distinct;
}

}  // namespace

void stackBaseRanks(AugmentationObjCommon* common) {
  // Releasing earlier ranks first keeps a repeated call from leaking, and leaves baseRanks null if
  // the next check returns early.
  unstackBaseRanks(common);
  const unsigned int K = common->baseCount;
  const unsigned int n = common->observationCount;
  if (K == 0 || n == 0 || common->columns == nullptr) return;
  common->baseRanks = pointerVector<unsigned int>(1, K, kPointerKindUnsigned);
  common->baseRankCount = uivector(1, K);
  unsigned int* order = uivector(1, n);
  for (unsigned int k = 1; k <= K; ++k) {
    common->baseRanks[k] = uivector(1, n);
    common->baseRankCount[k] = rankColumn(common->columns[k], n, order, common->baseRanks[k]);
  }
  free_uivector(order, 1, n);
}

void unstackBaseRanks(AugmentationObjCommon* common) {
  if (common->baseRanks == nullptr) return;
  // Both counts must still be those the vectors were made with, as they give the bounds to
  // release.
  const unsigned int K = common->baseCount;
  for (unsigned int k = 1; k <= K; ++k) free_uivector(common->baseRanks[k], 1, common->observationCount);
  freePointerVector(common->baseRanks, 1, K, kPointerKindUnsigned);
  free_uivector(common->baseRankCount, 1, K);
  common->baseRanks = nullptr;
  common->baseRankCount = nullptr;
}
