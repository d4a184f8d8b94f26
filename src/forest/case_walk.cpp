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
  unsigned int activeFirst;  // range of the features with a nonzero coefficient
  unsigned int activeCount;
  double intercept;
  double slope;            // of the single active feature
  unsigned int feature;    // the single active feature, when activeCount is 1
  double threshold;
  const double* beta;      // 1..width + 1
  NodeDerived* node;
};

struct FlatTree {
  FlatNode* nodes = nullptr;  // 1..count
  unsigned int count = 0;
  unsigned int* active = nullptr;  // 1..activeCapacity
  unsigned int activeCapacity = 0;
  unsigned int activeUsed = 0;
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
  if (node->split == nullptr) return true;
  const SplitInfoDerived* split = node->split;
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
  flat.nodes[index].left = left;
  flat.nodes[index].right = right;
  return true;
}

// The plain score over the node's first K features, term by term.
double fullScore(const FlatNode& f, const double* row, unsigned int width) {
  const unsigned int K = f.node->permissibleCount < width ? f.node->permissibleCount : width;
  double s = f.beta[1];
  for (unsigned int j = 1; j <= K; ++j) s += f.beta[j + 1] * row[j - 1];
  return s;
}

void releaseFlat(FlatTree& flat) {
  if (flat.nodes != nullptr)
    free_gvector(flat.nodes, 1, flat.count, sizeof(FlatNode));
  if (flat.active != nullptr) free_uivector(flat.active, 1, flat.activeCapacity);
  flat = FlatTree{};
}

}  // namespace

bool dropCartTreeByCase(unsigned int /*tree*/, NodeDerived* root, double* prediction,
                        const double* rows, unsigned int width, const char* nonFinite) {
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
  for (unsigned int k = 1; k <= count; ++k) {
    const unsigned int i = cases[k];
    const double* row = rows + static_cast<std::size_t>(i - 1) * width;
    const bool slow = nonFinite[i] != 0;
    unsigned int at = 1;
    while (nodes[at].left != 0) {
      const FlatNode& f = nodes[at];
      double s;
      if (slow) {
        s = fullScore(f, row, width);
      } else if (f.activeCount == 1) {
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
  }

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
