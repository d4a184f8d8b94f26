#include "grow/per_tree_work.h"

#ifdef _OPENMP
#include <omp.h>
#endif

#include "data/factor_arrays.h"
#include "data/incoming_arrays.h"
#include "data/predefined_arrays.h"
#include "ensemble/ensembles.h"
#include "frame/defined_outputs.h"
#include "frame/option_bits.h"
#include "forest/restore_work.h"
#include "forest/save_tree.h"
#include "frame/run_state.h"
#include "grow/bootstrap.h"
#include "grow/tree_growth.h"
#include "grow/tree_start.h"
#include "runtime/host.h"
#include "runtime/indexed_arrays.h"
#include "split/augmentation.h"
#include "split/cart_split.h"
#include "tree/leaf_list.h"
#include "tree/record_pool.h"
#include "tree/node.h"
#include "tree/terminal.h"
#include "tree/tree.h"

void (*acquireTreeObserver)(unsigned int tree, int thread) = nullptr;

namespace {


void growOne(unsigned int t, NodeDerived* root, unsigned int* sample, unsigned int s,
             unsigned int n) {
  NodeDerived** nodeMembership = TK_nodeMembership[t];
  for (unsigned int i = 1; i <= n; ++i) nodeMembership[i] = root;
  root->rmbrIndex = sample;
  root->rmbrSize = s;

  // The tree's prediction vector; it is also the ensembles' source when
  // they are requested.
  double* yHat = dvector(1, n);
  for (unsigned int i = 1; i <= n; ++i) yHat[i] = 0.0;
  if (VK_yHatAbsolute != nullptr) VK_yHatAbsolute[t] = yHat;
  root->yHatTree = yHat;

  const unsigned int oobCount = TK_oobSize[t];
  if (oobCount > 0) {
    root->oobIndex = uivector(1, oobCount);
    root->oobCapacity = oobCount;
    root->oobSize = oobCount;
    const unsigned int* oob = TK_oobMembershipIndex[t];
    for (unsigned int k = 1; k <= oobCount; ++k) {
      root->oobIndex[k] = oob[k];
      yHat[oob[k]] = naReal();
    }
  }

  growTreeLOT(t, root);

  TK_nodeCount[t] = 2 * TK_tLeafCount[t] - 1;
  processEnsembleInSitu(RF_GROW, t);
  if (TK_opt & OPT_TREE) saveTreeToForest(t, root);

  // The root's in-bag list is the sample vector, released by the caller.
  root->rmbrIndex = nullptr;
  root->rmbrSize = 0;
  root->rmbrCapacity = 0;
  if (VK_yHatAbsolute != nullptr) VK_yHatAbsolute[t] = nullptr;
  free_dvector(yHat, 1, n);
}

void releaseTree(unsigned int t, NodeDerived* root, unsigned int* sample, unsigned int s,
                 unsigned int n) {
  free_uivector(sample, 1, s);
  unstackTreeCaseVectors(t, n);
  freeTree(t, root);
  TK_root[t] = nullptr;
}

}  // namespace

void acquireTree(unsigned int mode, unsigned int tree) {
#ifdef _OPENMP
  const int thread = omp_get_thread_num();
#else
  const int thread = 0;
#endif
  if (acquireTreeObserver != nullptr) acquireTreeObserver(tree, thread);

  const unsigned int n = VK_augmObjCommon->observationCount;
  stackTreeVectors(tree, n);
  NodeDerived* root = makeRoot(tree, n);
  resetSplitOrder();

  const unsigned int s = sampleSizeOf(n);
  unsigned int* sample = uivector(1, s);
  drawSample(tree, root, sample, s, VK_BOOT_CT_ptr != nullptr ? VK_BOOT_CT_ptr[tree] : nullptr);

  if (mode == RF_GROW) {
    // One work space for all the tree's searches and forks, sized to the
    // root; the nodes' case lists live in it, so it goes after the tree.
    CartTreeWork cartWork(s);
    growOne(tree, root, sample, s, n);
    releaseTree(tree, root, sample, s, n);
  } else {
    // The restored tree's nodes, split records and scores are carved from
    // one pool, which goes after the tree (a restore makes hundreds of
    // thousands of them, one allocation each otherwise).
    LentRecordPool records(256 * static_cast<std::size_t>(s));
    try {
      restoreTreeWork(mode, tree, root, sample, s);
    } catch (...) {
      // A tree that cannot be restored (a saved forest changed by hand) is
      // taken down before the error goes on.  A subtree whose parent got
      // its left daughter only (the restore failed inside it) stays, as
      // freeTree leaves such daughters; a second failure while taking the
      // tree down leaves the rest of it rather than ending the process.
      try {
        releaseTree(tree, root, sample, s, n);
        unstackTreeLeaves(tree, n);
      } catch (...) {
      }
      throw;
    }
    releaseTree(tree, root, sample, s, n);
  }
}
