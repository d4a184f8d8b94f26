// A saved forest held the way entryPred receives it: the topology and
// membership arrays as plain vectors, laid into the run state as 1-based
// views, with their lengths in VK_predArgLength.  Forests come from a grow
// call's output list or are written by hand.
#pragma once

#include <string>
#include <vector>

#include "forest_run_state.h"
#include "frame/run_state.h"
#include "runtime/host.h"

struct SavedForest {
  std::vector<int> leafCount, seed, treeID, nodeID, nodeSZ, brnodeID;
  std::vector<double> yBar, yStar, betaZ;
  std::vector<double> betaP;  // record-major: width values per record
  unsigned int width = 0;
  std::vector<int> rmbrCount, ombrCount, rmbrIdent, ombrIdent;
  std::vector<int> getTree;  // empty: all trees

  // Storage of the row views of betaP.
  std::vector<double*> betaRows;

  unsigned int records() const { return static_cast<unsigned int>(treeID.size()); }

  template <class T>
  static unsigned int* uview(std::vector<T>& v) {
    return v.empty() ? nullptr : reinterpret_cast<unsigned int*>(v.data()) - 1;
  }
  template <class T>
  static T* view(std::vector<T>& v) {
    return v.empty() ? nullptr : v.data() - 1;
  }

  // What entryPred lays from arguments 26 to 42.
  void apply() {
    TK_totalNodeCount = records();
    TK_tLeafCount = uview(leafCount);
    TK_seed_ = view(seed);
    VK_treeID_ = uview(treeID);
    VK_nodeID_ = uview(nodeID);
    VK_nodeSZ_ = uview(nodeSZ);
    VK_brnodeID_ = uview(brnodeID);
    VK_yBar_ = view(yBar);
    VK_yStar_ = view(yStar);
    VK_betaZ_ = view(betaZ);
    VK_betaPWidth = width;
    betaRows.assign(records() + 1, nullptr);
    VK_betaP_in = nullptr;
    if (width > 0 && betaP.size() == static_cast<std::size_t>(width) * records()) {
      for (unsigned int k = 1; k <= records(); ++k)
        betaRows[k] = betaP.data() + static_cast<std::size_t>(k - 1) * width - 1;
      VK_betaP_in = betaRows.data();
    }
    VK_rmbrTNodeCT_ = uview(rmbrCount);
    VK_ombrTNodeCT_ = uview(ombrCount);
    VK_rmbrTNodeID_ = uview(rmbrIdent);
    VK_ombrTNodeID_ = uview(ombrIdent);
    TK_getTree = uview(getTree);
    for (unsigned int k = 0; k < 46; ++k) VK_predArgLength[k] = 0;
    VK_predArgLength[26] = 1;
    VK_predArgLength[27] = leafCount.size();
    VK_predArgLength[28] = seed.size();
    VK_predArgLength[29] = treeID.size();
    VK_predArgLength[30] = nodeID.size();
    VK_predArgLength[31] = nodeSZ.size();
    VK_predArgLength[32] = brnodeID.size();
    VK_predArgLength[33] = yBar.size();
    VK_predArgLength[34] = yStar.size();
    VK_predArgLength[35] = betaZ.size();
    VK_predArgLength[36] = betaP.size();
    VK_predArgLength[37] = 1;
    VK_predArgLength[38] = rmbrCount.size();
    VK_predArgLength[39] = ombrCount.size();
    VK_predArgLength[40] = rmbrIdent.size();
    VK_predArgLength[41] = ombrIdent.size();
    VK_predArgLength[42] = getTree.size();
  }
};

// The named element of the list a call made.
inline const FakeElement& namedElement(const std::string& name) {
  FakeList* list = madeList();
  for (std::size_t k = 0; k < list->names.size(); ++k)
    if (list->names[k] == name) return list->elements[k];
  static FakeElement none;
  return none;
}

inline bool hasElement(const std::string& name) {
  FakeList* list = madeList();
  if (list == nullptr) return false;
  for (const std::string& n : list->names)
    if (n == name) return true;
  return false;
}

// The forest a grow call returned, with betaP turned from the writer's
// coefficient-major layout into the reader's record-major one.
inline SavedForest savedForestOfGrowCall() {
  SavedForest f;
  f.leafCount = namedElement("leafCount").ints;
  f.seed = namedElement("seed").ints;
  f.treeID = namedElement("treeID").ints;
  f.nodeID = namedElement("nodeID").ints;
  f.nodeSZ = namedElement("nodeSZ").ints;
  f.brnodeID = namedElement("brnodeID").ints;
  f.yBar = namedElement("yBar").reals;
  f.yStar = namedElement("yStar").reals;
  f.betaZ = namedElement("betaZ").reals;
  const std::vector<double>& byCoefficient = namedElement("betaP").reals;
  const std::size_t N = f.treeID.size();
  f.width = N == 0 ? 0 : static_cast<unsigned int>(byCoefficient.size() / N);
  f.betaP.assign(byCoefficient.size(), 0.0);
  for (std::size_t j = 0; j < f.width; ++j)
    for (std::size_t k = 0; k < N; ++k) f.betaP[k * f.width + j] = byCoefficient[j * N + k];
  f.rmbrCount = namedElement("rmbrCount").ints;
  f.ombrCount = namedElement("ombrCount").ints;
  f.rmbrIdent = namedElement("rmbrIdent").ints;
  f.ombrIdent = namedElement("ombrIdent").ints;
  return f;
}

constexpr double kSplitPoint = 4.0;

// Two hand-written trees over the covariates (x1, x2), design level 1 (the
// covariates themselves, p = 2):
//   tree 1: CART split x1 <= 4; left a mean leaf (5), right a lasso leaf
//           1 + 2 x1 + 3 x2.
//   tree 2: lasso split x1 + x2 <= 10; mean leaves 100 and 200.
inline SavedForest twoTreeHandForest() {
  const double NA = naReal();
  SavedForest f;
  f.leafCount = {2, 2};
  f.seed = {-1, -2};
  f.treeID = {1, 1, 1, 2, 2, 2};
  f.nodeID = {1, 1, 2, 1, 1, 2};
  f.nodeSZ = {6, 3, 3, 6, 2, 4};
  f.brnodeID = {3, 0, 0, 3, 0, 0};
  f.yBar = {20, 5, NA, NA, 100, 200};
  f.yStar = {NA, NA, NA, 10, NA, NA};
  f.betaZ = {-kSplitPoint, -kSplitPoint, 1, 0, 0, 0};
  f.width = 2;
  f.betaP = {1, 0, 1, 0, 2, 3, 1, 1, 1, 1, 1, 1};
  f.rmbrCount = {3, 3, 2, 4};
  f.ombrCount = {0, 0, 0, 0};
  f.rmbrIdent = {1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6};
  f.ombrIdent = {0, 0, 0, 0};  // no out-of-bag case: one unused entry per leaf
  return f;
}

