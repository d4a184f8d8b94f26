/*
 * Turns the flat node records of a saved forest back into linked nodes, splits and leaves. The
 * record at the tree's cursor is a leaf if its right-daughter index is zero; otherwise the split
 * is restored, the left daughter is handled by recursion and the right one by the next turn of the
 * loop. Leaves also move three further per-tree cursors, into the member counts and the two ident
 * arrays, so they must be met in the order they were saved. Each cursor holds a position in arrays
 * shared by the whole forest.
 */
#include "forest/restore_tree.h"

#include <cstdint>

#include "data/factor_arrays.h"
#include "data/predefined_arrays.h"
#include "forest/factor_records.h"
#include "forest/forest_arrays.h"
#include "forest/restore_outcomes.h"
#include "frame/run_state.h"
#include "runtime/host.h"
#include "runtime/indexed_arrays.h"
#include "split/augmentation.h"
#include "tree/leaf_list.h"
#include "tree/node.h"
#include "tree/record_pool.h"
#include "tree/split_info.h"
#include "tree/terminal.h"

namespace {

[[noreturn]] void recordOfAnotherTree(unsigned int tree, unsigned int a) {
  printR("\nMELDRA:  Diagnostic Trace of Tree Record:  \n");
  printR("\nMELDRA:      treeID     nodeID ");
  printR("\nMELDRA:  %10d %10d \n", static_cast<int>(VK_treeID_[a]), static_cast<int>(VK_nodeID_[a]));
  printR("\nMELDRA:  *** ERROR *** ");
  printR("\nMELDRA:  Invalid forest input record in tree:  %10d", static_cast<int>(tree));
  printR("\nMELDRA:  Please Contact Technical Support.");
  exit2R();
}

[[noreturn]] void neitherKind(const NodeDerived* node) {
  printR("\nMELDRA:  *** ERROR *** ");
  printR("\nMELDRA:  Internal node is neither a cart or lasso node:  %10x %10d",
         static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(node)),
         static_cast<int>(node->nodeID));
  printR("\nMELDRA:  Please Contact Technical Support.");
  exit2R();
}

// The score of record a: betaZ, then the p coefficients of its betaP row.
// With a pool lent it is carved from the pool, and *pooled names it, so
// that its release leaves it to the pool.
double* savedScore(unsigned int a, unsigned int p, double** pooled) {
  // The result has p + 1 entries: with p = 2 it is betaZ, row[1], row[2].
  RecordPool* pool = lentRecordPool();
  double* beta = pool != nullptr ? carveDoubleVector(pool, p + 1) : dvector(1, p + 1);
  if (pool != nullptr) *pooled = beta;
  beta[1] = VK_betaZ_[a];
  // With no features the coefficient view is not indexed at all.
  const double* row = p > 0 ? VK_betaP_in[a] : nullptr;
  for (unsigned int j = 1; j <= p; ++j) beta[j + 1] = row[j];
  return beta;
}

// The prediction vector is passed down by pointer, so the one lent to the root reaches every leaf.
// The node number, size and depth are filled in later, when the daughter's own record is read.
NodeDerived* makeDaughter(unsigned int tree, NodeDerived* node, bool left) {
  AugmentationObjCommon* common = VK_augmObjCommon;
  NodeDerived* daughter = makeNode(common->baseCount);
  daughter->observationSize = common->observationCount;
  setParent(daughter, node);
  if (left) setLeftDaughter(daughter, node);
  else setRightDaughter(daughter, node);
  daughter->yHatTree = node->yHatTree;
  daughter->augm = getAugmentationObjGeneric(common, tree, daughter);
  return daughter;
}

void restoreLeaf(unsigned int tree, NodeDerived* node, unsigned int a) {
  const AugmentationObjCommon* common = VK_augmObjCommon;
  node->split = nullptr;
  node->yBar = VK_yBar_[a];
  // The saved mean alone tells the two leaf kinds apart; a mean leaf gets no coefficients even if
  // its record holds some.
  if (isNA(node->yBar)) {
    node->hcut = common->hcut;
    node->beta = savedScore(a, common->featureCount, &node->pooledBeta);
  } else {
    node->hcut = 0;
    node->beta = nullptr;
  }

  LeafLinkedObj* element =
      spliceLeafWithTerminal(TK_leafLinkedObjHead[tree], TK_leafLinkedObjTail[tree]);
  // The new element becomes the tail handed over with the next leaf.
  TK_leafLinkedObjTail[tree] = element;
  element->leafNode = node;
  TerminalDerived* terminal = element->leafTerminal;
  initTerminalBase(terminal, 0, 0, 0, 0, TK_rNonFactorCount, TK_rNonFactorIndex, TK_rFactorCount,
                   TK_rFactorIndex, TK_rFactorSize);

  // Views into the saved member arrays; the terminal does not own them.
  const unsigned int k = VK_offsetCT[tree];
  // k is the leaf's place in the forest-wide count arrays, advanced by one per leaf whatever its
  // size.
  terminal->ombrCount = VK_ombrTNodeCT_[k];
  terminal->rmbrCount = VK_rmbrTNodeCT_[k];
  terminal->membrCount = terminal->rmbrCount;
  VK_offsetCT[tree] = k + 1;
  // The ident cursors count the entries already used, unlike the record cursor, which names the
  // next one. With a cursor of 10 and 4 in-bag cases, rmbrIdent[1] is entry 11 and the cursor
  // moves to 14.
  terminal->rmbrIdent = VK_rmbrTNodeID_ + VK_offsetID_rmbr[tree];
  VK_offsetID_rmbr[tree] += terminal->rmbrCount;
  terminal->ombrIdent = VK_ombrTNodeID_ + VK_offsetID_ombr[tree];
  VK_offsetID_ombr[tree] += terminal->ombrCount;

  node->terminal = terminal;
  terminal->node = node;
  terminal->nodeID = node->nodeID;
  element->leafID = node->nodeID;
  // Comes last because it reads the terminal's lists and its link back to the node.
  restoreTerminalNodeOutcomesCDL(tree, terminal);
}

}  // namespace

// Only left daughters recurse, so the call depth follows the left steps on a path, not the right
// ones. For a root with two leaves starting at record 1 the cursor goes 1, 2, 3 and ends at 4, the
// next tree's first record.
void restoreTreeLOT(unsigned int tree, NodeDerived* node, unsigned int* positions) {
  AugmentationObjCommon* common = VK_augmObjCommon;
  while (true) {
    const unsigned int a = positions[tree];
    // Checked before anything else is read, so a cursor that has run into another tree's records
    // stops here.
    if (VK_treeID_[a] != tree) recordOfAnotherTree(tree, a);
    if (node->parent != nullptr) node->depth = node->parent->depth + 1;
    node->openFlag = 0;
    node->left = nullptr;
    node->right = nullptr;
    node->nodeID = VK_nodeID_[a];
    // This replaces the root's sample size with the saved one, which rebuildInBagLists later
    // compares with the sample.
    node->rmbrSize = VK_nodeSZ_[a];

    if (VK_brnodeID_[a] == 0) {
      restoreLeaf(tree, node, a);
      positions[tree] = a + 1;
      return;
    }

    // A restored split is never searched again: it needs no indicator of
    // the training cases (one per split would be n bytes each, allocated
    // and released on every restore).
    SplitInfoDerived* split = makeSplitInfoDerivedOver(common, nullptr);
    split->featureCount = common->featureCount;
    // Loaded for every split, before its kind is known.
    split->beta = savedScore(a, common->featureCount, &split->pooledBeta);
    node->split = split;
    const bool yStarNA = isNA(VK_yStar_[a]);
    const bool yBarNA = isNA(VK_yBar_[a]);
    // Which of the two values is NA encodes the kind of split: only yBar known means no cut on a
    // score, only yStar known means a lasso split cut at yStar. Factor splits are tried after
    // both.
    if (yStarNA && !yBarNA) {
      split->hcut = 0;
      split->threshold = 0.0;
      node->hcut = 0;
    } else if (!yStarNA && yBarNA) {
      split->hcut = common->hcut;
      split->threshold = VK_yStar_[a];
      node->hcut = common->hcut;
    } else if (isFactorSplitRecord(a)) {
      restoreFactorSplit(split, a);
      split->hcut = 0;
      split->threshold = 0.0;
      node->hcut = 0;
    } else {
      // Reached when both values are known or both are NA and the record holds no factor split.
      neitherKind(node);
    }
    // Must move on before the recursion, since the left daughter reads its record from this
    // cursor.
    positions[tree] = a + 1;

    NodeDerived* left = makeDaughter(tree, node, true);
    restoreTreeLOT(tree, left, positions);
    node = makeDaughter(tree, node, false);
  }
}
