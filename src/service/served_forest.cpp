#include "service/served_forest.h"

#include <cmath>
#include <cstdint>

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "data/data_views.h"
#include "data/factor_arrays.h"
#include "data/incoming_arrays.h"
#include "data/predefined_arrays.h"
#include "data/time_subject_arrays.h"
#include "forest/forest_arrays.h"
#include "forest/restore_tree.h"
#include "forest/restore_work.h"
#include "frame/defined_outputs.h"
#include "frame/option_bits.h"
#include "frame/run_state.h"
#include "grow/bootstrap.h"
#include "grow/forest_counters.h"
#include "grow/forest_locks.h"
#include "grow/forest_data_layer.h"
#include "grow/function_bindings.h"
#include "grow/tree_start.h"
#include "lasso/node_basis.h"
#include "runtime/host.h"
#include "runtime/indexed_arrays.h"
#include "runtime/parallel_for.h"
#include "runtime/standing_team.h"
#include "runtime/random_streams.h"
#include "runtime/release_on_abort.h"
#include "runtime/stream_seeding.h"
#include "service/served_drop.h"
#include "service/served_steps.h"
#include "split/augmentation.h"
#include "tree/leaf_list.h"
#include "tree/node.h"
#include "tree/terminal.h"
#include "tree/tree.h"

namespace {

// Pointer kinds of the per-tree case vectors and slot vectors.
constexpr unsigned int KIND_REAL = 2;
constexpr unsigned int KIND_SERVED = 0;  // opaque records
constexpr unsigned int KIND_SAMPLE = 1;


bool augmentationPresent() { return VK_xSizeAugm != 0 && VK_observationInAugm != nullptr; }

// Centered and restricted prediction read the new cases' basis source
// values, which observations on the wire do not carry apart from the
// covariates: such a forest is served when its dictionary's sources are
// the covariates themselves (the design's own dictionary), and refused
// otherwise, since a batch could only end the service with the drop's
// missing-input error.
bool basisSourcesAreCovariates() {
  if (VK_basisSource == nullptr || VK_basisSourceSize != TK_xSize) return false;
  for (unsigned int s = 1; s <= TK_xSize; ++s)
    for (unsigned int i = 1; i <= TK_observationSize; ++i)
      if (!(VK_basisSource[s][i] == TK_observationIn[s][i])) return false;
  return true;
}

bool forestCanBeServed() {
  if (!(VK_optLocal & OPTL_BASIS) || basisSourcesAreCovariates()) return true;
  printR("\nVOSKAR:  *** ERROR *** ");
  printR("\nVOSKAR: The real-time service cannot serve centered or restricted lasso prediction "
         "with basis variables other than the covariates: observations carry no other values.");
  return false;
}

ServedForest* g_restoring = nullptr;  // the forest acquireTreeRT restores into

void resetCounters() {
  for (unsigned int t = 1; t <= TK_ntree; ++t) TK_serialTreeIndex[t] = 0;
  TK_serialTreeID = 0;
  TK_ensembleUpdateCount = 0;
  TK_serialBlockID = 0;
  TK_perfBlockCount = TK_ntree / TK_perfBlock;
}

// Chain A of every tree from its saved seed, so that it draws again the
// sample it was grown on; chain B from the run seed.
void seedStreams(int seed) {
  VK_threadV = 1;
  bindRandomChainsAB();
  stackRandom(TK_ntree, TK_ntree, 0, 0);
  seedForestStreamsForRestore(seed, TK_ntree, TK_seed_);
}

// Each tree's own case vectors, the nodes, the terminals and the leaf list.
void releaseTree(unsigned int t, unsigned int n) {
  if (TK_root[t] != nullptr) {
    freeTree(t, TK_root[t]);
    TK_root[t] = nullptr;
  }
  unstackTreeLeaves(t, n);
  unstackTreeCaseVectors(t, n);
}

// The training prediction vector the daughters were handed while the tree
// was rebuilt is released after it; no node keeps a view of it.
void clearTrainingPredictions(NodeDerived* node) {
  while (node != nullptr) {
    node->yHatTree = nullptr;
    if (node->split == nullptr || node->left == nullptr) return;
    clearTrainingPredictions(node->left);
    node = node->right;
  }
}

void releaseTrees() {
  const unsigned int n = VK_augmObjCommon->observationCount;
  for (unsigned int k = 1; k <= TK_getTreeCount; ++k) releaseTree(TK_getTreeIndex[k], n);
}

// One tree on the batch: every row goes from the root to its leaf, and the
// leaf's prediction is added to the sums of the thread working the tree.
// Each thread adds the trees it takes into its own sums, so no case needs
// a lock; as with the ensemble locks of the forest driver, only the order
// of the floating-point additions depends on the threads.
void predictTreeRT(const ServedForest* forest, unsigned int tree, const ServedRows& rows,
                   double* sum, ServedWalkRoom& room) {
  addServedTreePredictions(forest->trees[tree], rows, sum, room);
}

// Row-tree walks below which another thread of the batch team costs more
// to wake than it saves: a batch of a few rows is predicted by few threads.
constexpr std::uint64_t kWalksPerThread = 64;

int batchTeamSize(int threads, unsigned int rows, unsigned int trees) {
  const std::uint64_t walks = static_cast<std::uint64_t>(rows) * trees;
  const std::uint64_t wanted = (walks + kWalksPerThread - 1) / kWalksPerThread;
  const std::uint64_t most = std::min<std::uint64_t>(threads > 0 ? threads : 1, trees > 0 ? trees : 1);
  return static_cast<int>(std::max<std::uint64_t>(1, std::min(wanted, most)));
}

// Rows per pass over the trees: the row-major copy of a pass stays within
// a few tens of megabytes however wide the design.
constexpr std::uint64_t kRowValuesPerPass = 1ULL << 22;

// Feature j of rows 1..count into the row-major block of `width` values a
// row, from column[1..count] (none: 0, which adds nothing to any score);
// slow[k] becomes 1 for a value that is not finite.
void layFeature(const double* column, unsigned int j, unsigned int count, unsigned int width,
                double* values, char* slow) {
  for (unsigned int k = 1; k <= count; ++k) {
    const double v = column != nullptr ? column[k] : 0.0;
    values[static_cast<std::size_t>(k - 1) * width + (j - 1)] = v;
    if (!std::isfinite(v)) slow[k] = 1;
  }
}

bool anyFlagged(const char* flag, unsigned int count) {
  for (unsigned int k = 1; k <= count; ++k)
    if (flag[k] != 0) return true;
  return false;
}

// The batch's test design, row-major, for rows first..first + count - 1.
void layRows(const AugmentationObjCommon* common, unsigned int first, unsigned int count,
             double* values, char* slow) {
  const unsigned int p = common->featureCount;
  for (unsigned int k = 1; k <= count; ++k) slow[k] = 0;
  for (unsigned int j = 1; j <= p; ++j) {
    const double* column = common->testColumns != nullptr ? common->testColumns[j] : nullptr;
    layFeature(column != nullptr ? column + first - 1 : nullptr, j, count, p, values, slow);
  }
}

// A batch's rows as layRows lays them, made on the server's thread.
struct LaidRows {
  std::vector<double> values;  // row-major, width values a row
  std::vector<char> slow;      // 1..m
  bool anySlow = false;
  unsigned int width = 0;
};

// The basis sources are the covariates, which are the design's first
// columns: the rows laid out for the walks then hold them too.
bool sourcesInValues(const AugmentationObjCommon* common) {
  const unsigned int S = VK_basisSourceSize;
  if (VK_fbasisSource == nullptr || common->testColumns == nullptr || S > common->featureCount)
    return false;
  for (unsigned int s = 1; s <= S; ++s)
    if (common->testColumns[s] != VK_fbasisSource[s]) return false;
  return true;
}

}  // namespace

void* layServedBatch(void* context, const BatchView& batch) {
  const auto* forest = static_cast<const ServedForest*>(context);
  const unsigned int m = batch.rows;
  const unsigned int width = forest->layWidth;
  if (!forest->layable || m == 0 || static_cast<std::uint64_t>(m) * width > kRowValuesPerPass)
    return nullptr;
  std::unique_ptr<LaidRows> laid(new LaidRows);
  laid->width = width;
  laid->values.resize(static_cast<std::size_t>(m) * width);
  laid->slow.assign(m + 1, 0);
  std::vector<double> derived(forest->derivedAugmentation ? m + 1 : 0);
  for (unsigned int j = 1; j <= width; ++j) {
    const double* column;  // 1..m
    if (j <= batch.xSize) {
      column = batch.xValues[j];
    } else if (forest->derivedAugmentation) {
      evaluateNodeBasisColumn(batch.xValues, j, m, derived.data());
      column = derived.data();
    } else {
      column = batch.augmValues[j - batch.xSize];
    }
    layFeature(column, j, m, width, laid->values.data(), laid->slow.data());
  }
  laid->anySlow = anyFlagged(laid->slow.data(), m);
  return laid.release();
}

void releaseServedBatch(void* laid) { delete static_cast<LaidRows*>(laid); }

void acquireTreeRT(unsigned int /*mode*/, unsigned int tree) {
  AugmentationObjCommon* common = VK_augmObjCommon;
  const unsigned int n = common->observationCount;
  stackTreeVectors(tree, n);
  NodeDerived* root = makeRoot(tree, n);

  const unsigned int s = sampleSizeOf(n);
  unsigned int* sample = uivector(1, s);
  if (drawSample(tree, root, sample, s, nullptr)) {
    root->rmbrIndex = sample;
    root->rmbrSize = s;
    double* yHat = dvector(1, n);
    const double na = naReal();
    for (unsigned int i = 1; i <= n; ++i) yHat[i] = na;
    VK_yHatAbsolute[tree] = yHat;
    root->yHatTree = yHat;
    root->augm = getAugmentationObjGeneric(common, tree, root);

    restoreTreeLOT(tree, root, VK_offsetTree);
    TK_nodeCount[tree] = 2 * TK_tLeafCount[tree] - 1;
    clearTrainingPredictions(root);
    VK_yHatAbsolute[tree] = nullptr;
    free_dvector(yHat, 1, n);

    // Centered prediction needs every node's in-bag cases for the life of
    // the service; the root's are the sample, kept until the end.
    if ((VK_optLocal & OPTL_CENTER) && g_restoring != nullptr) {
      rebuildInBagLists(tree, root, sample, s);
      g_restoring->samples[tree] = sample;
      g_restoring->sampleSizes[tree] = s;
      return;
    }
    root->rmbrIndex = nullptr;
    root->rmbrSize = 0;
    root->rmbrCapacity = 0;
  } else {
    TK_nodeCount[tree] = 1;
  }
  free_uivector(sample, 1, s);
}

bool restoreServedForest(unsigned int mode, int seed, ServedForest* forest) {
  *forest = ServedForest{};
  if (!forestCanBeServed()) return false;
  // Laid as the restoring modes lay it; new cases arrive batch by batch.
  if (!stackForestDataLayer(mode)) return false;
  forest->mode = mode;
  ServedParts& held = forest->held;
  held.dataLayer = true;
  const ReleaseOnAbort onAbort([forest] { releaseServedForest(forest); });
  resetCounters();
  seedStreams(seed);
  held.streams = true;
  stackLocksOpenMP(mode);
  held.locks = true;
  bindForestFunctionSlots(mode);
  VK_augmObjCommon = nullptr;
  held.augmentation = true;
  stackForestAugmentation(mode);
  held.forestReader = true;
  stackForestObjectsAuxOnlyVSK();

  forest->basisFromCovariates = (VK_optLocal & OPTL_BASIS) != 0;
  forest->derivedAugmentation = forest->basisFromCovariates && augmentationPresent() &&
                                VK_basisTermSize == TK_xSize + VK_xSizeAugm;
  forest->fieldCount =
      TK_xSize + (augmentationPresent() && !forest->derivedAugmentation ? VK_xSizeAugm : 0);
  const AugmentationObjCommon* common = VK_augmObjCommon;
  forest->layWidth = common != nullptr ? common->featureCount : 0;
  forest->layable =
      common != nullptr && forest->layWidth > 0 &&
      forest->layWidth == TK_xSize + (common->custom && augmentationPresent() ? VK_xSizeAugm : 0);
  forest->samples = pointerVector<unsigned int>(1, TK_ntree, KIND_SAMPLE);
  forest->sampleSizes = uivector(1, TK_ntree);
  for (unsigned int t = 1; t <= TK_ntree; ++t) {
    forest->samples[t] = nullptr;
    forest->sampleSizes[t] = 0;
  }
  held.samples = true;

  VK_yHatAbsolute = pointerVector<double>(1, TK_ntree, KIND_REAL);
  for (unsigned int t = 1; t <= TK_ntree; ++t) VK_yHatAbsolute[t] = nullptr;
  held.yHat = true;
  g_restoring = forest;
  held.inTreeLoop = true;
  parallelFor(TK_numThreads, TK_getTreeCount, [mode](std::size_t position, int) {
    acquireTreeRT(mode, TK_getTreeIndex[position]);
  });
  held.inTreeLoop = false;
  held.treeLoop = true;
  g_restoring = nullptr;
  VK_yHatAbsoluteTest = pointerVector<double>(1, TK_ntree, KIND_REAL);
  for (unsigned int t = 1; t <= TK_ntree; ++t) VK_yHatAbsoluteTest[t] = nullptr;
  held.yHatTest = true;

  forest->trees = pointerVector<ServedTree>(1, TK_ntree, KIND_SERVED);
  for (unsigned int t = 1; t <= TK_ntree; ++t) forest->trees[t] = nullptr;
  held.servedTrees = true;
  ServedTree** trees = forest->trees;
  const unsigned int p = VK_augmObjCommon->featureCount, base = VK_augmObjCommon->baseCount;
  held.inTreeLoop = true;
  parallelFor(TK_numThreads, TK_getTreeCount, [trees, p, base](std::size_t position, int) {
    const unsigned int t = TK_getTreeIndex[position];
    trees[t] = makeServedTree(t, TK_root[t], p, base);
  });
  held.inTreeLoop = false;
  forest->restored = true;
  return true;
}

// In the order of the parts' dependences: the compiled trees and kept
// samples point into the restored trees, whose designs are views of the
// shared augmentation object.
void releaseServedForest(ServedForest* forest) {
  ServedParts& held = forest->held;
  const unsigned int mode = forest->mode;
  const bool treesWhole = !held.inTreeLoop;
  g_restoring = nullptr;
  if (std::exchange(held.servedTrees, false)) {
    if (treesWhole)
      for (unsigned int t = 1; t <= TK_ntree; ++t) freeServedTree(forest->trees[t]);
    freePointerVector(forest->trees, 1, TK_ntree, KIND_SERVED);
    forest->trees = nullptr;
  }
  if (std::exchange(held.yHatTest, false)) {
    freePointerVector(VK_yHatAbsoluteTest, 1, TK_ntree, KIND_REAL);
    VK_yHatAbsoluteTest = nullptr;
  }
  if (std::exchange(held.yHat, false)) {
    freePointerVector(VK_yHatAbsolute, 1, TK_ntree, KIND_REAL);
    VK_yHatAbsolute = nullptr;
  }
  // A kept sample is the root's in-bag list, not the root's own.
  if (held.samples && treesWhole) {
    for (unsigned int t = 1; t <= TK_ntree; ++t) {
      if (forest->samples[t] == nullptr) continue;
      if (TK_root[t] != nullptr) {
        TK_root[t]->rmbrIndex = nullptr;
        TK_root[t]->rmbrSize = 0;
        TK_root[t]->rmbrCapacity = 0;
      }
      free_uivector(forest->samples[t], 1, forest->sampleSizes[t]);
      forest->samples[t] = nullptr;
    }
  }
  if (std::exchange(held.treeLoop, false) && treesWhole) releaseTrees();
  if (std::exchange(held.forestReader, false)) unstackForestObjectsAuxOnlyVSK();
  if (std::exchange(held.augmentation, false) && VK_augmObjCommon != nullptr) {
    freeAugmentationObjCommonGeneric(VK_augmObjCommon);
    VK_augmObjCommon = nullptr;
  }
  if (std::exchange(held.streams, false)) unstackRandom(TK_ntree, TK_ntree, 0, 0);
  if (std::exchange(held.locks, false)) unstackLocksOpenMP(mode);
  if (std::exchange(held.dataLayer, false)) unstackForestDataLayer(mode);
  if (std::exchange(held.samples, false)) {
    free_uivector(forest->sampleSizes, 1, TK_ntree);
    freePointerVector(forest->samples, 1, TK_ntree, KIND_SAMPLE);
    forest->sampleSizes = nullptr;
    forest->samples = nullptr;
  }
  forest->restored = false;
}

namespace {

// The custom columns of a batch as the dictionary's terms beyond the
// covariates, uncentered, as the host computes them for new cases.
double** deriveAugmentation(const BatchView& batch) {
  double** columns = dmatrix(1, VK_xSizeAugm, 1, batch.rows);
  for (unsigned int a = 1; a <= VK_xSizeAugm; ++a)
    evaluateNodeBasisColumn(batch.xValues, TK_xSize + a, batch.rows, columns[a]);
  return columns;
}

// The trees of one thread's block, taken one at a time from the front: by
// the thread itself, and by any thread that has finished its own block.
// Each thread keeps to the same trees from batch to batch, so they stay in
// its core's cache, while a thread held up on a busy host leaves the rest
// of its block to the others instead of holding up the batch.
struct alignas(64) TreeShare {
  std::atomic<unsigned int> next{0};
  unsigned int end = 0;
};

struct BatchWalk {
  const ServedForest* forest;
  const ServedRows* rows;
  ServedWalkRoom* rooms;  // one per thread
  TreeShare* shares;
  int team;
};

void walkTrees(void* context, int thread, int) {
  const auto* walk = static_cast<const BatchWalk*>(context);
  ServedWalkRoom& room = walk->rooms[thread];
  room.batchSums.assign(walk->rows->m + 1, 0.0);
  room.batchSums[0] = 1.0;
  double* sum = room.batchSums.data();
  for (int q = 0; q < walk->team; ++q) {
    TreeShare& share = walk->shares[(thread + q) % walk->team];
    for (unsigned int k = share.next.fetch_add(1); k < share.end; k = share.next.fetch_add(1))
      predictTreeRT(walk->forest, TK_getTreeIndex[k], *walk->rows, sum, room);
  }
}

}  // namespace

void predictServedForest(void* context, const BatchView& batch, int threads, double* prediction) {
  const auto* forest = static_cast<const ServedForest*>(context);
  const unsigned int m = batch.rows;
  if (m == 0) return;
  // A batch the server laid out needs neither its custom columns derived
  // nor its rows laid here.
  const auto* laid = static_cast<const LaidRows*>(batch.laid);
  if (laid != nullptr && laid->width != std::max(1u, VK_augmObjCommon->featureCount))
    laid = nullptr;
  if (laid == nullptr) {
    // The batch was stored by the server's thread: its lines are asked for
    // all at once, instead of one miss after another as the columns are read.
    for (unsigned int j = 1; j <= batch.xSize; ++j)
      prefetchLines(batch.xValues[j] + 1, sizeof(double) * m);
    for (unsigned int a = 1; a <= batch.augmSize; ++a)
      prefetchLines(batch.augmValues[a] + 1, sizeof(double) * m);
  }
  double** derived =
      forest->derivedAugmentation && laid == nullptr ? deriveAugmentation(batch) : nullptr;
  TK_fobservationIn = const_cast<double**>(batch.xValues);
  TK_fobservationSize = m;
  VK_fobservationInAugm =
      derived != nullptr ? derived
                         : (batch.augmSize > 0 ? const_cast<double**>(batch.augmValues) : nullptr);
  // The dictionary's sources are the covariates (checked when restoring).
  VK_fbasisSource = forest->basisFromCovariates ? TK_fobservationIn : nullptr;
  getAugmentationObjCommonGenericTest(VK_augmObjCommon, m, TK_fobservationIn,
                                      VK_fobservationInAugm, nullptr);
  const AugmentationObjCommon* common = VK_augmObjCommon;
  const unsigned int p = common->featureCount;

  const unsigned int trees = TK_getTreeCount;
  StandingTeam* standing = forest->team;
  const int team =
      batchTeamSize(standing != nullptr ? standing->threads() : threads, m, trees);
  const double count = static_cast<double>(trees);
  {
    const unsigned int width = std::max(1u, p);
    const unsigned int perPass = static_cast<unsigned int>(
        std::max<std::uint64_t>(1, std::min<std::uint64_t>(m, kRowValuesPerPass / width)));
    // Room for the rows laid here (a token one when the server laid them).
    const std::uint64_t valueCount = laid != nullptr ? 1 : static_cast<std::uint64_t>(perPass) * width;
    const unsigned int slowCount = laid != nullptr ? 1 : perPass;
    double* values = dvector(1, valueCount);
    char* slow = cvector(1, slowCount);
    std::unique_ptr<TreeShare[]> shares(new TreeShare[static_cast<std::size_t>(team)]);
    std::vector<const double*> taking;  // the sums of the threads that took part
    taking.reserve(static_cast<std::size_t>(team));
    // The walks' rooms grow to what the batches need and stay so.
    std::vector<ServedWalkRoom> ownRooms;
    ServedWalkRoom* rooms = forest->rooms;
    if (rooms == nullptr || forest->roomCount < team) {
      ownRooms.resize(static_cast<std::size_t>(team));
      rooms = ownRooms.data();
    }
    for (unsigned int first = 1; first <= m; first += perPass) {
      const unsigned int rowsNow = std::min(perPass, m - first + 1);
      bool anySlow = false;
      const double* rowValues = values + 1;
      const char* rowSlow = slow;
      if (laid != nullptr) {
        rowValues = laid->values.data();
        rowSlow = laid->slow.data();
        anySlow = laid->anySlow;
      } else {
        layRows(common, first, rowsNow, values + 1, slow);
        anySlow = anyFlagged(slow, rowsNow);
      }
      const ServedRows rows{rowValues, rowSlow, rowsNow, width,
                            VK_fbasisSource, first, anySlow, sourcesInValues(common)};
      for (int t = 0; t < team; ++t) {
        const BlockRange block = staticBlock(trees, team, t);
        shares[t].next.store(static_cast<unsigned int>(block.first));
        shares[t].end = static_cast<unsigned int>(block.first + block.count);
      }
      // A thread that finds the batch's work taken by the others before it
      // comes in adds nothing: its sums still hold an earlier batch's.
      for (int t = 0; t < team; ++t)
        if (!rooms[t].batchSums.empty()) rooms[t].batchSums[0] = 0.0;
      BatchWalk walk{forest, &rows, rooms, shares.get(), team};
      if (standing != nullptr)
        standing->run(walkTrees, &walk, team);
      else
        // One position per walker, each with its own room: positions that
        // share a thread (a forked process runs them all on one) keep
        // apart sums.
        parallelFor(team, static_cast<std::size_t>(team), [&walk](std::size_t position, int) {
          walkTrees(&walk, static_cast<int>(position) - 1, walk.team);
        });
      taking.clear();
      for (int t = 0; t < team; ++t) {
        const std::vector<double>& own = rooms[t].batchSums;
        if (!own.empty() && own[0] != 0.0) taking.push_back(own.data());
      }
      for (unsigned int k = 1; k <= rowsNow; ++k) {
        double total = 0.0;
        for (const double* own : taking) total += own[k];
        prediction[first + k - 1] = trees > 0 ? total / count : naReal();
      }
    }
    free_cvector(slow, 1, slowCount);
    free_dvector(values, 1, valueCount);
  }

  freeAugmentationObjCommonGenericTestOnly(VK_augmObjCommon);
  if (derived != nullptr) free_dmatrix(derived, 1, VK_xSizeAugm, 1, m);
  TK_fobservationIn = nullptr;
  TK_fobservationSize = 0;
  VK_fobservationInAugm = nullptr;
  VK_fbasisSource = nullptr;
}
