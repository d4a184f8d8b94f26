#include "split/cart_split.h"

#include <cmath>
#include <cstddef>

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
#include "split/cart_tree_work.h"
#include "split/factor_split.h"
#include "split/node_mean_fit.h"
#include "tree/case_list_pool.h"
#include "tree/factor_levels.h"
#include "tree/node.h"
#include "tree/split_info.h"

namespace {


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

// The sweep over every distinct value but the largest as a point
// (splitVector is work->unique): point j moves exactly the entries of its
// run, so the left side after it is the first runEnd[j] entries, and the
// left sum their running sum, added in the same order as the general sweep
// adds them.  Without a comparison per entry the loops have no branch that
// depends on the data.
double sweepEveryValue(const SplitVectorWork* work, unsigned int n, double total,
                       unsigned int size, unsigned int* bestIndexOut) {
  const unsigned int present = work->present;
  const double* sortedY = work->sortedY;
  double* sums = work->leftSums;
  double leftSum = 0.0;
  sums[0] = leftSum;
  for (unsigned int i = 1; i <= present; ++i) {
    leftSum += sortedY[i];
    sums[i] = leftSum;
  }
  const unsigned int* runEnd = work->runEnd;
  double best = naReal();
  unsigned int bestIndex = 0;
  for (unsigned int i = 1; i < size; ++i) {
    const unsigned int leftCount = runEnd[i];
    const double left = sums[leftCount];
    const double statistic = sweepStatistic(left, leftCount, total - left, n);
    if (improvesBestSplit(statistic, best)) {
      best = statistic;
      bestIndex = i;
    }
  }
  *bestIndexOut = bestIndex;
  return best;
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
  if (splitVector == work->unique) return sweepEveryValue(work, n, total, size, bestIndexOut);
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
    while (position < present && sortedX[position + 1] <= point) {
      ++position;
      leftSum += sortedY[position];
      ++leftCount;
    }
    const double statistic = sweepStatistic(leftSum, leftCount, total - leftSum, n);
    // Among points within 1e-9 of each other the lowest stays best.
    if (improvesBestSplit(statistic, best)) {
      best = statistic;
      bestIndex = i;
    }
  }
  *bestIndexOut = bestIndex;
  return best;
}

bool goesLeft(const SplitInfoDerived* info, const double* column, unsigned int observation) {
  return cartGoesLeft(info, column[observation]);
}

void inheritOrder(CaseListPool* pool, NodeDerived* daughter, unsigned int covariate,
                  const unsigned int* sorted, unsigned int count) {
  if (count == 0) return;
  unsigned int* list = carveCaseList(pool, count);
  for (unsigned int i = 1; i <= count; ++i) list[i] = sorted[i];
  daughter->presortedCovariate = covariate;
  daughter->presortedSize = count;
  daughter->presortedCase = list;
}

// A daughter whose case lists the caller fills; with `ownLists` it gets
// lists of the node's sizes, otherwise the caller points them into the
// tree's pool.
NodeDerived* makeCartDaughter(const NodeDerived* node, const AugmentationObjCommon* common,
                              bool ownLists) {
  NodeDerived* daughter = makeNode(common->baseCount);
  daughter->observationSize = node->observationSize;
  if (!ownLists) return daughter;
  daughter->rmbrCapacity = node->rmbrSize;
  daughter->rmbrIndex = node->rmbrSize > 0 ? uivector(1, node->rmbrSize) : nullptr;
  if (node->oobSize > 0) {
    daughter->oobCapacity = node->oobSize;
    daughter->oobIndex = uivector(1, node->oobSize);
  }
  return daughter;
}

// The entries of `list` to the daughter lists, in list order; with
// kMark, each case's side is also written to the indicator.  Without
// branches: each entry is written at the next slot of both lists and only
// its own list's count moves on (entry i has at most i - 1 predecessors in
// either list, so the slot is within the capacity).
template <bool kMark>
void partitionCases(const unsigned int* list, unsigned int size, const SplitInfoDerived* info,
                    const double* column, char* indicator, unsigned int* leftList,
                    unsigned int* rightList, unsigned int* leftSize, unsigned int* rightSize) {
  unsigned int l = 0;
  unsigned int r = 0;
  for (unsigned int i = 1; i <= size; ++i) {
    const unsigned int observation = list[i];
    const unsigned int toLeft = goesLeft(info, column, observation) ? 1u : 0u;
    if (kMark) indicator[observation] = toLeft ? SPLIT_LEFT : SPLIT_RIGHT;
    leftList[l + 1] = observation;
    rightList[r + 1] = observation;
    l += toLeft;
    r += 1u - toLeft;
  }
  *leftSize = l;
  *rightSize = r;
}

// Each in-bag entry and out-of-bag case of the node to its daughter, in
// list order, into lists of their own.
void fillOwnDaughterLists(const NodeDerived* node, const SplitInfoDerived* info,
                          const double* column, char* indicator, NodeDerived* left,
                          NodeDerived* right) {
  partitionCases<true>(node->rmbrIndex, node->rmbrSize, info, column, indicator,
                       left->rmbrIndex, right->rmbrIndex, &left->rmbrSize, &right->rmbrSize);
  if (node->oobSize > 0)
    partitionCases<false>(node->oobIndex, node->oobSize, info, column, nullptr, left->oobIndex,
                          right->oobIndex, &left->oobSize, &right->oobSize);
}

// The same lists carved from the tree's pool, each of its exact size.
void fillPooledDaughterLists(CaseListPool* pool, const NodeDerived* node,
                             const SplitInfoDerived* info, const double* column,
                             char* indicator, NodeDerived* left, NodeDerived* right) {
  const CaseListPair inBag =
      splitCaseList(pool, node->rmbrIndex, node->rmbrSize, [&](unsigned int observation) {
        const bool toLeft = goesLeft(info, column, observation);
        indicator[observation] = toLeft ? SPLIT_LEFT : SPLIT_RIGHT;
        return toLeft;
      });
  left->rmbrIndex = inBag.left;
  left->rmbrSize = inBag.leftSize;
  right->rmbrIndex = inBag.right;
  right->rmbrSize = inBag.rightSize;
  if (node->oobSize > 0) {
    const CaseListPair outOfBag =
        splitCaseList(pool, node->oobIndex, node->oobSize, [&](unsigned int observation) {
          return goesLeft(info, column, observation);
        });
    left->oobIndex = outOfBag.left;
    left->oobSize = outOfBag.leftSize;
    right->oobIndex = outOfBag.right;
    right->oobSize = outOfBag.rightSize;
  }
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

}  // namespace

bool cartGoesLeft(const SplitInfoDerived* info, double x) {
  if (info->mwcpCount > 0) return factorGoesLeft(info, x);
  return x <= info->splitPoint;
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
  // Across covariates the one drawn first keeps a tie.
  if (!improvesBestSplit(statistic, info->bestStatistic)) return false;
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
    info->mwcp[w] = words[static_cast<std::size_t>(bestIndex - 1) * wordCount + w];
  return true;
}

bool virtuallySplitNodeGreedyCart(unsigned int treeID, GreedyObj* member, char* indicator,
                                  double* thresholdOut, unsigned int* leftCountOut) {
  NodeDerived* node = member->node;
  SplitInfoDerived* info = member->cartSplit;
  AugmentationObjCommon* common = node->augm->common;
  const double* y = common->response;
  const unsigned int n = node->rmbrSize;
  // The sums of the sweep run over the responses less the node's mean.
  // Each statistic then differs from that of the plain sums by the node's
  // n * mean^2, the same for every split of the node, so the same split is
  // best; but a response far from zero no longer puts that term's rounding
  // (of the order of eps * n * mean^2) into every statistic, where it
  // swamped the gains (y + 1e8 split on noise).
  const double shift = node->mean;
  double total = 0.0;
  for (unsigned int i = 1; i <= n; ++i) total += y[node->rmbrIndex[i]] - shift;

  CartTreeWorkspace* lender = lentCartTreeWork();
  const bool lent = lender != nullptr && lender->search->capacity >= n;
  SplitVectorWork* work = lent ? lender->search : makeSplitVectorWork(n);
  work->response = y;
  work->responseShift = shift;
  const bool ranked = common->baseRanks != nullptr;
  DistributionObj* record;
  if (lender != nullptr) {
    record = lender->draw;
    refillRandomCovariatesSimple(treeID, node, TK_mtry, record);
  } else {
    record = stackRandomCovariatesSimple(treeID, node, TK_mtry);
  }
  bool found = false;
  // The covariate whose order work->bestSortedCase holds (0: none).
  unsigned int orderedCovariate = 0;
  unsigned int bestPresent = 0;
  unsigned int drawCount = 0;
  unsigned int covariate = 0;
  char factorFlag = 0;
  while (selectRandomCovariatesSimple(treeID, node, record, TK_mtry, &factorFlag, &covariate,
                                      &drawCount)) {
    const double* column = common->columns[covariate];
    const bool rankable = ranked && covariate <= common->baseCount;
    work->rank = rankable ? common->baseRanks[covariate] : nullptr;
    work->rankCount = rankable ? common->baseRankCount[covariate] : 0;
    const bool inherited = rankable && !factorFlag && covariate == node->presortedCovariate;
    work->presorted = inherited ? node->presortedCase : nullptr;
    work->presortedSize = inherited ? node->presortedSize : 0;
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
    if (updateMaximumSplitCart(treeID, node, best, covariate, bestIndex, factorFlag, wordCount,
                               splitVector, info)) {
      // Keep the best covariate's order for the daughters.
      orderedCovariate = 0;
      if (work->orderedByRank) {
        unsigned int* kept = work->bestSortedCase;
        work->bestSortedCase = work->sortedCase;
        work->sortedCase = kept;
        bestPresent = work->present;
        orderedCovariate = covariate;
      }
    }
    unstackSplitVectorGeneric(treeID, size, shared, splitVector);
  }
  work->presorted = nullptr;
  work->presortedSize = 0;
  if (lender == nullptr) unstackRandomCovariatesSimple(treeID, record);
  work->response = nullptr;
  work->responseShift = 0.0;
  work->rank = nullptr;
  // A covariate can reach the sweep and still yield no statistic only when
  // every point leaves one side empty, which the points below the largest
  // value rule out; without a split covariate there is nothing to build.
  if (!found || info->splitCovariate == 0) {
    if (!lent) freeSplitVectorWork(work);
    return false;
  }

  *thresholdOut = naReal();
  CaseListPool* pool = lender != nullptr ? &lender->lists : nullptr;
  NodeDerived* left = makeCartDaughter(node, common, pool == nullptr);
  NodeDerived* right = makeCartDaughter(node, common, pool == nullptr);
  member->cartLeft = left;
  member->cartRight = right;
  const double* column = common->columns[info->splitCovariate];
  if (pool != nullptr) {
    fillPooledDaughterLists(pool, node, info, column, indicator, left, right);
    // The best covariate's order, cut at the point: the first entries (as
    // many as went left, a missing value goes right and is not listed) are
    // the left daughter's, the rest the right's.
    // A factor split (a level set, no order) that won later leaves none.
    if (orderedCovariate != 0 && orderedCovariate == info->splitCovariate &&
        info->mwcpCount == 0 && bestPresent >= left->rmbrSize) {
      inheritOrder(pool, left, info->splitCovariate, work->bestSortedCase, left->rmbrSize);
      inheritOrder(pool, right, info->splitCovariate, work->bestSortedCase + left->rmbrSize,
                   bestPresent - left->rmbrSize);
    }
  } else {
    fillOwnDaughterLists(node, info, column, indicator, left, right);
  }
  *leftCountOut = left->rmbrSize;
  if (!lent) freeSplitVectorWork(work);
  fitCartDaughter(treeID, node, left, common);
  fitCartDaughter(treeID, node, right, common);
  return true;
}
