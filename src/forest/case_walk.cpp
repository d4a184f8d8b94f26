#include "forest/case_walk.h"

#include <cstddef>

#include "runtime/indexed_arrays.h"
#include "split/augmentation.h"
#include "tree/node.h"
#include "tree/split_info.h"
#include "tree/terminal.h"

namespace {

struct FlatNode {
  unsigned int left;       // 0 for a leaf (the root is node 1)
  unsigned int right;
  // left and right by the outcome of the comparison; a leaf leads to itself
  // (its score is 0, never above its threshold of 0).
  unsigned int child[2];
  unsigned int activeFirst;  // range of the features with a nonzero coefficient
  unsigned int activeCount;
  double intercept;
  double slope;            // of the single active feature
  unsigned int feature;    // the single active feature, when activeCount is 1
  double threshold;
  const double* beta;      // 1..width + 1
  NodeDerived* node;
};

// What the side-by-side walk reads of a node, small enough for a tree's
// nodes to stay in the first-level cache: a CART split goes right when
// 0 < intercept + slope * x[feature].
struct LiteNode {
  double intercept;
  double slope;
  unsigned int feature;
  unsigned int child[2];
  unsigned int open;  // 1 for a split, 0 for a leaf
};

struct FlatTree {
  FlatNode* nodes = nullptr;  // 1..count
  unsigned int count = 0;
  unsigned int* active = nullptr;  // 1..activeCapacity
  unsigned int activeCapacity = 0;
  unsigned int activeUsed = 0;
  bool general = false;  // some split has other than one active feature
};

unsigned int countNodes(const NodeDerived* node) {
  unsigned int total = 0;
  while (node != nullptr) {
    ++total;
    if (node->split == nullptr) break;
    total += countNodes(node->left);
    node = node->right;
  }
  return total;
}

// Pre-order copy of the tree; false on a node that is not CART or mean.
bool compile(FlatTree& flat, NodeDerived* node, unsigned int width, unsigned int& next,
             unsigned int& index) {
  index = ++next;
  FlatNode& f = flat.nodes[index];
  f = FlatNode{};
  f.node = node;
  if (node->hcut != 0) return false;
  if (node->split == nullptr) {
    f.child[0] = f.child[1] = index;
    f.feature = 1;
    return true;
  }
  const SplitInfoDerived* split = node->split;
  // Level sets are not scores: such a tree takes the node-by-node walk.
  if (split->mwcpCount > 0) return false;
  f.beta = split->beta;
  f.threshold = split->threshold;
  f.intercept = split->beta[1];
  const unsigned int K = node->permissibleCount < width ? node->permissibleCount : width;
  f.activeFirst = flat.activeUsed + 1;
  for (unsigned int j = 1; j <= K; ++j) {
    if (split->beta[j + 1] == 0.0) continue;
    flat.active[++flat.activeUsed] = j;
    ++f.activeCount;
  }
  if (f.activeCount == 1) {
    f.feature = flat.active[f.activeFirst];
    f.slope = split->beta[f.feature + 1];
  }
  unsigned int left = 0, right = 0;
  if (!compile(flat, node->left, width, next, left)) return false;
  if (!compile(flat, node->right, width, next, right)) return false;
  flat.nodes[index].left = flat.nodes[index].child[0] = left;
  flat.nodes[index].right = flat.nodes[index].child[1] = right;
  if (flat.nodes[index].activeCount != 1 || flat.nodes[index].threshold != 0.0) flat.general = true;
  return true;
}

void releaseFlat(FlatTree& flat) {
  if (flat.nodes != nullptr)
    free_gvector(flat.nodes, 1, flat.count, sizeof(FlatNode));
  if (flat.active != nullptr) free_uivector(flat.active, 1, flat.activeCapacity);
  flat = FlatTree{};
}

}  // namespace

bool dropCartTreeByCase(unsigned int /*tree*/, NodeDerived* root, double* prediction,
                        const double* rows, unsigned int width) {
  const unsigned int count = root->testSize;
  const unsigned int* cases = root->testIndex;
  if (count == 0 || rows == nullptr || width == 0) return false;

  FlatTree flat;
  flat.count = countNodes(root);
  flat.nodes = static_cast<FlatNode*>(gvector(1, flat.count, sizeof(FlatNode)));
  flat.activeCapacity = flat.count * width;
  flat.active = uivector(1, flat.activeCapacity);
  unsigned int next = 0, rootIndex = 0;
  if (!compile(flat, root, width, next, rootIndex)) {
    releaseFlat(flat);
    return false;
  }
  const FlatNode* nodes = flat.nodes;
  const unsigned int* active = flat.active;

  unsigned int* leafOf = uivector(1, count);
  auto walkOne = [&](unsigned int k) {
    const unsigned int i = cases[k];
    const double* row = rows + static_cast<std::size_t>(i - 1) * width;
    unsigned int at = 1;
    while (nodes[at].left != 0) {
      const FlatNode& f = nodes[at];
      double s;
      // The score's terms of nonzero coefficient, in feature order, as the
      // node-by-node drop takes them.
      if (f.activeCount == 1) {
        s = f.intercept + f.slope * row[f.feature - 1];
      } else {
        s = f.intercept;
        for (unsigned int a = 0; a < f.activeCount; ++a) {
          const unsigned int j = active[f.activeFirst + a];
          s += f.beta[j + 1] * row[j - 1];
        }
      }
      at = (f.threshold < s) ? f.right : f.left;
    }
    leafOf[k] = at;
    prediction[i] = nodes[at].node->yBar;
  };
  // Groups of cases go down the tree side by side, so that their memory
  // reads overlap instead of waiting on one another.
  constexpr unsigned int G = 8;
  unsigned int k = 1;
  LiteNode* lite = nullptr;
  if (!flat.general) {
    lite = static_cast<LiteNode*>(gvector(1, flat.count, sizeof(LiteNode)));
    for (unsigned int a = 1; a <= flat.count; ++a) {
      const FlatNode& f = nodes[a];
      lite[a] = LiteNode{f.intercept, f.slope, f.feature, {f.child[0], f.child[1]}, f.left != 0 ? 1u : 0u};
    }
  }
  if (lite != nullptr) {
    for (; k + G - 1 <= count; k += G) {
      const double* row[G];
      unsigned int at[G];
      for (unsigned int q = 0; q < G; ++q) {
        row[q] = rows + static_cast<std::size_t>(cases[k + q] - 1) * width - 1;
        at[q] = 1;
      }
      while (true) {
        unsigned int open = 0;
        for (unsigned int q = 0; q < G; ++q) {
          const LiteNode& f = lite[at[q]];
          const double s = f.intercept + f.slope * row[q][f.feature];
          at[q] = f.child[0.0 < s ? 1 : 0];
          open |= lite[at[q]].open;
        }
        if (open == 0) break;
      }
      for (unsigned int q = 0; q < G; ++q) {
        leafOf[k + q] = at[q];
        prediction[cases[k + q]] = nodes[at[q]].node->yBar;
      }
    }
  }
  for (; k <= count; ++k) walkOne(k);
  if (lite != nullptr) free_gvector(lite, 1, flat.count, sizeof(LiteNode));

  // Test memberships of the leaves reached, each in list order.
  unsigned int* reached = uivector(1, flat.count);
  for (unsigned int a = 1; a <= flat.count; ++a) reached[a] = 0;
  for (unsigned int k = 1; k <= count; ++k) ++reached[leafOf[k]];
  for (unsigned int a = 1; a <= flat.count; ++a) {
    if (reached[a] == 0) continue;
    TerminalDerived* terminal = nodes[a].node->terminal;
    if (terminal == nullptr) continue;
    if (terminal->tmbrCount > 0 && terminal->tmbrIdent != nullptr)
      free_uivector(terminal->tmbrIdent, 1, terminal->tmbrCount);
    terminal->tmbrCount = reached[a];
    terminal->tmbrIdent = uivector(1, reached[a]);
    reached[a] = 0;
  }
  for (unsigned int k = 1; k <= count; ++k) {
    const unsigned int a = leafOf[k];
    TerminalDerived* terminal = nodes[a].node->terminal;
    if (terminal != nullptr) terminal->tmbrIdent[++reached[a]] = cases[k];
  }
  free_uivector(reached, 1, flat.count);
  free_uivector(leafOf, 1, count);
  releaseFlat(flat);
  return true;
}
