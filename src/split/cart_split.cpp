#include "split/cart_split.h"

#include <cmath>

#include "frame/run_state.h"
#include "grow/greedy_frontier.h"
#include "runtime/host.h"
#include "runtime/indexed_arrays.h"
#include "runtime/sampling_distributions.h"
#include "split/augmentation.h"
#include "split/candidate_covariates.h"
#include "split/node_mean_fit.h"
#include "tree/node.h"
#include "tree/split_info.h"

namespace {

constexpr double kZeroTolerance = 1e-9;

inline double splitStatistic(double leftSum, unsigned int leftCount, double rightSum,
                             unsigned int n) {
  if (leftCount == 0 || leftCount >= n) return naReal();
  return leftSum * leftSum / leftCount + rightSum * rightSum / (n - leftCount);
}

// Best statistic over the candidate points splitVector[1..size - 1] of one
// numeric covariate.  The in-bag entries are visited once in ascending
// order of the covariate (work->sortedX) across all points, and the left
// sum grows by the entries each point moves; entries with a missing value
// are not in the sorted list and stay right.
double sweepNumericCovariate(const SplitVectorWork* work, const double* y, unsigned int n,
                             double total, const double* splitVector, unsigned int size,
                             unsigned int* bestIndexOut) {
  double best = naReal();
  unsigned int bestIndex = 0;
  double leftSum = 0.0;
  unsigned int leftCount = 0;
  unsigned int position = 0;
  const unsigned int present = work->present;
  for (unsigned int i = 1; i < size; ++i) {
    const double point = splitVector[i];
    while (position < present && point - work->sortedX[position + 1] >= 0.0) {
      ++position;
      leftSum += y[work->sortedCase[position]];
      ++leftCount;
    }
    const double statistic = splitStatistic(leftSum, leftCount, total - leftSum, n);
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
  daughter->yHatMean = dvector(1, daughter->observationSize);
  initializeBetaAndPredictedCart(treeID, daughter);
  daughter->fitKind = FIT_MEAN;
}

}  // namespace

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

  SplitVectorWork* work = makeSplitVectorWork(n);
  DistributionObj* record = stackRandomCovariatesSimple(treeID, node, TK_mtry);
  bool found = false;
  unsigned int drawCount = 0;
  unsigned int covariate = 0;
  char factorFlag = 0;
  while (selectRandomCovariatesSimple(treeID, node, record, TK_mtry, &factorFlag, &covariate,
                                      &drawCount)) {
    const double* column = common->columns[covariate];
    const unsigned int m =
        stackAndConstructSplitVectorGenericPhase1(treeID, node, covariate, column, work);
    if (m < 2) continue;
    char shared = 0;
    unsigned int wordCount = 0;
    double* splitVector = nullptr;
    const unsigned int size = stackAndConstructSplitVectorGenericPhase2(
        treeID, node, covariate, work, m, factorFlag, &shared, &wordCount, &splitVector);
    if (size == 0) continue;
    found = true;
    unsigned int bestIndex = 0;
    const double best = sweepNumericCovariate(work, y, n, total, splitVector, size, &bestIndex);
    updateMaximumSplitCart(treeID, node, best, covariate, bestIndex, factorFlag, wordCount,
                           splitVector, info);
    unstackSplitVectorGeneric(treeID, size, shared, splitVector);
  }
  unstackRandomCovariatesSimple(treeID, record);
  freeSplitVectorWork(work);
  // A covariate can reach the sweep and still yield no statistic only when
  // every point leaves one side empty, which the points below the largest
  // value rule out; without a split covariate there is nothing to build.
  if (!found || info->splitCovariate == 0) return false;

  *thresholdOut = naReal();
  NodeDerived* left = makeCartDaughter(node, common);
  NodeDerived* right = makeCartDaughter(node, common);
  member->cartLeft = left;
  member->cartRight = right;

  const double* column = common->columns[info->splitCovariate];
  for (unsigned int i = 1; i <= n; ++i) {
    const unsigned int observation = node->rmbrIndex[i];
    if (goesLeft(info, column, observation)) {
      indicator[observation] = SPLIT_LEFT;
      left->rmbrIndex[++left->rmbrSize] = observation;
    } else {
      indicator[observation] = SPLIT_RIGHT;
      right->rmbrIndex[++right->rmbrSize] = observation;
    }
  }
  *leftCountOut = left->rmbrSize;
  for (unsigned int i = 1; i <= node->oobSize; ++i) {
    const unsigned int observation = node->oobIndex[i];
    NodeDerived* daughter = goesLeft(info, column, observation) ? left : right;
    daughter->oobIndex[++daughter->oobSize] = observation;
  }
  fitCartDaughter(treeID, node, left, common);
  fitCartDaughter(treeID, node, right, common);
  return true;
}
