/*
 * Takes one saved tree from its redrawn sample to the ensembles. The root is lent the sample and a
 * fresh prediction vector, the nodes are rebuilt beneath it, and then either the training cases
 * are pointed at their leaves or the new cases are dropped through the tree. With centering on,
 * the nodes' in-bag lists are rebuilt before that drop. The ensemble step reads the per-tree
 * slots, so it has to run before the scope ends and the loans are taken back.
 */
#include "forest/restore_work.h"

#include "data/factor_arrays.h"
#include "data/predefined_arrays.h"
#include "ensemble/ensembles.h"
#include "forest/drop_data.h"
#include "forest/forest_arrays.h"
#include "forest/restore_outcomes.h"
#include "forest/restore_tree.h"
#include "frame/defined_outputs.h"
#include "frame/option_bits.h"
#include "frame/run_state.h"
#include "runtime/host.h"
#include "runtime/indexed_arrays.h"
#include "split/augmentation.h"
#include "tree/leaf_list.h"
#include "tree/node.h"
#include "tree/terminal.h"

namespace {

// The same tag is passed when a vector of terminals is made and when it is freed.
constexpr unsigned int KIND_TERMINAL = 5;

double* predictionVector(unsigned int size) {
  double* v = dvector(1, size);
  const double na = naReal();
  // Cases that no leaf scores stay NA instead of holding leftover memory.
  for (unsigned int i = 1; i <= size; ++i) v[i] = na;
  return v;
}

template <class Visit>
void forEachLeaf(unsigned int tree, Visit visit) {
  // The list head is a placeholder without a leaf, so the walk starts behind it.
  for (LeafLinkedObj* e = TK_leafLinkedObjHead[tree]->next; e != nullptr; e = e->next) visit(e);
}

// REST: every training case the saved lists name points at its leaf.
void placeTrainingCases(unsigned int tree) {
  TerminalDerived** termMembership = TK_tTermMembership[tree];
  // The returned membership is optional; a null row means only the internal pointers are set.
  int* membership = (TK_optHigh & OPTH_MEMB) && VK_MEMB_ID_ptr != nullptr ? VK_MEMB_ID_ptr[tree] : nullptr;
  forEachLeaf(tree, [&](LeafLinkedObj* e) {
    TerminalDerived* terminal = e->leafTerminal;
    const int leafID = static_cast<int>(e->leafID);
    for (unsigned int k = 1; k <= terminal->rmbrCount; ++k) {
      const unsigned int h = terminal->rmbrIdent[k];
      termMembership[h] = terminal;
      if (membership != nullptr) membership[h] = leafID;
    }
    for (unsigned int k = 1; k <= terminal->ombrCount; ++k) {
      const unsigned int h = terminal->ombrIdent[k];
      termMembership[h] = terminal;
      if (membership != nullptr) membership[h] = leafID;
    }
  });
}

// PRED: the new cases reached by every leaf.
void placeNewCases(unsigned int tree, unsigned int m) {
  // Works from the leaves' test lists, so it must follow the drop of the new cases through the
  // tree.
  int* membership = (TK_optHigh & OPTH_MEMB) && VK_MEMB_ID_ptr != nullptr ? VK_MEMB_ID_ptr[tree] : nullptr;
  TerminalDerived** terminals = nullptr;
  if (TK_rTargetFactorCount != 0 && TK_ftTermMembership != nullptr) {
    terminals = pointerVector<TerminalDerived>(1, m, KIND_TERMINAL);
    // A case that no leaf lists must read as having no terminal.
    for (unsigned int i = 1; i <= m; ++i) terminals[i] = nullptr;
    TK_ftTermMembership[tree] = terminals;
  }
  if (membership == nullptr && terminals == nullptr) return;
  forEachLeaf(tree, [&](LeafLinkedObj* e) {
    TerminalDerived* terminal = e->leafTerminal;
    for (unsigned int k = 1; k <= terminal->tmbrCount; ++k) {
      const unsigned int i = terminal->tmbrIdent[k];
      if (membership != nullptr) membership[i] = static_cast<int>(e->leafID);
      if (terminals != nullptr) terminals[i] = terminal;
    }
  });
}

void releaseNewCaseTerminals(unsigned int tree, unsigned int m) {
  if (TK_ftTermMembership == nullptr || TK_ftTermMembership[tree] == nullptr) return;
  freePointerVector(TK_ftTermMembership[tree], 1, m, KIND_TERMINAL);
  // Clearing the slot makes a second release harmless.
  TK_ftTermMembership[tree] = nullptr;
}

[[noreturn]] void rebuildFailed(unsigned int tree) {
  printR("\nVOSKAR:  *** ERROR *** ");
  printR("\nVOSKAR: Unable to reconstruct centered prediction memberships for tree %u.", tree);
  exit2R();
}

}  // namespace

// Works in three passes: map each case to its leaf and make the lists, pour the sample into them,
// then compare the result with what was saved. The root is left out throughout because its list is
// the sample.
void rebuildInBagLists(unsigned int tree, NodeDerived* root, const unsigned int* sample,
                       unsigned int sampleSize) {
  const unsigned int n = VK_augmObjCommon->observationCount;
  NodeDerived** member = TK_nodeMembership[tree];
  // Cleared first so that a sampled case claimed by no leaf shows up as null in the second pass.
  for (unsigned int i = 1; i <= n; ++i) member[i] = nullptr;
  // The root's list is the sample itself: its saved size must be the
  // sample's, or centering would read past the list.
  if (root->rmbrSize != sampleSize) rebuildFailed(tree);

  bool ok = true;
  forEachLeaf(tree, [&](LeafLinkedObj* e) {
    NodeDerived* leaf = e->leafNode;
    const TerminalDerived* terminal = e->leafTerminal;
    for (unsigned int k = 1; k <= terminal->rmbrCount; ++k) member[terminal->rmbrIdent[k]] = leaf;
    for (NodeDerived* node = leaf; node != nullptr && node != root; node = node->parent) {
      // Leaves share ancestors, so a node above may already have its list from an earlier leaf.
      if (node->rmbrIndex != nullptr) continue;
      const unsigned int capacity = node->rmbrSize;
      // A saved size the sample cannot fill can never be collected.
      if (capacity == 0 || capacity > sampleSize) {
        ok = false;
        continue;
      }
      // The saved size becomes the capacity and rmbrSize turns into a fill count: a node saved
      // with 7 cases starts at 0 of 7 and must end at 7.
      node->rmbrCapacity = capacity;
      node->rmbrSize = 0;
      node->rmbrIndex = uivector(1, capacity);
    }
  });
  // Has to stop here, as a node with a bad size has no list to fill.
  if (!ok) rebuildFailed(tree);

  for (unsigned int b = 1; b <= sampleSize; ++b) {
    const unsigned int h = sample[b];
    NodeDerived* leaf = member[h];
    if (leaf == nullptr) rebuildFailed(tree);
    // A case drawn twice is entered twice, in sample order, at its leaf and at each ancestor below
    // the root.
    for (NodeDerived* node = leaf; node != root; node = node->parent) {
      // Stops before writing past a list when more cases arrive than the saved size allows.
      if (node->rmbrSize == node->rmbrCapacity) rebuildFailed(tree);
      node->rmbrIndex[++node->rmbrSize] = h;
    }
  }

  forEachLeaf(tree, [&](LeafLinkedObj* e) {
    const NodeDerived* leaf = e->leafNode;
    const TerminalDerived* terminal = e->leafTerminal;
    // The sizes are compared first, so the element loop stays within both lists. A case saved in
    // two leaves is mapped to the later one, which leaves the earlier leaf short and fails here.
    if (leaf->rmbrSize != terminal->rmbrCount) ok = false;
    for (unsigned int k = 1; ok && k <= leaf->rmbrSize; ++k)
      if (leaf->rmbrIndex[k] != terminal->rmbrIdent[k]) ok = false;
    // A leaf can match while an ancestor was saved too large; such a node is found by its unfilled
    // capacity.
    for (const NodeDerived* node = leaf; ok && node != root; node = node->parent)
      if (node->rmbrSize != node->rmbrCapacity) ok = false;
  });
  if (!ok) rebuildFailed(tree);
}

namespace {

// What a restore lends the root and the run's per-tree slots: the
// prediction vectors and the new cases' terminals, taken back when the
// restore ends, whether it finished or failed half-way.
struct RestoreLoans {
  unsigned int mode;
  unsigned int tree;
  NodeDerived* root;
  unsigned int n;
  unsigned int m;
  double* yHat = nullptr;
  double* yHatTest = nullptr;

  // Pointers are cleared in the root and the slots before the vectors are freed, so neither is
  // left pointing at released memory. The null tests cover a restore that ended before a vector
  // was made.
  ~RestoreLoans() {
    // The root's in-bag list is the caller's sample, its test list the run's.
    root->rmbrIndex = nullptr;
    root->rmbrSize = 0;
    root->rmbrCapacity = 0;
    root->yHatTree = nullptr;
    if (VK_yHatAbsolute != nullptr) VK_yHatAbsolute[tree] = nullptr;
    if (yHat != nullptr) free_dvector(yHat, 1, n);
    if (mode != RF_REST) {
      root->testIndex = nullptr;
      root->testSize = 0;
      releaseNewCaseTerminals(tree, m);
      if (VK_yHatAbsoluteTest != nullptr) VK_yHatAbsoluteTest[tree] = nullptr;
      if (yHatTest != nullptr) free_dvector(yHatTest, 1, m);
    }
  }
};

}  // namespace

void restoreTreeWork(unsigned int mode, unsigned int tree, NodeDerived* root,
                     unsigned int* sample, unsigned int sampleSize) {
  AugmentationObjCommon* common = VK_augmObjCommon;
  const unsigned int n = common->observationCount;
  const unsigned int m = TK_fobservationSize;
  // Made before the first loan, so the destructor covers every step below.
  RestoreLoans loans{mode, tree, root, n, m};

  root->rmbrIndex = sample;
  root->rmbrSize = sampleSize;
  loans.yHat = predictionVector(n);
  if (VK_yHatAbsolute != nullptr) VK_yHatAbsolute[tree] = loans.yHat;
  // Must be set before the restore, because daughters copy this pointer from their parents.
  root->yHatTree = loans.yHat;
  root->augm = getAugmentationObjGeneric(common, tree, root);

  {
    // The inner scope ends the switch with the restore; new-case runs skip the training scores.
    const TrainingOutcomes outcomes(mode != RF_PRED);
    restoreTreeLOT(tree, root, VK_offsetTree);
  }

  if (mode == RF_REST) {
    placeTrainingCases(tree);
  } else {
    loans.yHatTest = predictionVector(m);
    if (VK_yHatAbsoluteTest != nullptr) VK_yHatAbsoluteTest[tree] = loans.yHatTest;
    // The root starts with all new cases, through the run's shared identity index.
    root->testIndex = TK_fidentityMembershipIndex;
    root->testSize = m;
    if (VK_optLocal & OPTL_CENTER) rebuildInBagLists(tree, root, sample, sampleSize);
    getTestMembershipLOTInto(tree, root, loans.yHatTest);
    placeNewCases(tree, m);
  }

  // In a tree where every split has two daughters, 5 leaves mean 9 nodes.
  TK_nodeCount[tree] = 2 * TK_tLeafCount[tree] - 1;
  processEnsembleInSitu(mode, tree);
}
