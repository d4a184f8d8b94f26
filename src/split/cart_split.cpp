#include "split/cart_split.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "frame/run_state.h"
#include "grow/greedy_frontier.h"
#include "runtime/host.h"
#include "runtime/indexed_arrays.h"
#include "runtime/sampling_distributions.h"
#include "split/augmentation.h"
#include "split/candidate_covariates.h"
#include "split/factor_split.h"
#include "split/node_mean_fit.h"
#include "tree/factor_levels.h"
#include "tree/node.h"
#include "tree/split_info.h"

namespace {

constexpr double kZeroTolerance = 1e-9;

inline double splitStatistic(double leftSum, unsigned int leftCount, double rightSum,
                             unsigned int n) {
  if (leftCount == 0 || leftCount >= n) return naReal();
  return leftSum * leftSum / leftCount + rightSum * rightSum / (n - leftCount);
}

// The same statistic with both quotients in one packed division on SSE2;
// each lane rounds as the scalar operation does, so the value is the same.
inline double sweepStatistic(double leftSum, unsigned int leftCount, double rightSum,
                             unsigned int n) {
#if defined(__SSE2__)
  if (leftCount == 0 || leftCount >= n) return naReal();
  const __m128d sums = _mm_set_pd(rightSum, leftSum);
  const __m128d counts =
      _mm_set_pd(static_cast<double>(n - leftCount), static_cast<double>(leftCount));
  const __m128d parts = _mm_div_pd(_mm_mul_pd(sums, sums), counts);
  return _mm_cvtsd_f64(_mm_add_sd(parts, _mm_unpackhi_pd(parts, parts)));
#else
  return splitStatistic(leftSum, leftCount, rightSum, n);
#endif
}

// Best statistic over the candidate points splitVector[1..size - 1] of one
// numeric covariate.  The in-bag entries are visited once in ascending
// order of the covariate (work->sortedX, their responses in work->sortedY)
// across all points, and the left sum grows by the entries each point
// moves; entries with a missing value are not in the sorted list and stay
// right.
double sweepNumericCovariate(const SplitVectorWork* work, unsigned int n, double total,
                             const double* splitVector, unsigned int size,
                             unsigned int* bestIndexOut) {
  const double* sortedX = work->sortedX;
  const double* sortedY = work->sortedY;
  double best = naReal();
  unsigned int bestIndex = 0;
  double leftSum = 0.0;
  unsigned int leftCount = 0;
  unsigned int position = 0;
  const unsigned int present = work->present;
  for (unsigned int i = 1; i < size; ++i) {
    const double point = splitVector[i];
    while (position < present && point - sortedX[position + 1] >= 0.0) {
      ++position;
      leftSum += sortedY[position];
      ++leftCount;
    }
    const double statistic = sweepStatistic(leftSum, leftCount, total - leftSum, n);
    if (isNA(statistic)) continue;
    // Among points within 1e-9 of each other the lowest stays best.
    if (isNA(best) || statistic - best > kZeroTolerance) {
      best = statistic;
      bestIndex = i;
    }
  }
  *bestIndexOut = bestIndex;
  return best;
}

bool goesLeft(const SplitInfoDerived* info, const double* column, unsigned int observation) {
  if (info->mwcpCount > 0) return factorGoesLeft(info, column[observation]);
  // A missing covariate value fails the comparison and goes right.
  return info->splitPoint - column[observation] >= 0.0;
}

NodeDerived* makeCartDaughter(const NodeDerived* node, const AugmentationObjCommon* common) {
  NodeDerived* daughter = makeNode(common->baseCount);
  daughter->observationSize = node->observationSize;
  daughter->rmbrCapacity = node->rmbrSize;
  daughter->rmbrIndex = node->rmbrSize > 0 ? uivector(1, node->rmbrSize) : nullptr;
  if (node->oobSize > 0) {
    daughter->oobCapacity = node->oobSize;
    daughter->oobIndex = uivector(1, node->oobSize);
  }
  return daughter;
}

void fitCartDaughter(unsigned int treeID, const NodeDerived* node, NodeDerived* daughter,
                     AugmentationObjCommon* common) {
  const unsigned int count = daughter->permissibleCount < node->permissibleCount
                                 ? daughter->permissibleCount
                                 : node->permissibleCount;
  for (unsigned int k = 1; k <= count; ++k) daughter->permissible[k] = node->permissible[k];
  daughter->augm = getAugmentationObjGeneric(common, treeID, daughter);
  // No yHatMean: a mean daughter predicts its cases by its yBar when it is
  // split off, so a vector over every training case would only be written.
  initializeBetaAndPredictedCart(treeID, daughter);
  daughter->fitKind = FIT_MEAN;
}

// The work vectors a tree lends to every CART search of its nodes.
thread_local SplitVectorWork* treeSplitWork = nullptr;

}  // namespace

CartTreeWork::CartTreeWork(unsigned int capacity)
    : work_(makeSplitVectorWork(capacity)), previous_(treeSplitWork) {
  treeSplitWork = work_;
}

CartTreeWork::~CartTreeWork() {
  treeSplitWork = previous_;
  freeSplitVectorWork(work_);
}

double cartSplitStatistic(double leftSum, unsigned int leftCount, double rightSum,
                          unsigned int n) {
  return splitStatistic(leftSum, leftCount, rightSum, n);
}

bool getPreSplitResult(unsigned int, NodeDerived* node, unsigned int nodeSize, const double* y) {
  const unsigned int n = node->rmbrSize;
  if (n < 2 * nodeSize) return false;
  return getVariance(n, node->rmbrIndex, y, &node->mean, &node->variance);
}

bool updateMaximumSplitCart(unsigned int, NodeDerived*, double statistic, unsigned int covariate,
                            unsigned int bestIndex, char factorFlag, unsigned int wordCount,
                            const void* splitVector, SplitInfoDerived* info) {
  if (isNA(statistic)) return false;
  // Across covariates the one drawn first keeps a tie.
  if (!isNA(info->bestStatistic) && statistic - info->bestStatistic <= kZeroTolerance) return false;
  info->splitCovariate = covariate;
  info->bestStatistic = statistic;
  if (!factorFlag) {
    if (info->mwcpCount > 0) {
      free_uivector(info->mwcp, 1, info->mwcpCount);
      info->mwcp = nullptr;
      info->mwcpCount = 0;
    }
    info->splitPoint = static_cast<const double*>(splitVector)[bestIndex];
    return true;
  }
  // Factor splits: the words of split bestIndex, as a level set.
  const unsigned int* words = static_cast<const unsigned int*>(splitVector);
  if (info->mwcpCount != wordCount) {
    if (info->mwcpCount > 0) free_uivector(info->mwcp, 1, info->mwcpCount);
    info->mwcp = wordCount > 0 ? uivector(1, wordCount) : nullptr;
    info->mwcpCount = wordCount;
  }
  info->splitPoint = naReal();
  for (unsigned int w = 1; w <= wordCount; ++w)
    info->mwcp[w] = words[(bestIndex - 1) * wordCount + w];
  return true;
}

bool virtuallySplitNodeGreedyCart(unsigned int treeID, GreedyObj* member, char* indicator,
                                  double* thresholdOut, unsigned int* leftCountOut) {
  NodeDerived* node = member->node;
  SplitInfoDerived* info = member->cartSplit;
  AugmentationObjCommon* common = node->augm->common;
  const double* y = common->response;
  const unsigned int n = node->rmbrSize;
  const double total = n * node->mean;

  const bool lent = treeSplitWork != nullptr && treeSplitWork->capacity >= n;
  SplitVectorWork* work = lent ? treeSplitWork : makeSplitVectorWork(n);
  work->response = y;
  const bool ranked = common->baseRanks != nullptr;
  DistributionObj* record = stackRandomCovariatesSimple(treeID, node, TK_mtry);
  bool found = false;
  unsigned int drawCount = 0;
  unsigned int covariate = 0;
  char factorFlag = 0;
  while (selectRandomCovariatesSimple(treeID, node, record, TK_mtry, &factorFlag, &covariate,
                                      &drawCount)) {
    const double* column = common->columns[covariate];
    const bool rankable = ranked && covariate <= common->baseCount;
    work->rank = rankable ? common->baseRanks[covariate] : nullptr;
    work->rankCount = rankable ? common->baseRankCount[covariate] : 0;
    const unsigned int m =
        stackAndConstructSplitVectorGenericPhase1(treeID, node, covariate, column, work);
    if (m < 2) continue;
    if (factorFlag) {
      found = searchFactorCovariate(treeID, node, covariate, work, m, total, info) || found;
      continue;
    }
    char shared = 0;
    unsigned int wordCount = 0;
    double* splitVector = nullptr;
    const unsigned int size = stackAndConstructSplitVectorGenericPhase2(
        treeID, node, covariate, work, m, factorFlag, &shared, &wordCount, &splitVector);
    if (size == 0) continue;
    found = true;
    unsigned int bestIndex = 0;
    const double best = sweepNumericCovariate(work, n, total, splitVector, size, &bestIndex);
    updateMaximumSplitCart(treeID, node, best, covariate, bestIndex, factorFlag, wordCount,
                           splitVector, info);
    unstackSplitVectorGeneric(treeID, size, shared, splitVector);
  }
  unstackRandomCovariatesSimple(treeID, record);
  work->response = nullptr;
  work->rank = nullptr;
  if (!lent) freeSplitVectorWork(work);
  // A covariate can reach the sweep and still yield no statistic only when
  // every point leaves one side empty, which the points below the largest
  // value rule out; without a split covariate there is nothing to build.
  if (!found || info->splitCovariate == 0) return false;

  *thresholdOut = naReal();
  NodeDerived* left = makeCartDaughter(node, common);
  NodeDerived* right = makeCartDaughter(node, common);
  member->cartLeft = left;
  member->cartRight = right;

  // Without branches: each entry is written at the next slot of both lists
  // and only its own list's count moves on (entry i has at most i - 1
  // predecessors in either list, so the slot is within the capacity).
  const double* column = common->columns[info->splitCovariate];
  {
    unsigned int* leftList = left->rmbrIndex;
    unsigned int* rightList = right->rmbrIndex;
    unsigned int l = 0;
    unsigned int r = 0;
    for (unsigned int i = 1; i <= n; ++i) {
      const unsigned int observation = node->rmbrIndex[i];
      const unsigned int toLeft = goesLeft(info, column, observation) ? 1u : 0u;
      indicator[observation] = toLeft ? SPLIT_LEFT : SPLIT_RIGHT;
      leftList[l + 1] = observation;
      rightList[r + 1] = observation;
      l += toLeft;
      r += 1u - toLeft;
    }
    left->rmbrSize = l;
    right->rmbrSize = r;
  }
  *leftCountOut = left->rmbrSize;
  if (node->oobSize > 0) {
    unsigned int* leftList = left->oobIndex;
    unsigned int* rightList = right->oobIndex;
    unsigned int l = 0;
    unsigned int r = 0;
    for (unsigned int i = 1; i <= node->oobSize; ++i) {
      const unsigned int observation = node->oobIndex[i];
      const unsigned int toLeft = goesLeft(info, column, observation) ? 1u : 0u;
      leftList[l + 1] = observation;
      rightList[r + 1] = observation;
      l += toLeft;
      r += 1u - toLeft;
    }
    left->oobSize = l;
    right->oobSize = r;
  }
  fitCartDaughter(treeID, node, left, common);
  fitCartDaughter(treeID, node, right, common);
  return true;
}
