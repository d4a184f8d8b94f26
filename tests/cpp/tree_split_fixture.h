// Small designs, nodes and frontier members for the tree-record and split
// search tests, with the run state and slots they need saved and restored.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "frame/option_bits.h"
#include "frame/run_state.h"
#include "grow/greedy_frontier.h"
#include "runtime/host.h"
#include "runtime/indexed_arrays.h"
#include "runtime/random_streams.h"
#include "runtime/stream_seeding.h"
#include "split/augmentation.h"
#include "split/candidate_covariates.h"
#include "split/node_mean_fit.h"
#include "tree/node.h"
#include "tree/split_info.h"
#include "tree/terminal.h"
#include "tree/tree.h"

// Run-state values the split search reads, restored on destruction.
struct SplitRunStateGuard {
  unsigned int mtry = TK_mtry, nsplit = TK_nsplit, splitRule = VK_splitRule,
               nodeSize = TK_nodeSize, xSize = TK_xSize, hcut = VK_hcut, xSizeAugm = VK_xSizeAugm;
  char* xType = TK_xType;
  double** observationInAugm = VK_observationInAugm;
  std::uint32_t opt = TK_opt, optLocal = VK_optLocal;
  AugmentationObjCommon* common = VK_augmObjCommon;
  ~SplitRunStateGuard() {
    TK_mtry = mtry;
    TK_nsplit = nsplit;
    VK_splitRule = splitRule;
    TK_nodeSize = nodeSize;
    TK_xSize = xSize;
    VK_hcut = hcut;
    VK_xSizeAugm = xSizeAugm;
    TK_xType = xType;
    VK_observationInAugm = observationInAugm;
    TK_opt = opt;
    VK_optLocal = optLocal;
    VK_augmObjCommon = common;
  }
};

inline void bindTreeSlots() {
  makeNode = makeNodeDerived;
  freeNode = freeNodeDerived;
  makeTerminal = makeTerminalDerived;
  freeTerminal = freeTerminalDerived;
  getVariance = getVarianceSinglePass;
  getAugmentationObjGeneric = getAugmentationObj;
}

// One stream per chain for tree 1, seeded as a grow run would.
struct TreeStreams {
  explicit TreeStreams(int seed = -17) {
    stackRandom(1, 1, 0, 0);
    bindRandomChainsAB();
    seedForestStreamsForGrowth(seed, 1, nullptr);
  }
  ~TreeStreams() { unstackRandom(1, 1, 0, 0); }
  TreeStreams(const TreeStreams&) = delete;
  TreeStreams& operator=(const TreeStreams&) = delete;
};

// Columns x[k][i] and response y[i], 1-based views over owned storage.
struct Design {
  unsigned int n = 0, K = 0;
  std::vector<std::vector<double>> store;  // store[k - 1][i - 1]
  std::vector<double> yStore;
  std::vector<double*> columns;  // columns[k] = 1-based view
  double* y = nullptr;

  Design(unsigned int cases, unsigned int covariates) : n(cases), K(covariates) {
    store.assign(K, std::vector<double>(n, 0.0));
    yStore.assign(n, 0.0);
    relink();
  }
  void relink() {
    columns.assign(K + 1, nullptr);
    for (unsigned int k = 1; k <= K; ++k) columns[k] = store[k - 1].data() - 1;
    y = yStore.data() - 1;
  }
  double& x(unsigned int k, unsigned int i) { return store[k - 1][i - 1]; }
  double& response(unsigned int i) { return yStore[i - 1]; }
  double** columnViews() { return columns.data(); }
};

inline unsigned int* copyList(const std::vector<unsigned int>& cases) {
  if (cases.empty()) return nullptr;
  unsigned int* list = uivector(1, static_cast<unsigned int>(cases.size()));
  for (std::size_t i = 0; i < cases.size(); ++i) list[i + 1] = cases[i];
  return list;
}

// A grown-tree root over the common design: all flags 1, every case in
// allIndex, the given in-bag (with repeats) and out-of-bag lists, its
// augmentation object and its mean fit.
inline NodeDerived* makeFittedRoot(AugmentationObjCommon* common,
                                   const std::vector<unsigned int>& inBag,
                                   const std::vector<unsigned int>& outOfBag) {
  const unsigned int n = common->observationCount;
  NodeDerived* node = makeNode(common->baseCount);
  node->observationSize = n;
  node->nodeID = 1;
  for (unsigned int k = 1; k <= common->baseCount; ++k) node->permissible[k] = 1;
  node->allCapacity = node->allSize = n;
  node->allIndex = uivector(1, n);
  for (unsigned int i = 1; i <= n; ++i) node->allIndex[i] = i;
  node->rmbrCapacity = node->rmbrSize = static_cast<unsigned int>(inBag.size());
  node->rmbrIndex = copyList(inBag);
  node->oobCapacity = node->oobSize = static_cast<unsigned int>(outOfBag.size());
  node->oobIndex = copyList(outOfBag);
  node->augm = getAugmentationObjGeneric(common, 1, node);
  node->yHatMean = dvector(1, n);
  initializeBetaAndPredictedCart(1, node);
  node->fitKind = FIT_MEAN;
  return node;
}

inline std::vector<unsigned int> everyCase(unsigned int n) {
  std::vector<unsigned int> cases(n);
  for (unsigned int i = 1; i <= n; ++i) cases[i - 1] = i;
  return cases;
}

// A frontier member standing alone (no list), released by releaseMember.
inline GreedyObj makeLoneMember(NodeDerived* node) {
  GreedyObj member{};
  member.node = node;
  member.nodeAlias = node;
  member.gain = naReal();
  return member;
}

inline void releaseMember(GreedyObj& member) {
  const AugmentationObjCommon* common = member.node->augm->common;
  if (member.lassoSplit) freeSplitInfoDerived(member.lassoSplit, common);
  if (member.cartSplit) freeSplitInfoDerived(member.cartSplit, common);
  for (NodeDerived* daughter :
       {member.lassoLeft, member.lassoRight, member.cartLeft, member.cartRight})
    if (daughter) freeNode(daughter);
  member = GreedyObj{};
}

inline std::vector<unsigned int> listOf(const unsigned int* list, unsigned int size) {
  return std::vector<unsigned int>(list + 1, list + 1 + size);
}
