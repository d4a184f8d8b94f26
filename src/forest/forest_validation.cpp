/*
 * Checks the saved forest arrays handed to prediction and stops the run with a message at the
 * first inconsistency. The checks build on one another: an array's length is tested before its
 * contents, leaf counts give the expected record counts, and the block found for each tree gives
 * the start of its shape walk. Membership and split records follow. Arrays are indexed from 1, and
 * totals are formed in 64 bits. Nothing is repaired or returned, so coming back normally is the
 * sign of success.
 */
#include "forest/forest_validation.h"

#include <cstdint>
#include <vector>

#include "forest/factor_records.h"
#include "frame/option_bits.h"
#include "frame/run_state.h"
#include "runtime/host.h"
#include "split/augmentation.h"

namespace {

using u64 = std::uint64_t;
using ull = unsigned long long;

// entryPred's argument numbers of the forest arrays.
constexpr unsigned int ARG_LEAF_COUNT = 27, ARG_SEED = 28, ARG_TREE_ID = 29, ARG_NODE_ID = 30,
                       ARG_NODE_SZ = 31, ARG_BRNODE_ID = 32, ARG_Y_BAR = 33, ARG_Y_STAR = 34,
                       ARG_BETA_Z = 35, ARG_BETA_P = 36, ARG_RMBR_CT = 38, ARG_OMBR_CT = 39,
                       ARG_RMBR_ID = 40, ARG_OMBR_ID = 41;

[[noreturn]] void refuse() { exit2R(); }

void header() { printR("\nVOSKAR:  *** ERROR *** "); }

// Demands an exact match, so an array that is too long is refused like one that is too short.
// Later loops rely on this to index from 1 up to need.
void requireLength(unsigned int arg, const char* name, u64 need, const char* per) {
  const u64 have = VK_predArgLength[arg];
  if (have == need) return;
  header();
  printR("\nVOSKAR: Saved forest array %s must have %llu values (one per %s), not %llu.", name,
         static_cast<ull>(need), per, static_cast<ull>(have));
  refuse();
}

// In-bag draws per tree: the bootstrap size when any bootstrap option bit is set, otherwise the
// number of training cases.
u64 sampleSize() {
  return (TK_opt & OPT_BOOT_ANY) ? TK_bootstrapSize : TK_observationSize;
}

void checkTreeLevelArrays() {
  requireLength(ARG_LEAF_COUNT, "leafCount", TK_ntree, "tree");
  requireLength(ARG_SEED, "seed", TK_ntree, "tree");
}

// Leaf counts, and the record count they imply.
u64 checkLeafCounts() {
  u64 leaves = 0;
  for (unsigned int t = 1; t <= TK_ntree; ++t) {
    if (TK_tLeafCount[t] == 0 || TK_tLeafCount[t] > TK_totalNodeCount) {
      header();
      printR("\nVOSKAR: Saved leaf count of tree %u must lie between 1 and the node count %u, not %u.",
             t, TK_totalNodeCount, TK_tLeafCount[t]);
      refuse();
    }
    leaves += TK_tLeafCount[t];
  }
  // A binary tree with L leaves has 2L - 1 nodes, so trees with 3 and 1 leaves give 2 * 4 - 2 = 6
  // records, that is 5 + 1. Each count is at least 1 by now, so the subtraction cannot wrap.
  const u64 records = 2 * leaves - TK_ntree;
  if (records != TK_totalNodeCount) {
    header();
    printR("\nVOSKAR: Saved leaf counts imply %llu node records, but the forest has %u.",
           static_cast<ull>(records), TK_totalNodeCount);
    refuse();
  }
  return leaves;
}

void checkRecordArrays() {
  const u64 N = TK_totalNodeCount;
  requireLength(ARG_TREE_ID, "treeID", N, "node record");
  requireLength(ARG_NODE_ID, "nodeID", N, "node record");
  requireLength(ARG_NODE_SZ, "nodeSZ", N, "node record");
  requireLength(ARG_BRNODE_ID, "brnodeID", N, "node record");
  requireLength(ARG_Y_BAR, "yBar", N, "node record");
  requireLength(ARG_Y_STAR, "yStar", N, "node record");
  requireLength(ARG_BETA_Z, "betaZ", N, "node record");
  // Without an augmentation object the saved width must be 0, and betaP is then not looked at.
  const unsigned int p = VK_augmObjCommon != nullptr ? VK_augmObjCommon->featureCount : 0;
  if (VK_betaPWidth != p) {
    header();
    printR("\nVOSKAR: Saved beta width %u does not match the %u features of the forest's design.",
           VK_betaPWidth, p);
    refuse();
  }
  if (p > 0) {
    requireLength(ARG_BETA_P, "betaP", static_cast<u64>(p) * N, "coefficient and node record");
    if (VK_betaP_in == nullptr) {
      header();
      printR("\nVOSKAR: Saved forest array betaP is missing.");
      refuse();
    }
  }
}

// Tree numbers in range, each tree's records one contiguous block, and as
// many records per tree as its leaf count requires.  Fills the first record
// of every tree.
void checkTreeBlocks(std::vector<u64>& first) {
  const u64 N = TK_totalNodeCount;
  std::vector<u64> count(TK_ntree + 1, 0);
  unsigned int previous = 0;
  for (u64 g = 1; g <= N; ++g) {
    const unsigned int t = VK_treeID_[g];
    if (t == 0 || t > TK_ntree) {
      printR("\nMELDRA:  Diagnostic Trace of Tree Record:  \n");
      printR("\nMELDRA:      treeID     nodeID ");
      printR("\nMELDRA:  %10d %10d \n", static_cast<int>(t), static_cast<int>(VK_nodeID_[g]));
      printR("\nMELDRA:  *** ERROR *** ");
      printR("\nMELDRA:  Invalid forest input record at line:  %20llu", static_cast<ull>(g));
      printR("\nMELDRA:  Please Contact Technical Support.");
      refuse();
    }
    if (t != previous) {
      // A nonzero start means another tree interrupted this one: tree numbers 1, 1, 2, 1 are
      // refused at record 4. Trees may come in any order as long as each stays together.
      if (first[t] != 0) {
        header();
        printR("\nVOSKAR: Records of tree %u are not contiguous: record %llu starts a second block.",
               t, static_cast<ull>(g));
        refuse();
      }
      first[t] = g;
      previous = t;
    }
    count[t] += 1;
  }
  for (unsigned int t = 1; t <= TK_ntree; ++t) {
    // The need is at least 1, so this also catches a tree without records; after the loop, first
    // holds a real start for each tree.
    const u64 need = 2 * static_cast<u64>(TK_tLeafCount[t]) - 1;
    if (count[t] != need) {
      header();
      printR("\nVOSKAR: Tree %u has %llu node records, but its %u leaves require %llu.", t,
             static_cast<ull>(count[t]), TK_tLeafCount[t], static_cast<ull>(need));
      refuse();
    }
  }
}

[[noreturn]] void notPreorder(unsigned int tree, u64 local) {
  header();
  printR("\nVOSKAR: Records of tree %u do not form a binary tree in pre-order (at record %llu of the tree).",
         tree, static_cast<ull>(local));
  refuse();
}

// The restore walks a tree's records in pre-order and takes the record
// after an internal node as its left daughter; this walk checks that every
// brnodeID lies inside the tree and names the record where the left
// subtree ends, and that the walk ends exactly at the tree's last record.
void checkTreeShape(unsigned int tree, u64 first, u64 count) {
  // Used as a stack: the innermost open split is on top because its left subtree ends first.
  std::vector<u64> pending;  // right daughters (tree-local) of open internal nodes
  u64 k = 1;
  while (true) {
    const u64 right = VK_brnodeID_[first + k - 1];
    if (right != 0) {
      // Record k + 1 is the left daughter and takes at least one place, so the right daughter can
      // start at k + 2 at the earliest. The upper bound keeps the walk's reads inside the tree.
      if (right <= k + 1 || right > count) {
        header();
        printR("\nVOSKAR: brnodeID %llu of record %llu of tree %u points outside its tree (1 to %llu).",
               static_cast<ull>(right), static_cast<ull>(k), tree, static_cast<ull>(count));
        refuse();
      }
      pending.push_back(right);
      k += 1;
      if (k > count) notPreorder(tree, k - 1);
      continue;
    }
    if (pending.empty()) {
      if (k != count) notPreorder(tree, k);
      return;
    }
    // A leaf ends the left subtree of the innermost open split, whose right daughter must come
    // next. With brnodeID 3, 0, 5, 0, 0, record 1 pushes 3, leaf 2 pops it, record 3 pushes 5,
    // leaf 4 pops it, and leaf 5 finds the stack empty at k = count.
    const u64 expected = pending.back();
    pending.pop_back();
    if (k + 1 != expected) notPreorder(tree, k);
    k = expected;
  }
}

// Per-leaf arrays and the member idents behind them.
void checkMembership(u64 leaves) {
  requireLength(ARG_RMBR_CT, "rmbrCount", leaves, "leaf");
  requireLength(ARG_OMBR_CT, "ombrCount", leaves, "leaf");
  const u64 s = sampleSize();
  // position runs on across the trees, since the per-leaf arrays store one tree's leaves after
  // another's.
  u64 position = 0, oobTotal = 0;
  for (unsigned int t = 1; t <= TK_ntree; ++t) {
    u64 inBag = 0, outOfBag = 0;
    for (unsigned int q = 1; q <= TK_tLeafCount[t]; ++q) {
      ++position;
      inBag += VK_rmbrTNodeCT_[position];
      outOfBag += VK_ombrTNodeCT_[position];
    }
    oobTotal += outOfBag;
    // Each tree owns exactly s entries of rmbrIdent, so its counts must use them up: with s = 10,
    // leaves of 6 and 4 pass, 6 and 3 do not.
    if (inBag != s) {
      header();
      printR("\nVOSKAR: In-bag counts of the leaves of tree %u add up to %llu, not the sample size %llu.",
             t, static_cast<ull>(inBag), static_cast<ull>(s));
      refuse();
    }
    if (outOfBag > TK_observationSize) {
      header();
      printR("\nVOSKAR: Out-of-bag counts of the leaves of tree %u exceed the training cases.", t);
      refuse();
    }
  }
  requireLength(ARG_RMBR_ID, "rmbrIdent", s * TK_ntree, "in-bag draw of every tree");
  const u64 ombrLength = VK_predArgLength[ARG_OMBR_ID];
  // When no leaf has an out-of-bag case, the array must have one entry per leaf instead of being
  // empty.
  if (ombrLength != (oobTotal > 0 ? oobTotal : leaves)) {
    header();
    printR("\nVOSKAR: Saved forest array ombrIdent must have %llu values (the out-of-bag counts%s), not %llu.",
           static_cast<ull>(oobTotal > 0 ? oobTotal : leaves),
           oobTotal > 0 ? "" : ", or one per leaf when there are none", static_cast<ull>(ombrLength));
    refuse();
  }
  const unsigned int n = TK_observationSize;
  // ombrIdent is scanned over oobTotal entries rather than its length, so the one-per-leaf entries
  // of a forest without out-of-bag cases are not tested as idents.
  const struct {
    const unsigned int* idents;
    u64 count;
    const char* name;
  } lists[2] = {{VK_rmbrTNodeID_, s * TK_ntree, "rmbrIdent"}, {VK_ombrTNodeID_, oobTotal, "ombrIdent"}};
  for (const auto& list : lists) {
    for (u64 k = 1; k <= list.count; ++k) {
      const unsigned int h = list.idents[k];
      if (h == 0 || h > n) {
        header();
        printR("\nVOSKAR: Saved forest array %s holds %d at position %llu, which is not a training case (1 to %u).",
               list.name, static_cast<int>(h), static_cast<ull>(k), n);
        refuse();
      }
    }
  }
}

// A split record's kind is told by which of yBar and yStar it holds
// (yBar: a CART split, yStar: a lasso split, both: a level set); one that
// holds neither is refused here, before any tree is restored, rather than
// when its tree reaches it.
void checkSplitKinds() {
  for (u64 g = 1; g <= TK_totalNodeCount; ++g) {
    // Leaves have brnodeID 0 and are passed over; for a split, one value that is not NA is enough.
    if (VK_brnodeID_[g] == 0 || !isNA(VK_yBar_[g]) || !isNA(VK_yStar_[g])) continue;
    header();
    printR("\nVOSKAR: Record %llu is a split that holds neither yBar nor yStar, so it is no "
           "CART, lasso or factor split.",
           static_cast<ull>(g));
    refuse();
  }
}

}  // namespace

void verifyForestArrays() {
  checkTreeLevelArrays();
  const u64 leaves = checkLeafCounts();
  checkRecordArrays();
  std::vector<u64> first(TK_ntree + 1, 0);
  // Must precede the shape walk, which takes its starting record from first and relies on the
  // record count confirmed here.
  checkTreeBlocks(first);
  for (unsigned int t = 1; t <= TK_ntree; ++t)
    checkTreeShape(t, first[t], 2 * static_cast<u64>(TK_tLeafCount[t]) - 1);
  checkMembership(leaves);
  checkSplitKinds();
  verifyFactorSplitRecords();
}
