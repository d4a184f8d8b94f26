/*
 * Grows one tree best-first and carries out each split. growTreeLOT fits the root, then repeats a
 * cycle: chooseBest picks an open member, forkAndUpdate turns its chosen candidate into two
 * daughters, replaceMember puts them in the linked frontier, and evaluateMember searches them
 * before replaceOpen enters them among the open members. The linked list holds each current leaf,
 * closed or not, while OpenMembers holds just those that can still be split. When the cycle ends,
 * finishLeaf gives each leaf on the list its terminal record. The nodes share one prediction
 * vector, yHatTree, which each split overwrites for the cases it moves.
 */
#include "grow/tree_growth.h"

#include <cstdint>

#include "data/factor_arrays.h"
#include "data/predefined_arrays.h"
#include "ensemble/terminal_estimates.h"
#include "frame/defined_outputs.h"
#include "frame/option_bits.h"
#include "frame/run_state.h"
#include "grow/greedy_frontier.h"
#include "grow/open_members.h"
#include "lasso/node_lasso_fit.h"
#include "runtime/host.h"
#include "runtime/indexed_arrays.h"
#include "runtime/random_streams.h"
#include "split/augmentation.h"
#include "split/best_split.h"
#include "split/cart_split.h"
#include "split/cart_tree_work.h"
#include "split/node_mean_fit.h"
#include "tree/case_list_pool.h"
#include "tree/leaf_list.h"
#include "tree/node.h"
#include "tree/record_pool.h"
#include "tree/split_info.h"
#include "tree/terminal.h"

namespace {

// One counter per thread, so trees grown at the same time do not mix their numbering; acquireTree
// resets it before a tree is worked.
thread_local unsigned int splitOrder = 0;

// Keeps the low 32 bits of an address to suit the %10x of the error messages; the result cannot be
// turned back into a pointer.
unsigned int addressWord(const void* p) {
  return static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(p));
}

// beta[1] + sum_j beta[j + 1] * X_j(i) over the design of the common
// object; excluded product features have no column and no weight.
double linearScore(const AugmentationObjCommon* common, const double* beta, unsigned int f,
                   unsigned int i) {
  // The intercept sits at beta[1], so feature j has its weight at beta[j + 1]. With beta = 0.5, 2,
  // -1 and column values 3 and 4 the score is 0.5 + 6 - 4 = 2.5.
  double b = beta[1];
  for (unsigned int j = 1; j <= f; ++j) {
    const double* column = common->columns[j];
    if (column != nullptr) b += column[i] * beta[j + 1];
  }
  return b;
}

// Both vectors are indexed by case number, not by position in the node's list, hence the length
// observationSize.
void allocateFitVectors(NodeDerived* node) {
  node->yHatLasso = dvector(1, node->observationSize);
  node->yHatMean = dvector(1, node->observationSize);
}

// Runs over allIndex, which for the root is every case, so the NA that growOne stored at the
// out-of-bag cases gives way to whatever values holds there.
void setTreePredictions(NodeDerived* node, const double* values) {
  for (unsigned int k = 1; k <= node->allSize; ++k) {
    const unsigned int i = node->allIndex[k];
    node->yHatTree[i] = values[i];
  }
}

// A mean node carries hcut 0, the same mark forkAndUpdate gives to daughters without a lasso fit.
void makeMeanNode(unsigned int tree, NodeDerived* node) {
  initializeBetaAndPredictedCart(tree, node);
  node->fitKind = FIT_MEAN;
  node->hcut = 0;
  setTreePredictions(node, node->yHatMean);
}

// Tries the lasso fit when the common object has a nonzero hcut and falls back to the mean when
// that fit leaves the risk NA. Either way fitKind, hcut and the tree's predictions agree on
// return.
void fitRoot(unsigned int tree, NodeDerived* root) {
  const AugmentationObjCommon* common = VK_augmObjCommon;
  if (common->hcut == 0) {
    makeMeanNode(tree, root);
    return;
  }
  initializeBetaAndPredicted(tree, root);
  if (isNA(root->emprRisk)) {
    // The failed fit's coefficients, an intercept and one per feature, are given up before the
    // mean fit sets its own.
    releaseNodeCoefficients(root, common->featureCount + 1);
    makeMeanNode(tree, root);
    return;
  }
  root->fitKind = FIT_LASSO;
  root->hcut = common->hcut;
  setTreePredictions(root, root->yHatLasso);
}

// The empty head gives even the leftmost member a predecessor, so replaceMember can relink it like
// the others and walks begin at head->next.
GreedyObj* makeFrontier(NodeDerived* root) {
  GreedyObj* head = makeGreedyObjHead();
  GreedyObj* member = makeGreedyObj(root, head);
  head->next = member;
  member->prev = head;
  return head;
}

// Searches the member's leaf; true when it holds a split afterwards.  A
// leaf without a split is closed for good.
bool evaluateMember(unsigned int tree, LatOptTreeObj* lot, GreedyObj* m) {
  // A successful search must leave at least one candidate and a defined gain. chooseBest ranks
  // members by gain alone, and a NaN there would be settled by a coin instead of by merit.
  if (getBestSplit(tree, lot, m)) {
    if (m->lassoSplit == nullptr && m->cartSplit == nullptr) {
      printR("\nMELDRA:  *** ERROR *** ");
      printR("\nMELDRA:  Greedy member is naked and not a leaf:  %10x", addressWord(m));
      printR("\nMELDRA:  Please Contact Technical Support.");
      exit2R();
    }
    if (isNA(m->gain)) {
      printR("\nMELDRA:  *** ERROR *** ");
      printR("\nMELDRA:  Greedy member has abnormal undefined risk loss:  %10x", addressWord(m));
      printR("\nMELDRA:  Please Contact Technical Support.");
      exit2R();
    }
    return true;
  }
  // The closed mark makes replaceOpen leave the member out, so it is not chosen again. It stays in
  // the linked list, where finishLeaf still finds it.
  m->node->openFlag = 0;
  m->node->split = nullptr;
  m->closed = 1;
  return false;
}

// Entry k is the risk of the tree with k leaves, so the next entry needs only the change at the
// split node. If empr[1] is 10, the parent's risk 10 and the daughters' 4 and 3, empr[2] becomes
// 7. The values stay sums until normalizeRiskSeries divides them.
void updateRiskSeries(unsigned int tree, unsigned int k, const NodeDerived* P) {
  const NodeDerived* L = P->left;
  const NodeDerived* R = P->right;
  double* empr = VK_emprRSKptr[tree];
  double* oob = VK_oobEmprRSKptr[tree];
  double* cart = VK_cart_emprRSKptr[tree];
  double* cartOob = VK_cart_oobEmprRSKptr[tree];
  empr[k + 1] = empr[k] - nodeRisk(P) + nodeRisk(L) + nodeRisk(R);
  oob[k + 1] = oob[k] - nodeOobRisk(P) + nodeOobRisk(L) + nodeOobRisk(R);
  cart[k + 1] = cart[k] - P->emprRiskCart + L->emprRiskCart + R->emprRiskCart;
  cartOob[k + 1] = cartOob[k] - P->oobEmprRiskCart + L->oobEmprRiskCart + R->oobEmprRiskCart;
}

// The two daughters' members take the split member's place in the list.
void replaceMember(GreedyObj* best, GreedyObj** fresh) {
  GreedyObj* head = best->head;
  // The daughters are read from the node, so forkAndUpdate must have linked them before this runs.
  GreedyObj* left = makeGreedyObj(best->node->left, head);
  GreedyObj* right = makeGreedyObj(best->node->right, head);
  left->prev = best->prev;
  left->next = right;
  right->prev = left;
  right->next = best->next;
  if (best->prev != nullptr) best->prev->next = left;
  if (best->next != nullptr) best->next->prev = right;
  // The old member no longer points into the list; the caller frees it once the daughters stand in
  // its place.
  best->prev = nullptr;
  best->next = nullptr;
  fresh[0] = left;
  fresh[1] = right;
}

// Appends a terminal to the tree's leaf list and ties node, terminal and cases together. The
// caller goes through the frontier from left to right, so the leaf list gets that order too.
void finishLeaf(unsigned int tree, NodeDerived* node) {
  LeafLinkedObj* element =
      spliceLeafWithTerminal(TK_leafLinkedObjHead[tree], TK_leafLinkedObjTail[tree]);
  TK_leafLinkedObjTail[tree] = element;
  TerminalDerived* terminal = element->leafTerminal;
  element->leafNode = node;
  element->leafID = node->nodeID;
  node->terminal = terminal;
  terminal->node = node;
  terminal->nodeID = node->nodeID;

  TerminalDerived** termMembership = TK_tTermMembership[tree];
  // The membership output is written only when it was requested and its array exists.
  int* membershipOut = (TK_optHigh & OPTH_MEMB) && VK_MEMB_ID_ptr ? VK_MEMB_ID_ptr[tree] : nullptr;
  for (unsigned int k = 1; k <= node->allSize; ++k) {
    const unsigned int i = node->allIndex[k];
    termMembership[i] = terminal;
    if (membershipOut != nullptr) membershipOut[i] = static_cast<int>(node->nodeID);
  }
  initTerminalBase(terminal, 0, 0, 0, 0, TK_rNonFactorCount, TK_rNonFactorIndex, TK_rFactorCount,
                   TK_rFactorIndex, TK_rFactorSize);

  if (node->depth == 0) {
    // A root that was never split predicts its out-of-bag cases here; in a
    // split tree they were predicted when they were routed.
    if (node->fitKind != FIT_LASSO) {
      for (unsigned int k = 1; k <= node->oobSize; ++k) node->yHatTree[node->oobIndex[k]] = node->yBar;
    } else if ((VK_optLocal & OPTL_CENTER) == 0) {
      // Reached only without centering. A centered lasso root keeps the values that fitRoot stored
      // for its out-of-bag cases.
      const AugmentationObjCommon* common = VK_augmObjCommon;
      for (unsigned int k = 1; k <= node->oobSize; ++k) {
        const unsigned int i = node->oobIndex[k];
        node->yHatTree[i] = linearScore(common, node->beta, common->featureCount, i);
      }
    }
  }
  calculateAllTerminalNodeOutcomes(RF_GROW, tree, terminal);
}

// In-bag risks become mean squared errors over the sample, out-of-bag
// risks over the tree's out-of-bag cases.
void normalizeRiskSeries(unsigned int tree, unsigned int leaves) {
  const double inBag = TK_bootstrapSize;
  const unsigned int oobCount = TK_oobSize[tree];
  double* empr = VK_emprRSKptr[tree];
  double* oob = VK_oobEmprRSKptr[tree];
  double* cart = VK_cart_emprRSKptr[tree];
  double* cartOob = VK_cart_oobEmprRSKptr[tree];
  for (unsigned int k = 1; k <= leaves; ++k) {
    empr[k] /= inBag;
    cart[k] /= inBag;
    // With no out-of-bag cases the division would be by zero, so those two series stay as they
    // are.
    if (oobCount > 0) {
      oob[k] /= oobCount;
      cartOob[k] /= oobCount;
    }
  }
}

// Takes the pointer by reference and clears it, so the node keeps no dangling vector and a
// repeated call does nothing.
void releaseFitVector(double*& v, unsigned int size) {
  if (v != nullptr) {
    free_dvector(v, 1, size);
    v = nullptr;
  }
}

}  // namespace

void resetSplitOrder() { splitOrder = 0; }
// Raised before it is returned, so the first split of a tree gets 1.
unsigned int nextSplitOrder() { return ++splitOrder; }

// Expects the root's in-bag and out-of-bag lists and yHatTree to be in place, as growOne sets
// them. Every way out of the growth loop leads to the same closing steps, so an unsplit root also
// becomes a finished leaf.
bool growTreeLOT(unsigned int tree, NodeDerived* root) {
  TK_tLeafCount[tree] = 1;
  GreedyObj* head = makeFrontier(root);

  // The fit vectors must exist before fitRoot, which copies its predictions out of them.
  root->augm = getAugmentationObjGeneric(VK_augmObjCommon, tree, root);
  allocateFitVectors(root);
  fitRoot(tree, root);

  LatOptTreeObj* lot = makeLatOptTreeObj(VK_lotLag, VK_lotStrikeout);
  const bool recordRisk = (TK_opt & OPT_RISK) != 0;
  bool result = false;

  // When a lasso root was wanted but only the mean fit worked, the root may be split only if one
  // of the CART option bits is set. Otherwise the tree remains a single leaf.
  const bool rootCannotSplit = VK_augmObjCommon->hcut != 0 && root->fitKind != FIT_LASSO &&
                               (VK_optLocal & OPTL_CART_ANY) == 0;
  if (!rootCannotSplit) {
    // Leaves cannot outnumber the root's in-bag entries.
    const unsigned int most = VK_lotSize < root->rmbrSize ? VK_lotSize : root->rmbrSize;
    // With a budget of 100 leaves and 60 in-bag entries, most is 60 and room is asked for 61
    // members, for which makeOpenMembers reserves 2 + 61 / 32 = 3 blocks.
    OpenMembers open = makeOpenMembers(most + 1);
    // A default OpenPosition counts as not found, so replaceOpen appends the root. If the search
    // closed it, nothing is appended and the loop ends at its first choice.
    if (lot->splitCount < VK_lotSize) {
      evaluateMember(tree, lot, head->next);
      replaceOpen(open, OpenPosition{}, &head->next, 1);
    }
    while (lot->splitCount < VK_lotSize) {
      // The position stays valid until replaceOpen below, because nothing in between changes the
      // open members.
      const OpenPosition at = chooseBest(tree, open);
      if (!at.found) break;
      GreedyObj* best = openMember(open, at);

      forkAndUpdate(tree, best, &TK_tLeafCount[tree], TK_nodeMembership[tree]);
      const unsigned int k = lot->splitCount;
      lot->splitCount = k + 1;
      if (recordRisk) {
        // The series must be extended first, since the window is fed its new out-of-bag entry.
        updateRiskSeries(tree, k, best->node);
        insertRisk(tree, lot, VK_oobEmprRSKptr[tree][k + 1]);
      }
      GreedyObj* fresh[2];
      replaceMember(best, fresh);
      // forkAndUpdate hands one candidate to the node, frees the other and clears both pointers. A
      // pointer still set here would make freeGreedyObj release a split that the tree uses.
      if (best->lassoSplit != nullptr || best->cartSplit != nullptr) {
        printR("\nMELDRA:  *** ERROR *** ");
        printR("\nMELDRA:  Error in deletion of best greedy object from list, that represents "
               "the split actual node.");
        printR("\nMELDRA:  The split information object is non-null:  %10x %10x",
               addressWord(best->lassoSplit), addressWord(best->cartSplit));
        printR("\nMELDRA:  Please Contact Technical Support.");
        exit2R();
      }
      // The open members still hold this pointer, but replaceOpen goes by position and overwrites
      // or shifts out the slot without reading through it.
      freeGreedyObj(best);
      result = true;
      // A lag of 0 turns this stop off. On stopping, the new daughters are already in the linked
      // list, so they become leaves without a search.
      if (VK_lotLag != 0 && lot->strikes >= VK_lotStrikeout) break;
      // Only the daughters are new; they are searched in list order while
      // the budget allows.
      unsigned int searched = 0;
      for (unsigned int d = 0; d < 2 && lot->splitCount < VK_lotSize; ++d) {
        evaluateMember(tree, lot, fresh[d]);
        searched += 1;
      }
      // The budget is used up. With a budget of 4, the split that makes the fourth leaf ends
      // growth here, and its daughters are not searched because they could not be split anyway.
      if (searched < 2) break;
      replaceOpen(open, at, fresh, 2);
    }
  }

  for (GreedyObj* m = head->next; m != nullptr; m = m->next) finishLeaf(tree, m->node);
  if (recordRisk) normalizeRiskSeries(tree, lot->splitCount);

  // Comes after the leaves are finished, because that walk uses the list. Members that were open
  // but never split still hold candidate splits and daughters, which go with them.
  freeGreedyObjList(head);
  freeLatOptTreeObj(lot);
  return result;
}

bool forkAndUpdate(unsigned int tree, GreedyObj* member, unsigned int* leafCount,
                   NodeDerived** nodeMembership) {
  (void)tree;
  NodeDerived* P = member->node;
  const AugmentationObjCommon* common = VK_augmObjCommon;
  NodeDerived* L;
  NodeDerived* R;
  SplitInfoDerived* S;
  // The chosen kind supplies L, R and S; the other candidate, if there is one, is freed with its
  // daughters here, since the pointers to it are cleared below.
  const bool lassoSplit = member->splitKind == GREEDY_SPLIT_LASSO;
  if (lassoSplit) {
    L = member->lassoLeft;
    R = member->lassoRight;
    S = member->lassoSplit;
    if (member->cartSplit != nullptr) {
      freeSplitInfoDerived(member->cartSplit, common);
      if (member->cartLeft != nullptr) freeNode(member->cartLeft);
      if (member->cartRight != nullptr) freeNode(member->cartRight);
    }
  } else if (member->splitKind == GREEDY_SPLIT_CART) {
    L = member->cartLeft;
    R = member->cartRight;
    S = member->cartSplit;
    if (member->lassoSplit != nullptr) {
      freeSplitInfoDerived(member->lassoSplit, common);
      if (member->lassoLeft != nullptr) freeNode(member->lassoLeft);
      if (member->lassoRight != nullptr) freeNode(member->lassoRight);
    }
  } else {
    printR("\nMELDRA:  *** ERROR *** ");
    printR("\nMELDRA:  Greedy member split type not found:  %10x is %10d", addressWord(member),
           member->splitKind);
    printR("\nMELDRA:  Please Contact Technical Support.");
    exit2R();
  }
  P->split = S;

  setParent(L, P);
  setParent(R, P);
  setLeftDaughter(L, P);
  setRightDaughter(R, P);
  L->openFlag = 1;
  R->openFlag = 1;
  P->openFlag = 0;
  // The node now holds the split and the daughters. Clearing the member's pointers keeps
  // freeGreedyObj from releasing them.
  member->lassoLeft = member->lassoRight = nullptr;
  member->cartLeft = member->cartRight = nullptr;
  member->lassoSplit = member->cartSplit = nullptr;

  *leafCount += 1;
  // The left daughter inherits the parent's number and the right one takes the new leaf count, so
  // leaf numbers run from 1 without gaps. The root 1 splits into 1 and 2; splitting 1 again gives
  // 1 and 3.
  L->nodeID = P->nodeID;
  R->nodeID = *leafCount;
  L->depth = P->depth + 1;
  R->depth = P->depth + 1;
  S->bsfOrder = nextSplitOrder();

  // Under a tree's lender the daughters' case lists are carved from its
  // pool (capacity 0: not their own).
  CartTreeWorkspace* lender = lentCartTreeWork();
  CaseListPool* pool = lender != nullptr && P->allSize > 0 ? &lender->lists : nullptr;
  NodeDerived* daughters[2] = {L, R};
  for (NodeDerived* D : daughters) {
    // Without a pool each daughter gets room for all the parent's cases, as its share is known
    // only after routing.
    D->allCapacity = pool != nullptr ? 0 : P->allSize;
    D->allSize = 0;
    D->allIndex = pool != nullptr ? nullptr : uivector(1, P->allSize);
    D->yHatTree = P->yHatTree;
    const bool lassoDaughter = D->fitKind == FIT_LASSO;
    D->hcut = lassoDaughter ? P->hcut : 0;
    // Only in-bag predictions change here. The out-of-bag entries must keep the parent's values
    // until routing, which may compare them with the threshold.
    if (lassoDaughter) {
      for (unsigned int k = 1; k <= D->rmbrSize; ++k) {
        const unsigned int i = D->rmbrIndex[k];
        D->yHatTree[i] = D->yHatLasso[i];
      }
    } else {
      // A mean daughter's yHatMean holds its yBar at every in-bag case.
      const double yBar = D->yBar;
      for (unsigned int k = 1; k <= D->rmbrSize; ++k) D->yHatTree[D->rmbrIndex[k]] = yBar;
    }
  }

  // Route every case of the parent.  In-bag cases were placed by the split
  // search; the others (out of bag) go by the split's score.
  const char* indicator = S->indicator;
  const bool centered = (VK_optLocal & OPTL_CENTER) != 0;
  const bool cart = !lassoSplit;
  const unsigned int v = S->splitCovariate;
  const double* splitColumn = cart ? common->columns[v] : nullptr;
  double* yHatTree = P->yHatTree;
  // Must run just once per case: with centering it reads the parent's prediction from yHatTree and
  // then overwrites it, so a second call would compare the daughter's prediction with the
  // threshold.
  auto route = [&](unsigned int i) {
    NodeDerived* D;
    if (indicator[i] == SPLIT_LEFT) {
      D = L;
    } else if (indicator[i] == SPLIT_RIGHT) {
      D = R;
    } else {
      if (cart) {
        // As the node's out-of-bag list went (a level set has no score).
        D = cartGoesLeft(S, splitColumn[i]) ? L : R;
      } else {
        // A score equal to the threshold goes left: with threshold 2, a score of 2 goes left and
        // 2.1 goes right. A NaN score fails the comparison and goes right.
        const double b = centered ? yHatTree[i] : linearScore(common, S->beta, S->featureCount, i);
        D = (S->threshold >= b) ? L : R;
      }
      if (D->fitKind == FIT_LASSO) {
        yHatTree[i] = centered ? D->yHatLasso[i]
                               : linearScore(common, D->beta, common->featureCount, i);
      } else {
        yHatTree[i] = D->yBar;
      }
    }
    nodeMembership[i] = D;
    return D == L;
  };
  if (pool != nullptr) {
    const CaseListPair all = splitCaseList(pool, P->allIndex, P->allSize, route);
    L->allIndex = all.left;
    L->allSize = all.leftSize;
    R->allIndex = all.right;
    R->allSize = all.rightSize;
  } else {
    // Each list is filled from position 1 in the parent's order.
    for (unsigned int k = 1; k <= P->allSize; ++k) {
      const unsigned int i = P->allIndex[k];
      NodeDerived* D = route(i) ? L : R;
      D->allIndex[++D->allSize] = i;
    }
  }
  // A borrowed indicator is the tree's, and the daughters' searches write
  // over the parent's cases next.
  if (S->size == 0) S->indicator = nullptr;

  // Has to wait until routing is over, because a centered lasso daughter's yHatLasso supplies the
  // out-of-bag predictions.
  for (NodeDerived* D : daughters) {
    if (lassoSplit) releaseFitVector(D->yHatLasso, D->observationSize);
    releaseFitVector(D->yHatMean, D->observationSize);
  }

  // Only in-bag cases count here; a daughter without out-of-bag cases is allowed.
  if (L->rmbrSize == 0 || R->rmbrSize == 0) {
    printR("\nMELDRA:  *** ERROR *** ");
    printR("\nMELDRA:  Left or Right Daughter of size zero:  (%10d, %10d)", L->rmbrSize,
           R->rmbrSize);
    printR("\nMELDRA:  Please Contact Technical Support.");
    exit2R();
  }
  return true;
}
