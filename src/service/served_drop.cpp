#include "service/served_drop.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <cmath>

#include "frame/option_bits.h"
#include "frame/run_state.h"
#include "lasso/node_basis.h"
#include "runtime/host.h"
#include "runtime/indexed_arrays.h"
#include "service/restricted_leaf.h"
#include "service/row_scores.h"
#include "service/served_steps.h"
#include "split/augmentation.h"
#include "tree/factor_levels.h"
#include "tree/node.h"
#include "tree/split_info.h"
#include "tree/terminal.h"

namespace {

// A node of the compiled tree.  The left daughter of an internal node is
// always the next node (pre-order); a leaf has no right daughter.
struct ServedNode {
  double value;        // internal: the cut point; mean leaf: its yBar
  const double* beta;  // 1..p+1, the restored node's own; none for a mean leaf
  unsigned int right;  // 0 for a leaf (the root is node 1)
  // The score's intercept and then its coefficients of features 1..fullCount,
  // these from coefficientFirst in the tree's array; nonzeroCount of them are not
  // zero, the last of those the coefficient of (0-based) feature lastNonzero.
  unsigned int coefficientFirst;
  unsigned int fullCount;
  unsigned int nonzeroCount;
  unsigned int lastNonzero;
  // Centered score (a node center) or restricted leaf (center and support),
  // both owned by the compiled tree; none for a plain score.
  double* center;
  NodeSupport* support;
  RestrictedLeaf* packed;  // the restricted leaf packed, when it can be
  // A factor split goes by the level of one covariate instead of a score.
  const unsigned int* levelSet;  // 1..levelWords, or none
  unsigned int levelWords;
  unsigned int levelFeature;
};

}  // namespace

struct ServedTree {
  unsigned int id;
  ServedNode* nodes;  // 1..nodeCount, the root first
  ServedStep* steps;  // 1..nodeCount
  unsigned int nodeCount;
  double* coefficients;  // 1..coefficientCount of coefficientCapacity
  unsigned int coefficientCount;
  unsigned int coefficientCapacity;
  // Every split a CART split walked from its step and every leaf a mean
  // leaf: the tree is walked from its steps alone.
  bool simple;
  // The same holds below the plain lasso splits at the top and the leaves
  // right below them, which take their rows together.
  bool simpleBelowTop;
};

namespace {

// The coefficients a node's score runs over: a CART score over the node's
// covariates only, a lasso score over the whole design; a mean leaf has
// none.
const double* scoreOf(const NodeDerived* node, unsigned int p, unsigned int base,
                      unsigned int& count) {
  count = 0;
  if (node->split == nullptr) {
    if (node->hcut == 0 || node->beta == nullptr) return nullptr;
    count = p;
    return node->beta;
  }
  if (node->hcut == 0) {
    const unsigned int K = node->permissibleCount < p ? node->permissibleCount : p;
    count = K < base ? K : base;
  } else {
    count = p;
  }
  return node->split->beta;
}

unsigned int countNodes(const NodeDerived* node, unsigned int& coefficients, unsigned int p,
                        unsigned int base) {
  unsigned int total = 0;
  while (node != nullptr) {
    ++total;
    unsigned int count = 0;
    scoreOf(node, p, base, count);
    if (count > 0) coefficients += count + 1;
    if (node->split == nullptr) break;
    total += countNodes(node->left, coefficients, p, base);
    node = node->right;
  }
  return total;
}

// The coefficients are copied next to each other, so that a score reads
// one short run of memory instead of the restored node's own vector.
void addCoefficients(ServedTree* tree, ServedNode& f, const double* beta, unsigned int count) {
  f.beta = beta;
  f.fullCount = count;
  // The intercept goes just before the coefficients, so that a score reads
  // one run, from its step or from its record.
  tree->coefficients[++tree->coefficientCount] = beta[1];
  f.coefficientFirst = tree->coefficientCount + 1;
  for (unsigned int j = 1; j <= count; ++j) {
    tree->coefficients[++tree->coefficientCount] = beta[j + 1];
    if (beta[j + 1] == 0.0) continue;
    ++f.nonzeroCount;
    f.lastNonzero = j - 1;
  }
}

// Pre-order copy of the subtree under `node`; returns the node's index.
[[noreturn]] void dropError(const char* format, unsigned int tree, unsigned int nodeID) {
  printR("\nVOSKAR:  *** ERROR *** ");
  printR(format, tree, nodeID);
  exit2R();
}

// The node center of centered prediction, as the drop of new cases makes
// it for a lasso split, or for a lasso leaf without restriction.
void addCenter(ServedNode& f, unsigned int tree, const NodeDerived* node) {
  if (!(VK_optLocal & OPTL_CENTER) || node->hcut == 0) return;
  if (node->split == nullptr && (VK_optLocal & OPTL_RESTRICT)) return;
  if (VK_basisSource == nullptr || node->rmbrSize == 0 || node->rmbrIndex == nullptr)
    dropError("\nVOSKAR: Missing centered prediction inputs for tree %u, node %u.", tree,
              node->nodeID);
  f.center = dvector(1, VK_basisSourceSize);
  if (!computeNodeCenter(node->rmbrSize, node->rmbrIndex, VK_weight, f.center))
    dropError("\nVOSKAR: Unable to reconstruct center for tree %u, node %u.", tree, node->nodeID);
}

// The center and support of a restricted lasso leaf, from its saved
// in-bag members.
void addSupport(ServedNode& f, unsigned int tree, const NodeDerived* node) {
  if (!(VK_optLocal & OPTL_RESTRICT) || node->split != nullptr || node->hcut == 0) return;
  const TerminalDerived* terminal = node->terminal;
  const double* response = VK_augmObjCommon != nullptr ? VK_augmObjCommon->response : nullptr;
  if (terminal == nullptr || terminal->rmbrCount == 0 || terminal->rmbrIdent == nullptr ||
      VK_basisSource == nullptr || response == nullptr)
    dropError("\nVOSKAR: Missing restricted prediction inputs for tree %u, node %u.", tree,
              node->nodeID);
  f.center = dvector(1, VK_basisSourceSize);
  f.support = makeNodeSupport(VK_basisSourceSize);
  if (!computeNodeCenterAndSupport(terminal->rmbrCount, terminal->rmbrIdent, VK_weight, response,
                                   f.center, f.support))
    dropError("\nVOSKAR: Unable to reconstruct support for tree %u, node %u.", tree, node->nodeID);
  f.packed = makeRestrictedLeaf(f.center, f.support, f.beta);
}

unsigned int compile(ServedTree* tree, const NodeDerived* node, unsigned int p, unsigned int base,
                     unsigned int& next) {
  const unsigned int index = next++;
  ServedNode f{};
  unsigned int count = 0;
  const double* beta = scoreOf(node, p, base, count);
  if (beta != nullptr) addCoefficients(tree, f, beta, count);
  if (beta != nullptr) {
    addCenter(f, tree->id, node);
    addSupport(f, tree->id, node);
  }
  if (node->split == nullptr) {
    // A lasso leaf restored without coefficients has nothing to predict.
    if (beta == nullptr) f.value = node->hcut == 0 ? node->yBar : naReal();
    tree->nodes[index] = f;
    return index;
  }
  f.value = node->split->threshold;
  if (node->split->mwcpCount > 0) {
    f.levelSet = node->split->mwcp;
    f.levelWords = node->split->mwcpCount;
    f.levelFeature = node->split->splitCovariate;
  }
  tree->nodes[index] = f;
  compile(tree, node->left, p, base, next);
  tree->nodes[index].right = compile(tree, node->right, p, base, next);
  return index;
}

// Terms with a zero coefficient are skipped, as the drop skips them.
double centeredScore(const ServedNode& f, unsigned int p, double* const* basis, unsigned int i) {
  double s = f.beta[1];
  for (unsigned int j = 1; j <= p; ++j) {
    if (!(std::fabs(f.beta[j + 1]) > 0.0)) continue;
    s += f.beta[j + 1] * evaluateNodeBasisTerm(basis, f.center, i, j);
  }
  return s;
}

// Whether a row goes left at a factor split: its level is in the set.
inline bool levelGoesLeft(const ServedNode& f, const double* row, unsigned int p) {
  return f.levelFeature >= 1 && f.levelFeature <= p &&
         splitOnFactor(row[f.levelFeature - 1], f.levelSet, f.levelWords) == 1;
}

// The score of node f over the features it runs over, skipping the terms
// of zero coefficient (a row with a value that is not finite, and leaves).
inline double score(const ServedTree* tree, const ServedNode& f, const double* row) {
  const double* c = tree->coefficients + f.coefficientFirst;
  return nonzeroTermScore(c[-1], c, row, f.fullCount);
}

inline bool isScoreStep(const ServedStep& step) {
  return step.right != 0 && step.feature >= kScoreStep && step.feature < kMeanLeafStep;
}

// A CART split or a mean leaf.
inline bool simpleStep(const ServedStep& step) {
  return step.right != 0 ? step.feature < kScoreStep : step.feature == kMeanLeafStep;
}

inline bool packedLeaf(const ServedNode& f) {
  return f.right == 0 && f.beta != nullptr && f.support != nullptr && f.packed != nullptr;
}

// Whether every node below the plain lasso splits at the top of the tree,
// other than the packed leaves right below them, is a CART split or a mean
// leaf.
bool simpleBelowTopSplits(const ServedTree* tree) {
  std::vector<unsigned int> pending{1};
  std::vector<bool> below(tree->nodeCount + 1, false);
  while (!pending.empty()) {
    const unsigned int at = pending.back();
    pending.pop_back();
    const ServedStep& step = tree->steps[at];
    if (!below[at] && isScoreStep(step)) {
      pending.push_back(at + 1);
      pending.push_back(step.right);
      continue;
    }
    if (!below[at] && packedLeaf(tree->nodes[at])) continue;
    if (!simpleStep(step)) return false;
    if (step.right == 0) continue;
    below[at + 1] = below[step.right] = true;
    pending.push_back(at + 1);
    pending.push_back(step.right);
  }
  return true;
}

}  // namespace

ServedTree* makeServedTree(unsigned int id, NodeDerived* root, unsigned int featureCount,
                           unsigned int baseCount) {
  auto* tree = static_cast<ServedTree*>(gblock(sizeof(ServedTree)));
  tree->id = id;
  unsigned int coefficients = 0;
  tree->nodeCount = countNodes(root, coefficients, featureCount, baseCount);
  tree->nodes = static_cast<ServedNode*>(gvector(1, tree->nodeCount, sizeof(ServedNode)));
  tree->coefficientCount = 0;
  tree->coefficientCapacity = coefficients;
  tree->coefficients = coefficients > 0 ? dvector(1, coefficients) : nullptr;
  unsigned int next = 1;
  compile(tree, root, featureCount, baseCount, next);
  tree->steps = static_cast<ServedStep*>(gvector(1, tree->nodeCount, sizeof(ServedStep)));
  for (unsigned int k = 1; k <= tree->nodeCount; ++k) {
    const ServedNode& f = tree->nodes[k];
    ServedStep step{0.0, kNoSimpleStep, f.right};
    const bool plain = f.center == nullptr && f.support == nullptr;
    // A factor split's one term carries no score; it takes the full record,
    // as does any other one-term score.
    if (plain && f.right != 0 && f.nonzeroCount == 1 && f.levelSet == nullptr &&
        tree->coefficients[f.coefficientFirst + f.lastNonzero] == 1.0 && f.value == 0.0) {
      step.cut = -tree->coefficients[f.coefficientFirst - 1];
      step.feature = f.lastNonzero;
    }
    // A plain score over every feature: the step holds the cut point and
    // where the intercept and coefficients lie, so the walk reads no record.
    if (plain && f.right != 0 && step.feature == kNoSimpleStep && f.levelSet == nullptr &&
        f.beta != nullptr && f.fullCount == featureCount && featureCount > 0 &&
        f.coefficientFirst - 1 < kMeanLeafStep - kScoreStep) {
      step.cut = f.value;
      step.feature = kScoreStep | (f.coefficientFirst - 1);
    }
    if (f.right == 0 && f.beta == nullptr) {
      step.cut = f.value;
      step.feature = kMeanLeafStep;
    }
    tree->steps[k] = step;
  }
  tree->simple = true;
  for (unsigned int k = 1; k <= tree->nodeCount; ++k)
    if (!simpleStep(tree->steps[k])) tree->simple = false;
  tree->simpleBelowTop = simpleBelowTopSplits(tree);
  return tree;
}

void freeServedTree(ServedTree* tree) {
  if (tree == nullptr) return;
  for (unsigned int k = 1; k <= tree->nodeCount; ++k) {
    ServedNode& f = tree->nodes[k];
    if (f.support != nullptr) freeNodeSupport(f.support);
    freeRestrictedLeaf(f.packed);
    if (f.center != nullptr) free_dvector(f.center, 1, VK_basisSourceSize);
  }
  if (tree->coefficients != nullptr) free_dvector(tree->coefficients, 1, tree->coefficientCapacity);
  free_gvector(tree->steps, 1, tree->nodeCount, sizeof(ServedStep));
  free_gvector(tree->nodes, 1, tree->nodeCount, sizeof(ServedNode));
  free_gblock(tree);
}

// Streaming in a tree's steps pays once a batch's walks would read a fair
// share of its lines anyway: measured, from about 128 m >= nodes on (ten
// rows of a tree of a thousand nodes); a row or two reads only a few lines.
constexpr std::uint64_t kRowsTouchingLines = 128;

namespace {

// The node after `at` for row k, from the node's full record: factor
// splits, centered scores, and scores its step does not hold.
unsigned int fullStep(const ServedTree* tree, const ServedRows& rows, unsigned int at,
                      unsigned int k, const double* row) {
  const ServedNode& f = tree->nodes[at];
  if (f.levelSet != nullptr) return levelGoesLeft(f, row, rows.p) ? at + 1 : f.right;
  const double s = f.center != nullptr ? centeredScore(f, rows.p, rows.basis, rows.first + k - 1)
                                       : score(tree, f, row);
  // Left when the score is at most the cut point, so NaN goes left.
  return f.value < s ? f.right : at + 1;
}

// The prediction of leaf `at` for row k.
double leafPrediction(const ServedTree* tree, const ServedRows& rows, unsigned int at,
                      unsigned int k, const double* row, double*& work) {
  if (tree->steps[at].feature == kMeanLeafStep) return tree->steps[at].cut;
  const ServedNode& leaf = tree->nodes[at];
  const unsigned int i = rows.first + k - 1;
  if (leaf.beta == nullptr) return leaf.value;
  if (leaf.support != nullptr) {
    if (work == nullptr) work = dvector(1, VK_basisSourceSize);
    if (leaf.packed != nullptr) return evaluateRestrictedLeaf(*leaf.packed, rows.basis, i, work);
    return evaluateRestrictedNodePrediction(rows.basis, leaf.center, leaf.support, leaf.beta, i,
                                            work);
  }
  if (leaf.center != nullptr) return centeredScore(leaf, rows.p, rows.basis, i);
  return score(tree, leaf, row);
}

// Whether the rows that reach leaf `at` are predicted where they stand:
// mean leaves and packed restricted leaves.
inline bool leafTakesRows(const ServedTree* tree, const ServedRows& rows, unsigned int at) {
  const ServedStep& step = tree->steps[at];
  if (step.right != 0) return false;
  if (step.feature == kMeanLeafStep) return true;
  return packedLeaf(tree->nodes[at]) && rows.basis != nullptr;
}

// sum[row] += the prediction of leaf `at` for the rows of the range.
void addLeafRows(const ServedTree* tree, const ServedRows& rows, unsigned int at,
                 const ServedWalkRoom::Range& range, ServedWalkRoom& room, double* sum) {
  const unsigned int* listed = room.rows.data() + range.begin;
  const unsigned int count = range.end - range.begin;
  const ServedStep& step = tree->steps[at];
  if (step.feature == kMeanLeafStep) {
    for (unsigned int q = 0; q < count; ++q) sum[listed[q]] += step.cut;
    return;
  }
  const RestrictedLeaf& leaf = *tree->nodes[at].packed;
  room.leafWork.resize(8 * static_cast<std::size_t>(leaf.sourceCount));
  double* out = room.scores.data() + range.begin;
  const LeafSources sources{rows.basis, rows.first - 1,
                            rows.sourcesInValues ? rows.values : nullptr, rows.p};
  evaluateRestrictedLeafRows(leaf, sources, listed, count, room.leafWork.data(), out);
  for (unsigned int q = 0; q < count; ++q) sum[listed[q]] += out[q];
}

// The plain lasso splits at the top of a tree see most of the batch's
// rows: they are taken node by node for all their rows at once, as are
// the mean and packed restricted leaves right below them, and the other
// walks go on from the first node below them that is none of these.  A
// row with a value that is not finite is scored without the terms of zero
// coefficient, and NaN goes left, as in the walk.
WalkStarts takeTopScoreSplits(const ServedTree* tree, const ServedRows& rows,
                              ServedWalkRoom& room, double* sum) {
  const unsigned int m = rows.m;
  if (room.laidValues != rows.values || room.laidRows != m || room.laidWidth != rows.p) {
    room.rows.resize(m);
    room.values.resize(m);
    room.scores.resize(m);
    room.startRow.resize(m);
    room.startNode.resize(m);
    for (unsigned int q = 0; q < m; ++q) {
      room.rows[q] = q + 1;
      room.values[q] = rows.values + static_cast<std::size_t>(q) * rows.p;
    }
    room.laidValues = rows.values;
    room.laidRows = m;
    room.laidWidth = rows.p;
  }
  room.pending.clear();
  room.pending.push_back({1, 0, m});
  unsigned int starts = 0;
  while (!room.pending.empty()) {
    const ServedWalkRoom::Range range = room.pending.back();
    room.pending.pop_back();
    const ServedStep& step = tree->steps[range.node];
    if (leafTakesRows(tree, rows, range.node)) {
      addLeafRows(tree, rows, range.node, range, room, sum);
      continue;
    }
    if (!isScoreStep(step)) {
      for (unsigned int q = range.begin; q < range.end; ++q, ++starts) {
        room.startRow[starts] = room.rows[q];
        room.startNode[starts] = range.node;
      }
      continue;
    }
    const double* c = tree->coefficients + (step.feature - kScoreStep);
    scoreRowsAtNode(c, room.values.data() + range.begin, range.end - range.begin, rows.p,
                    room.scores.data() + range.begin);
    if (rows.anySlow) {
      for (unsigned int q = range.begin; q < range.end; ++q)
        if (rows.slow[room.rows[q]] != 0)
          room.scores[q] = nonzeroTermScore(c[0], c + 1, room.values[q], rows.p);
    }
    // The rows going left are moved to the front of the range.  Every row
    // is swapped with the first row going right so far (or itself), and the
    // front grows only for a row going left: no branch on the direction,
    // which is a coin toss to the branch predictor.
    unsigned int* listed = room.rows.data();
    const double** values = room.values.data();
    const double* score = room.scores.data();
    unsigned int middle = range.begin;
    for (unsigned int q = range.begin; q < range.end; ++q) {
      const bool left = !(step.cut < score[q]);
      std::swap(listed[q], listed[middle]);
      std::swap(values[q], values[middle]);
      middle += left ? 1u : 0u;
    }
    if (range.end > middle) room.pending.push_back({step.right, middle, range.end});
    if (middle > range.begin) room.pending.push_back({range.node + 1, range.begin, middle});
  }
  return WalkStarts{room.startRow.data(), room.startNode.data(), starts};
}

}  // namespace

// A row's prediction is added when its walk ends; each row gets one
// addition per tree, so the order of the sums is that of the trees.
void addServedTreePredictions(const ServedTree* tree, const ServedRows& rows, double* sum,
                              ServedWalkRoom& room) {
  const ServedStep* steps = tree->steps;
  // A few rows touch only a few of the tree's lines; streaming in all of
  // them would cost more than the walks save.
  const bool streamIn = static_cast<std::uint64_t>(rows.m) * kRowsTouchingLines >= tree->nodeCount;
  if (streamIn) prefetchSteps(steps, tree->nodeCount);
  // A CART step compares the one covariate its split uses, so a value that
  // is not finite elsewhere in the row does not concern it.
  if (tree->simple) {
    addSimpleTreePredictions(steps, rows, sum);
    return;
  }
  // The scores' coefficients lie in one run of their own.  The lasso splits
  // at the top read theirs for all their rows at once, so there the run is
  // not streamed in.
  if (streamIn && tree->coefficients != nullptr && !isScoreStep(steps[1]))
    prefetchLines(tree->coefficients + 1, sizeof(double) * tree->coefficientCount);
  double* work = nullptr;  // 1..S, for restricted leaves
  WalkLanes lanes;
  if (isScoreStep(steps[1])) {
    const WalkStarts starts = takeTopScoreSplits(tree, rows, room, sum);
    if (tree->simpleBelowTop && rows.basis != nullptr) {
      addSimpleTreePredictions(steps, rows, sum, starts);
      return;
    }
    startLanes(lanes, rows, starts);
  } else {
    startLanes(lanes, rows);
  }
  while (lanes.walking > 0) {
    for (unsigned int l = 0; l < kLanes; ++l) {
      const unsigned int k = lanes.row[l];
      if (k == 0) continue;
      const ServedStep& step = steps[lanes.at[l]];
      if (step.right != 0) {
        if (step.feature < kScoreStep) {
          lanes.at[l] = cartStep(step, lanes.at[l], lanes.values[l]);
        } else if (step.feature >= kMeanLeafStep) {
          lanes.at[l] = fullStep(tree, rows, lanes.at[l], k, lanes.values[l]);
        } else {
          // Left when the score is at most the cut point, so NaN goes left.
          const double* c = tree->coefficients + (step.feature - kScoreStep);
          const double s = rows.slow[k] != 0
                               ? nonzeroTermScore(c[0], c + 1, lanes.values[l], rows.p)
                               : orderedScore(c[0], c + 1, lanes.values[l], rows.p);
          lanes.at[l] = step.cut < s ? step.right : lanes.at[l] + 1;
        }
        continue;
      }
      sum[k] += leafPrediction(tree, rows, lanes.at[l], k, lanes.values[l], work);
      takeNextRow(lanes, l, rows);
    }
  }
  if (work != nullptr) free_dvector(work, 1, VK_basisSourceSize);
}
