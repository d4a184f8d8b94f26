/*
 * Flattens a grown tree into per-tree columns with one entry per node, numbered from 1. A node
 * writes its own record, then its left and right subtrees, and only afterwards its link to the
 * right daughter; a link of zero marks a leaf. Leaves have a second running number for their
 * member counts, and their cases are appended to two ident columns. The columns must be made
 * before the first record is written.
 */
#include "forest/save_tree.h"

#include "data/predefined_arrays.h"
#include "forest/factor_records.h"
#include "forest/forest_arrays.h"
#include "frame/option_bits.h"
#include "frame/run_state.h"
#include "runtime/host.h"
#include "split/augmentation.h"
#include "tree/node.h"
#include "tree/split_info.h"
#include "tree/terminal.h"

namespace {

void writeScore(unsigned int tree, std::uint64_t b, const double* beta) {
  const unsigned int p = VK_augmObjCommon->featureCount;
  VK_betaZ_ptr[tree][b] = beta[1];
  // Written by feature and then record, whereas the restore reads one row per record.
  for (unsigned int j = 1; j <= p; ++j) VK_betaP_ptr[tree][j][b] = beta[j + 1];
}

void saveLeafMembers(unsigned int tree, const NodeDerived* leaf, std::uint64_t q,
                     std::uint64_t& rmbrPosition, std::uint64_t& ombrPosition) {
  if (!(TK_optHigh & OPTH_TERM_MEMB) || VK_rmbrTNodeCT_ptr == nullptr ||
      VK_rmbrTNodeCT_ptr[tree] == nullptr)
    return;
  const TerminalDerived* terminal = leaf->terminal;
  // A leaf without a terminal is saved with an out-of-bag count of 0.
  const unsigned int ombrCount = terminal != nullptr ? terminal->ombrCount : 0;
  VK_rmbrTNodeCT_ptr[tree][q] = leaf->rmbrSize;
  VK_ombrTNodeCT_ptr[tree][q] = ombrCount;
  unsigned int* rmbr = VK_rmbrTNodeID_ptr[tree];
  // The position counts what is already written: after 10 idents the next goes to entry 11.
  for (unsigned int k = 1; k <= leaf->rmbrSize; ++k) rmbr[++rmbrPosition] = leaf->rmbrIndex[k];
  unsigned int* ombr = VK_ombrTNodeID_ptr[tree];
  for (unsigned int k = 1; k <= ombrCount; ++k) ombr[++ombrPosition] = terminal->ombrIdent[k];
}

}  // namespace

void saveTree(unsigned int tree, NodeDerived* node, std::uint64_t& recordPosition,
              std::uint64_t& leafPosition, std::uint64_t& rmbrPosition,
              std::uint64_t& ombrPosition) {
  const std::uint64_t b = ++recordPosition;
  node->recordIndex = static_cast<unsigned int>(b);
  VK_prnodeID_ptr[tree][b] = node->prnodeID;
  VK_treeID_ptr[tree][b] = tree;
  VK_nodeID_ptr[tree][b] = node->nodeID;
  VK_nodeSZ_ptr[tree][b] = node->rmbrSize;
  VK_nodeStat_ptr[tree][b] = node->oobEmprRisk;

  const double na = naReal();
  const SplitInfoDerived* split = node->split;
  if (split != nullptr && split->mwcpCount > 0) {
    writeFactorSplitRecord(tree, b, split);
    VK_bsf_ptr[tree][b] = static_cast<int>(split->bsfOrder);
  } else if (split != nullptr) {
    // Exactly one of the two values is stored as NA, which is how the restore recognizes the kind
    // of split.
    if (isNA(split->yBar)) {
      VK_yBar_ptr[tree][b] = na;
      VK_yStar_ptr[tree][b] = split->threshold;
    } else {
      VK_yBar_ptr[tree][b] = split->yBar;
      VK_yStar_ptr[tree][b] = na;
    }
    writeScore(tree, b, split->beta);
    VK_bsf_ptr[tree][b] = static_cast<int>(split->bsfOrder);
  } else {
    if (node->hcut != 0) {
      // A lasso leaf stores its own coefficients and an NA mean, the mark the restore looks for.
      writeScore(tree, b, node->beta);
      VK_yBar_ptr[tree][b] = na;
    } else {
      // A mean leaf has no coefficients and repeats those of its parent's split; a lone root has
      // no parent to copy from.
      if (b != 1 && node->parent != nullptr && node->parent->split != nullptr)
        writeScore(tree, b, node->parent->split->beta);
      VK_yBar_ptr[tree][b] = node->yBar;
    }
    VK_yStar_ptr[tree][b] = na;
    VK_bsf_ptr[tree][b] = 0;
  }

  if (node->left != nullptr && node->right != nullptr) {
    // Set before the recursion, which writes prnodeID into the daughters' records.
    node->left->prnodeID = static_cast<unsigned int>(b);
    node->right->prnodeID = static_cast<unsigned int>(b);
    saveTree(tree, node->left, recordPosition, leafPosition, rmbrPosition, ombrPosition);
    saveTree(tree, node->right, recordPosition, leafPosition, rmbrPosition, ombrPosition);
    // Known only once the right daughter is saved. If the left subtree takes records 2 to 4, the
    // root's link is 5; the left daughter needs none, being always at b + 1.
    VK_brnodeID_ptr[tree][b] = node->right->recordIndex;
    return;
  }
  VK_brnodeID_ptr[tree][b] = 0;
  const std::uint64_t q = ++leafPosition;
  saveLeafMembers(tree, node, q, rmbrPosition, ombrPosition);
}

void saveTreeToForest(unsigned int tree, NodeDerived* root) {
  stackTreeObjectsPtrOnly(RF_GROW, tree);
  stackTNQualitativeObjectsTreePtr(RF_GROW, tree);
  std::uint64_t records = 0, leaves = 0, rmbr = 0, ombr = 0;
  root->prnodeID = 0;
  saveTree(tree, root, records, leaves, rmbr, ombr);
}
