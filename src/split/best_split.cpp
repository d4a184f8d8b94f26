/*
 * Finds the split an open leaf would be given and records it on the member without carrying it
 * out. After the pre-split test, a node with a nonzero hcut must yield a lasso candidate, and a
 * CART candidate is sought when there is no lasso one or the options ask for both. At the root the
 * risks are then logged and the fit may be switched to a plain mean, which has to happen before
 * the gain is computed because the gain depends on the node's hcut. The gain is the node's risk
 * minus the summed risks of the two daughters, taken in-bag or out-of-bag throughout.
 */
#include "split/best_split.h"

#include <cstdint>

#include "frame/defined_outputs.h"
#include "frame/option_bits.h"
#include "frame/run_state.h"
#include "grow/greedy_frontier.h"
#include "runtime/host.h"
#include "runtime/indexed_arrays.h"
#include "split/augmentation.h"
#include "split/cart_split.h"
#include "split/cart_tree_work.h"
#include "split/lasso_split.h"
#include "tree/node.h"
#include "tree/split_info.h"

namespace {

SplitInfoDerived* makeClearedSplit(const AugmentationObjCommon* common, const NodeDerived* node,
                                   char* borrowed = nullptr) {
  SplitInfoDerived* info =
      borrowed != nullptr ? makeSplitInfoDerivedOver(common, borrowed) : makeSplitInfoDerived(common);
  // Only the node's own cases are reset, so a borrowed indicator keeps what it holds for other
  // leaves.
  for (unsigned int i = 1; i <= node->allSize; ++i) info->indicator[node->allIndex[i]] = SPLIT_UNASSIGNED;
  return info;
}

// The counts are of in-bag entries, repeats included. With n = 50, a leftCount of 0 or 50 leaves
// one daughter empty and ends the run.
void checkDaughterSizes(unsigned int leftCount, unsigned int n) {
  if (leftCount == 0 || leftCount == n) {
    printR("\nMELDRA:  *** ERROR *** ");
    printR("\nMELDRA:  left or right size is zero:  (%10d or %10d)", leftCount, n - leftCount);
    printR("\nMELDRA:  Please Contact Technical Support.");
    exit2R();
  }
}

// Risks by bit 0x100: out-of-bag instead of in-bag.
struct GainRisks {
  bool outOfBag;
  double lasso(const NodeDerived* node) const {
    return outOfBag ? node->oobEmprRisk : node->emprRisk;
  }
  double cart(const NodeDerived* node) const {
    return outOfBag ? node->oobEmprRiskCart : node->emprRiskCart;
  }
  double byFit(const NodeDerived* node) const {
    return outOfBag ? nodeOobRisk(node) : nodeRisk(node);
  }
};

// A series that was not allocated, for the run or for this tree, is skipped silently.
void recordRootRisk(double** series, unsigned int treeID, unsigned int k, double value) {
  if (series != nullptr && series[treeID] != nullptr) series[treeID][k] = value;
}

// The pointers are nulled after release so that a later cleanup of the member cannot free them
// again. The CART candidate is left untouched.
void dropLassoCandidate(GreedyObj* member) {
  NodeDerived* node = member->node;
  freeSplitInfoDerived(member->lassoSplit, node->augm->common);
  member->lassoSplit = nullptr;
  if (member->lassoLeft != nullptr) freeNode(member->lassoLeft);
  if (member->lassoRight != nullptr) freeNode(member->lassoRight);
  member->lassoLeft = nullptr;
  member->lassoRight = nullptr;
}

// Produces the lasso candidate; false when the node has none.
bool lassoCandidate(unsigned int treeID, GreedyObj* member, const AugmentationObjCommon* common) {
  NodeDerived* node = member->node;
  member->lassoSplit = makeClearedSplit(common, node);
  double threshold = naReal();
  unsigned int leftCount = 0;
  if (!virtuallySplitNodeGreedyLasso(treeID, member, member->lassoSplit->indicator, &threshold,
                                     &leftCount)) {
    // The record stays with the member and is released with it.
    return false;
  }
  checkDaughterSizes(leftCount, node->rmbrSize);
  SplitInfoDerived* info = member->lassoSplit;
  // The coefficient vector has one entry more than there are features: 10 features give
  // beta[1..11]. The record takes its own copy.
  const unsigned int length = common->featureCount + 1;
  info->beta = dvector(1, length);
  for (unsigned int j = 1; j <= length; ++j) info->beta[j] = node->beta[j];
  info->threshold = threshold;
  info->yBar = naReal();
  return true;
}

// Produces the CART candidate; false when the node has none.
bool cartCandidate(unsigned int treeID, GreedyObj* member, const AugmentationObjCommon* common) {
  NodeDerived* node = member->node;
  // Under a lender the CART indicator is the tree's: entries outside the
  // node belong to other leaves and are left alone.
  CartTreeWorkspace* lender = lentCartTreeWork();
  char* borrowed =
      lender != nullptr ? cartTreeIndicator(lender, common->observationCount) : nullptr;
  member->cartSplit = makeClearedSplit(common, node, borrowed);
  double threshold = naReal();
  unsigned int leftCount = 0;
  if (!virtuallySplitNodeGreedyCart(treeID, member, member->cartSplit->indicator, &threshold,
                                    &leftCount)) {
    // Unlike a failed lasso record, this one is released at once, since the caller may carry on
    // with the lasso candidate alone.
    freeSplitInfoDerived(member->cartSplit, common);
    member->cartSplit = nullptr;
    member->cartLeft = nullptr;
    member->cartRight = nullptr;
    return false;
  }
  checkDaughterSizes(leftCount, node->rmbrSize);
  SplitInfoDerived* info = member->cartSplit;
  // The threshold returned by the search is not kept; the record stores 0 and is described by its
  // covariate and split point.
  info->threshold = 0.0;
  info->yBar = node->mean;
  setCartSplitScore(info, info->splitCovariate, info->splitPoint);
  return true;
}

}  // namespace

bool getBestSplit(unsigned int treeID, LatOptTreeObj* lot, GreedyObj* member) {
  NodeDerived* node = member->node;
  const AugmentationObjCommon* common = node->augm->common;
  const bool cartAlongside = (VK_optLocal & OPTL_CART_ANY) != 0;
  const GainRisks risks{(VK_optLocal & OPTL_OOB_GAIN) != 0};

  if (!getPreSplitResult(treeID, node, TK_nodeSize, common->response)) return false;

  bool lassoHeld = false;
  bool cartHeld = false;
  if (node->hcut != 0) {
    // A failed lasso search ends the attempt even when CART is allowed alongside.
    if (!lassoCandidate(treeID, member, common)) return false;
    lassoHeld = true;
  }
  if (!lassoHeld || cartAlongside) {
    // A mean node of a lasso forest is split only when CART is allowed
    // alongside the lasso.
    if (node->hcut == 0 && common->hcut != 0 && !cartAlongside) return false;
    cartHeld = cartCandidate(treeID, member, common);
  }

  // Both sums dereference the daughters, so each may be called only while its candidate is held.
  auto lassoSum = [&]() {
    return risks.byFit(member->lassoLeft) + risks.byFit(member->lassoRight);
  };
  auto cartSum = [&]() { return risks.cart(member->cartLeft) + risks.cart(member->cartRight); };

  if (node->depth == 0) {
    const unsigned int k = lot->splitCount;
    const bool recorded = (TK_opt & OPT_RISK) != 0;
    if (recorded) {
      recordRootRisk(VK_cart_emprRSKptr, treeID, k, node->emprRiskCart);
      recordRootRisk(VK_cart_oobEmprRSKptr, treeID, k, node->oobEmprRiskCart);
    }
    bool meanRoot = !lassoHeld;
    // A tie goes to CART, which turns the root into a mean node.
    if (lassoHeld && cartHeld && (VK_optLocal & OPTL_ROOT_CART) && lassoSum() >= cartSum()) {
      dropLassoCandidate(member);
      lassoHeld = false;
      meanRoot = true;
    }
    if (meanRoot) {
      // Clearing hcut here also makes the gain below start from the CART risk.
      node->hcut = 0;
      node->fitKind = FIT_MEAN;
      if (recorded) {
        recordRootRisk(VK_emprRSKptr, treeID, k, node->emprRiskCart);
        recordRootRisk(VK_oobEmprRSKptr, treeID, k, node->oobEmprRiskCart);
      }
    } else if (recorded) {
      recordRootRisk(VK_emprRSKptr, treeID, k, node->emprRisk);
      recordRootRisk(VK_oobEmprRSKptr, treeID, k, node->oobEmprRisk);
    }
    // The window judges the risk of the fit the root predicts with: a mean
    // root has no lasso risk, and an NA would void the window for good.
    insertRisk(treeID, lot, nodeOobRisk(node));
  }

  // A CART split of a lasso node is measured against the lasso risk: with lasso risk 10, CART risk
  // 12 and daughters summing to 7, the gain is 3, not 5.
  const double cartBase = node->hcut != 0 ? risks.lasso(node) : risks.cart(node);
  if (lassoHeld && cartHeld) {
    // Without this option the lasso split wins whatever the sums are; with it, equal sums choose
    // CART.
    if ((VK_optLocal & OPTL_SPLIT_CHOICE) && lassoSum() >= cartSum()) {
      member->splitKind = GREEDY_SPLIT_CART;
      member->gain = cartBase - cartSum();
    } else {
      member->splitKind = GREEDY_SPLIT_LASSO;
      member->gain = risks.lasso(node) - lassoSum();
    }
  } else if (lassoHeld) {
    member->splitKind = GREEDY_SPLIT_LASSO;
    member->gain = risks.lasso(node) - lassoSum();
  } else if (cartHeld) {
    member->splitKind = GREEDY_SPLIT_CART;
    member->gain = cartBase - cartSum();
  }
  // False here means a node with hcut 0 whose CART search failed; at the root, the risks have
  // already been logged by then.
  return lassoHeld || cartHeld;
}
