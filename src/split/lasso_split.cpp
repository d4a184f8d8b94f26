#include "split/lasso_split.h"

#include "runtime/host.h"
#include "runtime/indexed_arrays.h"
#include "runtime/sorting.h"

// The lasso split search arrives with the node lasso fits; until then no
// node holds a lasso candidate.
bool virtuallySplitNodeGreedyLasso(unsigned int, GreedyObj*, char*, double* thresholdOut,
                                   unsigned int* leftCountOut) {
  *thresholdOut = naReal();
  *leftCountOut = 0;
  return false;
}

double splitRuleGreedyOne(unsigned int, unsigned int n, const double* values) {
  if (n == 0) return naReal();
  if (n == 1) return values[1];
  unsigned int* order = uivector(1, n);
  indexx(n, values, order);
  double* suffix = dvector(1, n);
  suffix[n] = values[order[n]];
  for (unsigned int j = n - 1; j >= 1; --j) suffix[j] = suffix[j + 1] + values[order[j]];
  // Scores are scanned upward with a running best of -1 replaced only on a
  // strictly greater score: the first of equal maxima wins and NaN never does.
  double best = -1.0;
  unsigned int bestPosition = 1;
  double leftSum = 0.0;
  for (unsigned int j = 1; j < n; ++j) {
    leftSum += values[order[j]];
    const double rightSum = suffix[j + 1];
    const double score = leftSum * leftSum / j + rightSum * rightSum / (n - j);
    if (score > best) {
      best = score;
      bestPosition = j;
    }
  }
  const double cut = values[order[bestPosition]];
  free_dvector(suffix, 1, n);
  free_uivector(order, 1, n);
  return cut;
}
