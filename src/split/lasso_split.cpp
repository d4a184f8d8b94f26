#include "split/lasso_split.h"

#include <initializer_list>

#include "frame/option_bits.h"
#include "frame/run_state.h"
#include "grow/greedy_frontier.h"
#include "lasso/node_lasso_fit.h"
#include "runtime/host.h"
#include "runtime/indexed_arrays.h"
#include "runtime/sorting.h"
#include "split/augmentation.h"
#include "tree/node.h"
#include "tree/split_info.h"

namespace {

constexpr unsigned int kSplitRuleRegrCdl = 1;

NodeDerived* makeLassoDaughter(const NodeDerived* node, const AugmentationObjCommon* common) {
  NodeDerived* daughter = makeNode(common->baseCount);
  daughter->observationSize = node->observationSize;
  daughter->rmbrCapacity = node->rmbrSize;
  daughter->rmbrIndex = uivector(1, node->rmbrSize);
  return daughter;
}

void prepareDaughter(unsigned int treeID, const NodeDerived* node, NodeDerived* daughter,
                     AugmentationObjCommon* common) {
  const unsigned int count = daughter->permissibleCount < node->permissibleCount
                                 ? daughter->permissibleCount
                                 : node->permissibleCount;
  for (unsigned int k = 1; k <= count; ++k) daughter->permissible[k] = node->permissible[k];
  daughter->augm = getAugmentationObjGeneric(common, treeID, daughter);
}

void allocateFitVectors(NodeDerived* daughter) {
  daughter->yHatLasso = dvector(1, daughter->observationSize);
  daughter->yHatMean = dvector(1, daughter->observationSize);
}

// Types both daughters by the option bits; false when the split must be
// given up (a failed daughter fit without any of the 0x7c bits).
bool typeDaughters(NodeDerived* left, NodeDerived* right) {
  const bool leftFailed = isNA(left->emprRisk);
  const bool rightFailed = isNA(right->emprRisk);
  if (leftFailed || rightFailed) {
    if ((VK_optLocal & OPTL_CART_ANY) == 0) return false;
    left->fitKind = leftFailed ? FIT_MEAN : FIT_LASSO;
    right->fitKind = rightFailed ? FIT_MEAN : FIT_LASSO;
    return true;
  }
  if (VK_optLocal & OPTL_SPLIT_BOTH) {
    // Equality keeps the lasso: the comparison is "not below".
    const bool lasso = left->emprRisk + right->emprRisk >= left->emprRiskCart + right->emprRiskCart;
    left->fitKind = right->fitKind = lasso ? FIT_LASSO : FIT_MEAN;
  } else if (VK_optLocal & OPTL_SPLIT_EACH) {
    left->fitKind = left->emprRisk >= left->emprRiskCart ? FIT_LASSO : FIT_MEAN;
    right->fitKind = right->emprRisk >= right->emprRiskCart ? FIT_LASSO : FIT_MEAN;
  } else {
    left->fitKind = right->fitKind = FIT_LASSO;
  }
  return true;
}

}  // namespace

bool virtuallySplitNodeGreedyLasso(unsigned int treeID, GreedyObj* member, char* indicator,
                                   double* thresholdOut, unsigned int* leftCountOut) {
  NodeDerived* node = member->node;
  AugmentationObjCommon* common = node->augm->common;
  const unsigned int n = node->rmbrSize;
  const double* yHatTree = node->yHatTree;
  *thresholdOut = naReal();
  *leftCountOut = 0;
  if (n == 0) return false;

  double* values = dvector(1, n);
  for (unsigned int i = 1; i <= n; ++i) values[i] = yHatTree[node->rmbrIndex[i]];
  if (VK_splitRule != kSplitRuleRegrCdl) {
    free_dvector(values, 1, n);
    printR("\nMELDRA:  *** ERROR *** ");
    printR("\nMELDRA:  Invalid split rule specified:  ");
    printR("\nMELDRA:  Please specify the rule named:  REGR_CDL");
    printR("\nMELDRA:  Please Contact Technical Support.");
    exit2R();
  }
  const double t = splitRuleGreedyOne(treeID, n, values);
  *thresholdOut = t;

  NodeDerived* left = makeLassoDaughter(node, common);
  NodeDerived* right = makeLassoDaughter(node, common);
  member->lassoLeft = left;
  member->lassoRight = right;
  for (unsigned int i = 1; i <= n; ++i) {
    const unsigned int h = node->rmbrIndex[i];
    // A NaN value fails the comparison and goes right.
    if (t >= values[i]) {
      indicator[h] = SPLIT_LEFT;
      left->rmbrIndex[++left->rmbrSize] = h;
    } else {
      indicator[h] = SPLIT_RIGHT;
      right->rmbrIndex[++right->rmbrSize] = h;
    }
  }
  free_dvector(values, 1, n);
  *leftCountOut = left->rmbrSize;
  if (left->rmbrSize == 0 || left->rmbrSize == n) {
    // The best cut fell inside a run of equal fitted values (the largest
    // ones), so the cut cannot part them: the node is not split by its
    // lasso.  Such runs come with fitted values far from zero, whose
    // scores are equal to rounding; ending the whole call for them would
    // lose the forest.
    freeNode(left);
    freeNode(right);
    member->lassoLeft = nullptr;
    member->lassoRight = nullptr;
    return false;
  }

  if (node->oobSize > 0) {
    for (NodeDerived* daughter : {left, right}) {
      daughter->oobCapacity = node->oobSize;
      daughter->oobIndex = uivector(1, node->oobSize);
    }
    for (unsigned int i = 1; i <= node->oobSize; ++i) {
      const unsigned int h = node->oobIndex[i];
      NodeDerived* daughter = t >= yHatTree[h] ? left : right;
      daughter->oobIndex[++daughter->oobSize] = h;
    }
  }

  prepareDaughter(treeID, node, left, common);
  prepareDaughter(treeID, node, right, common);
  allocateFitVectors(left);
  allocateFitVectors(right);
  initializeBetaAndPredicted(treeID, left);
  initializeBetaAndPredicted(treeID, right);

  if (!typeDaughters(left, right)) {
    freeNode(left);
    freeNode(right);
    member->lassoLeft = nullptr;
    member->lassoRight = nullptr;
    return false;
  }
  return true;
}

double splitRuleGreedyOne(unsigned int, unsigned int n, const double* values) {
  if (n == 0) return naReal();
  if (n == 1) return values[1];
  unsigned int* order = uivector(1, n);
  indexx(n, values, order);
  // The sums run over the values less their mean: each score then differs
  // from that of the plain sums by n * mean^2, the same at every position,
  // while values far from zero no longer put that term's rounding into
  // every score, where it swamped the differences between positions.
  double mean = 0.0;
  for (unsigned int i = 1; i <= n; ++i) mean += values[i];
  mean /= n;
  double* centered = dvector(1, n);
  for (unsigned int j = 1; j <= n; ++j) centered[j] = values[order[j]] - mean;
  double* suffix = dvector(1, n);
  suffix[n] = centered[n];
  for (unsigned int j = n - 1; j >= 1; --j) suffix[j] = suffix[j + 1] + centered[j];
  // Scores are scanned upward with a running best of -1 replaced only on a
  // strictly greater score: the first of equal maxima wins and NaN never does.
  double best = -1.0;
  unsigned int bestPosition = 1;
  double leftSum = 0.0;
  for (unsigned int j = 1; j < n; ++j) {
    leftSum += centered[j];
    const double rightSum = suffix[j + 1];
    const double score = leftSum * leftSum / j + rightSum * rightSum / (n - j);
    if (score > best) {
      best = score;
      bestPosition = j;
    }
  }
  const double cut = values[order[bestPosition]];
  free_dvector(suffix, 1, n);
  free_dvector(centered, 1, n);
  free_uivector(order, 1, n);
  return cut;
}
