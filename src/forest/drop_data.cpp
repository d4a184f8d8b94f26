#include "forest/drop_data.h"

#include "forest/case_walk.h"

#include <cmath>
#include <cstdint>

#include "frame/defined_outputs.h"
#include "frame/option_bits.h"
#include "frame/run_state.h"
#include "lasso/node_basis.h"
#include "runtime/host.h"
#include "runtime/indexed_arrays.h"
#include "split/augmentation.h"
#include "tree/factor_levels.h"
#include "tree/node.h"
#include "tree/split_info.h"
#include "tree/terminal.h"

namespace {

// Row-major copy of the base covariates of the new cases, for trees walked
// case by case; none when it would be too large to be worth the memory.
double* g_rows = nullptr;
std::uint64_t g_rowsLength = 0;
unsigned int g_rowWidth = 0;
unsigned int g_rowCount = 0;  // the test cases the copy was made for
constexpr std::uint64_t kMaxRowEntries = 1ULL << 26;

// Everything one walk shares: the design, the output and the work vectors.
struct DropWalk {
  unsigned int tree;
  const AugmentationObjCommon* common;
  double* const* X;        // test columns 1..p
  double* yHat;            // 1..m
  unsigned int* spill;     // 1..(cases of the root): right-going cases while partitioning
  unsigned int* active;    // 1..K: features with a nonzero CART coefficient
};

[[noreturn]] void dropError(const char* format, unsigned int tree, unsigned int nodeID) {
  printR("\nVOSKAR:  *** ERROR *** ");
  printR(format, tree, nodeID);
  exit2R();
}

// beta[1] + sum_{j <= count} beta[j + 1] X_j[i] over the terms whose
// coefficient is not exactly zero: a missing or infinite value of a
// feature the score does not use leaves the score alone (0 * NaN would
// make every score NaN and send the case left at every split), as the
// lasso's own prediction skips such terms.  Features without a test
// column carry no weight.
double plainScore(const DropWalk& w, const double* beta, unsigned int count, unsigned int i) {
  double s = beta[1];
  for (unsigned int j = 1; j <= count; ++j) {
    const double* column = w.X[j];
    if (column != nullptr && beta[j + 1] != 0.0) s += beta[j + 1] * column[i];
  }
  return s;
}

double centeredScore(const double* beta, unsigned int p, const double* center, unsigned int i) {
  double s = beta[1];
  for (unsigned int j = 1; j <= p; ++j) {
    if (!(std::fabs(beta[j + 1]) > 0.0)) continue;
    s += beta[j + 1] * evaluateNodeBasisTerm(VK_fbasisSource, center, i, j);
  }
  return s;
}

// The node center of centered prediction, or none.
double* nodeCenter(const DropWalk& w, const NodeDerived* node) {
  if (!(VK_optLocal & OPTL_CENTER) || node->hcut == 0) return nullptr;
  if (node->split == nullptr && (VK_optLocal & OPTL_RESTRICT)) return nullptr;
  if (VK_fbasisSource == nullptr || node->rmbrSize == 0 || node->rmbrIndex == nullptr)
    dropError("\nVOSKAR: Missing centered prediction inputs for tree %u, node %u.", w.tree,
              node->nodeID);
  double* z = dvector(1, VK_basisSourceSize);
  if (!computeNodeCenter(node->rmbrSize, node->rmbrIndex, VK_weight, z)) {
    free_dvector(z, 1, VK_basisSourceSize);
    dropError("\nVOSKAR: Unable to reconstruct center for tree %u, node %u.", w.tree, node->nodeID);
  }
  return z;
}

void releaseCenter(double* z) {
  if (z != nullptr) free_dvector(z, 1, VK_basisSourceSize);
}

// Splits the node's cases, in list order, into the two daughters' lists
// without copying: the left cases are packed to the front of the node's
// own list and the right cases after them.
template <class Score>
void partition(DropWalk& w, NodeDerived* node, double threshold, Score score) {
  unsigned int* cases = node->testIndex;
  const unsigned int count = node->testSize;
  unsigned int left = 0, right = 0;
  // Both places are written and only one count advances: the direction of
  // a case is data, not a branch.  cases[left + 1] is never ahead of the
  // entry being read.
  for (unsigned int k = 1; k <= count; ++k) {
    const unsigned int i = cases[k];
    const unsigned int goesRight = threshold < score(i) ? 1u : 0u;
    w.spill[right + 1] = i;
    cases[left + 1] = i;
    right += goesRight;
    left += 1u - goesRight;
  }
  for (unsigned int k = 1; k <= right; ++k) cases[left + k] = w.spill[k];
  node->left->testIndex = cases;
  node->left->testSize = left;
  node->right->testIndex = cases + left;
  node->right->testSize = right;
}

void routeCart(DropWalk& w, NodeDerived* node) {
  const SplitInfoDerived* split = node->split;
  const double* beta = split->beta;
  const unsigned int K = node->permissibleCount < w.common->featureCount ? node->permissibleCount
                                                                         : w.common->featureCount;
  unsigned int activeCount = 0;
  for (unsigned int j = 1; j <= K; ++j)
    if (beta[j + 1] != 0.0 && w.X[j] != nullptr) w.active[++activeCount] = j;
  // The score runs over the terms of nonzero coefficient only (plainScore),
  // in feature order: usually one.
  if (activeCount == 1) {
    const unsigned int v = w.active[1];
    const double* column = w.X[v];
    const double b0 = beta[1], b1 = beta[v + 1];
    partition(w, node, split->threshold, [&](unsigned int i) { return b0 + b1 * column[i]; });
    return;
  }
  partition(w, node, split->threshold, [&](unsigned int i) {
    double s = beta[1];
    for (unsigned int a = 1; a <= activeCount; ++a) s += beta[w.active[a] + 1] * w.X[w.active[a]][i];
    return s;
  });
}

// A factor split sends a case left when its level is in the split's set; a
// missing or unknown level is in no set and goes right.
void routeFactor(DropWalk& w, NodeDerived* node) {
  const SplitInfoDerived* split = node->split;
  const unsigned int v = split->splitCovariate;
  const double* column = w.X != nullptr && v >= 1 && v <= w.common->featureCount ? w.X[v] : nullptr;
  partition(w, node, 0.0, [&](unsigned int i) {
    return column != nullptr && factorGoesLeft(split, column[i]) ? 0.0 : 1.0;
  });
}

void predictLeaf(DropWalk& w, NodeDerived* node, const double* z) {
  const unsigned int* cases = node->testIndex;
  const unsigned int count = node->testSize;
  double* yHat = w.yHat;
  if (node->hcut == 0) {
    const double yBar = node->yBar;
    for (unsigned int k = 1; k <= count; ++k) yHat[cases[k]] = yBar;
  } else if (VK_optLocal & OPTL_RESTRICT) {
    const TerminalDerived* terminal = node->terminal;
    if (terminal == nullptr || terminal->rmbrCount == 0 || terminal->rmbrIdent == nullptr ||
        VK_fbasisSource == nullptr || w.common->response == nullptr)
      dropError("\nVOSKAR: Missing restricted prediction inputs for tree %u, node %u.", w.tree,
                node->nodeID);
    const unsigned int S = VK_basisSourceSize;
    double* center = dvector(1, S);
    double* work = dvector(1, S);
    NodeSupport* support = makeNodeSupport(S);
    if (!computeNodeCenterAndSupport(terminal->rmbrCount, terminal->rmbrIdent, VK_weight,
                                     w.common->response, center, support)) {
      freeNodeSupport(support);
      free_dvector(work, 1, S);
      free_dvector(center, 1, S);
      dropError("\nVOSKAR: Unable to reconstruct support for tree %u, node %u.", w.tree, node->nodeID);
    }
    for (unsigned int k = 1; k <= count; ++k) {
      const unsigned int i = cases[k];
      yHat[i] = evaluateRestrictedNodePrediction(VK_fbasisSource, center, support, node->beta, i, work);
    }
    freeNodeSupport(support);
    free_dvector(work, 1, S);
    free_dvector(center, 1, S);
  } else {
    const unsigned int p = w.common->featureCount;
    for (unsigned int k = 1; k <= count; ++k) {
      const unsigned int i = cases[k];
      yHat[i] = z != nullptr ? centeredScore(node->beta, p, z, i) : plainScore(w, node->beta, p, i);
    }
  }

  TerminalDerived* terminal = node->terminal;
  if (terminal == nullptr) return;
  if (terminal->tmbrCount > 0 && terminal->tmbrIdent != nullptr)
    free_uivector(terminal->tmbrIdent, 1, terminal->tmbrCount);
  terminal->tmbrIdent = nullptr;
  terminal->tmbrCount = count;
  if (count > 0) {
    terminal->tmbrIdent = uivector(1, count);
    for (unsigned int k = 1; k <= count; ++k) terminal->tmbrIdent[k] = cases[k];
  }
}

void dropNode(DropWalk& w, NodeDerived* node) {
  while (true) {
    double* z = nodeCenter(w, node);
    if (node->split == nullptr) {
      predictLeaf(w, node, z);
      releaseCenter(z);
      node->testIndex = nullptr;
      return;
    }
    if (node->hcut == 0 && node->split->mwcpCount > 0) {
      routeFactor(w, node);
    } else if (node->hcut == 0) {
      routeCart(w, node);
    } else {
      const double* beta = node->split->beta;
      const unsigned int p = w.common->featureCount;
      partition(w, node, node->split->threshold, [&](unsigned int i) {
        return z != nullptr ? centeredScore(beta, p, z, i) : plainScore(w, beta, p, i);
      });
    }
    releaseCenter(z);
    // The daughters' lists are views into the walk's buffer, not into this
    // node's pointer, which is let go here.
    node->testIndex = nullptr;
    NodeDerived* left = node->left;
    NodeDerived* right = node->right;
    if (left->testSize > 0) dropNode(w, left);
    left->testIndex = nullptr;
    if (right->testSize == 0) {
      right->testIndex = nullptr;
      return;
    }
    node = right;
  }
}

}  // namespace

void getTestMembershipLOT(unsigned int tree, NodeDerived* node) {
  getTestMembershipLOTInto(tree, node, VK_yHatAbsoluteTest[tree]);
}

void getTestMembershipLOTInto(unsigned int tree, NodeDerived* node, double* prediction) {
  const unsigned int count = node->testSize;
  if (count == 0) return;
  const AugmentationObjCommon* common = VK_augmObjCommon;
  if (g_rows != nullptr && g_rowCount == common->testCount &&
      dropCartTreeByCase(tree, node, prediction, g_rows, g_rowWidth))
    return;
  DropWalk w{};
  w.tree = tree;
  w.common = common;
  w.X = common->testColumns;
  w.yHat = prediction;
  // The walk reorders the cases of the lists it is given; it works on its
  // own copy so that the caller's list is left as it was.
  unsigned int* order = uivector(1, count);
  for (unsigned int k = 1; k <= count; ++k) order[k] = node->testIndex[k];
  w.spill = uivector(1, count);
  const unsigned int K = common->featureCount > 0 ? common->featureCount : 1;
  w.active = uivector(1, K);

  unsigned int* given = node->testIndex;
  node->testIndex = order;
  dropNode(w, node);
  node->testIndex = given;

  free_uivector(w.active, 1, K);
  free_uivector(w.spill, 1, count);
  free_uivector(order, 1, count);
}

void stackTestDropArrays() {
  unstackTestDropArrays();
  const AugmentationObjCommon* common = VK_augmObjCommon;
  if (common == nullptr || common->testCount == 0 || common->testColumns == nullptr) return;
  const unsigned int m = common->testCount;
  const unsigned int K = common->baseCount < common->featureCount ? common->baseCount
                                                                 : common->featureCount;
  bool complete = true;
  for (unsigned int j = 1; j <= K; ++j) complete = complete && common->testColumns[j] != nullptr;
  const std::uint64_t entries = static_cast<std::uint64_t>(m) * K;
  if (!complete || K == 0 || entries > kMaxRowEntries) return;
  g_rowCount = m;
  g_rowWidth = K;
  g_rowsLength = entries;
  g_rows = dvector(1, entries) + 1;
  for (unsigned int j = 1; j <= K; ++j) {
    const double* column = common->testColumns[j];
    for (unsigned int i = 1; i <= m; ++i) g_rows[static_cast<std::uint64_t>(i - 1) * K + (j - 1)] = column[i];
  }
}

void unstackTestDropArrays() {
  if (g_rows != nullptr) free_dvector(g_rows - 1, 1, g_rowsLength);
  g_rows = nullptr;
  g_rowsLength = 0;
  g_rowWidth = 0;
  g_rowCount = 0;
}
