/*
 * Searches one factor covariate at a node for the two-way grouping of its present levels with the
 * best CART statistic. searchFactorCovariate checks the level codes, has stackFactorSplitVector
 * build the candidate sets, condenses the in-bag responses into one sum and count per level, and
 * sweeps the sets over those totals. Candidates are either enumerated from the tree's cached
 * Factor object for m levels or drawn at random from the tree's ran1B stream. The winning set is
 * offered to info before the candidate words are released.
 */
#include "split/factor_split.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "data/factor_arrays.h"
#include "data/factor_work.h"
#include "frame/run_state.h"
#include "runtime/host.h"
#include "runtime/indexed_arrays.h"
#include "runtime/random_streams.h"
#include "runtime/sampling_distributions.h"
#include "split/candidate_covariates.h"
#include "split/cart_split.h"
#include "tree/factor_levels.h"
#include "tree/node.h"
#include "tree/split_info.h"

namespace {

// A relative code is one unsigned int with a bit per present level, so enumeration stops at 32
// levels.
constexpr unsigned int kMaxEnumeratedLevels = 32;

[[noreturn]] void factorMissing(unsigned int m) {
  printR("\nMELDRA:  *** ERROR *** ");
  printR("\nMELDRA:  Factor not allocated for size:  %10d", static_cast<int>(m));
  printR("\nMELDRA:  Please Contact Technical Support.");
  exit2R();
}

// The tree's work object for m levels, made on demand.
Factor* factorFor(unsigned int tree, unsigned int m) {
  if (TK_factorList == nullptr || TK_factorList[tree] == nullptr || m > TK_maxFactorLevel)
    factorMissing(m);
  // The slot is taken by reference, so a new object stays in the tree's list and later nodes with
  // the same m reuse it.
  Factor*& slot = TK_factorList[tree][m];
  if (slot == nullptr) slot = makeFactor(m, 0);
  return slot;
}

unsigned int levelOf(const double* levels, unsigned int position) {
  return static_cast<unsigned int>(levels[position]);
}

// Every present level must be a level code of the covariate, or its bit
// would fall outside the level-set words.
void checkLevels(unsigned int covariate, unsigned int m, unsigned int r, const double* levels) {
  for (unsigned int i = 1; i <= m; ++i) {
    const double level = levels[i];
    // A NaN level fails the first comparison and is reported too.
    if (level >= 1.0 && level <= r && std::floor(level) == level) continue;
    printR("\nVOSKAR:  *** ERROR *** ");
    printR("\nVOSKAR: Factor covariate %u holds the value %g, which is not one of its level "
           "codes 1 to %u.",
           covariate, level, r);
    exit2R();
  }
}

// In-bag response sums and counts (repeats counted) of each present level,
// from the entries Phase 1 left in ascending order of the covariate.
void levelSums(const SplitVectorWork* work, unsigned int m, double* sum, unsigned int* count) {
  for (unsigned int position = 1; position <= m; ++position) {
    sum[position] = 0.0;
    count[position] = 0;
  }
  // One forward pass is enough because both lists ascend. The inner loop has no bound of its own:
  // every value in sortedX must also occur in unique.
  unsigned int position = 1;
  for (unsigned int i = 1; i <= work->present; ++i) {
    while (work->sortedX[i] > work->unique[position]) ++position;
    sum[position] += work->sortedY[i];
    ++count[position];
  }
}

// Best statistic over blocks 1..size - 1 of the level sets; the first of
// sets within 1e-9 of each other stays best.
double sweepFactorCovariate(const unsigned int* words, unsigned int wordCount, unsigned int size,
                            unsigned int m, const double* levels, const double* sum,
                            const unsigned int* count, unsigned int n, double total,
                            unsigned int* bestIndexOut) {
  double best = naReal();
  unsigned int bestIndex = 0;
  // Block size is the zero sentinel, so the loop ends before it. Blocks are 1-based: with two
  // words per set, block 3 is words[5] and words[6].
  for (unsigned int j = 1; j < size; ++j) {
    const unsigned int* set = words + static_cast<std::size_t>(j - 1) * wordCount;
    double leftSum = 0.0;
    unsigned int leftCount = 0;
    for (unsigned int position = 1; position <= m; ++position) {
      if (splitOnFactor(levels[position], set, wordCount) != 1) continue;
      leftSum += sum[position];
      leftCount += count[position];
    }
    // Only the left side is added up; the right sum is what remains of total. With level sums 2,
    // 5, 1 and a set holding the first and third level, the left sum is 3 and the right 8 - 3 = 5.
    const double statistic = cartSplitStatistic(leftSum, leftCount, total - leftSum, n);
    if (improvesBestSplit(statistic, best)) {
      best = statistic;
      bestIndex = j;
    }
  }
  *bestIndexOut = bestIndex;
  return best;
}

}  // namespace

unsigned int factorLevelCount(unsigned int covariate) {
  // The map gives the covariate's rank among the factors, which indexes the size table; 0 stands
  // for no factor, and a covariate beyond TK_xSize is treated the same way.
  const unsigned int rank =
      TK_xFactorMap != nullptr && covariate <= TK_xSize ? TK_xFactorMap[covariate] : 0;
  if (rank == 0 || TK_xFactorSize == nullptr) {
    printR("\nVOSKAR:  *** ERROR *** ");
    printR("\nVOSKAR: Covariate %u is split as a factor but has no level count.", covariate);
    exit2R();
  }
  return TK_xFactorSize[rank];
}

void createRandomBinaryPair(unsigned int tree, unsigned int m, unsigned int r, unsigned int k,
                            const double* levels, unsigned int* words, unsigned int* pool) {
  clearLevelSet(words, levelWordCount(r));
  for (unsigned int i = 1; i <= m; ++i) pool[i] = i;
  unsigned int remaining = m;
  // Draws without replacement: the last remaining entry fills the drawn slot and the pool shrinks
  // by one. Drawing slot 2 from 1, 2, 3, 4 leaves 1, 4, 3. The bits set are those of the level
  // codes, not of the positions.
  for (unsigned int j = 1; j <= k && remaining > 0; ++j) {
    unsigned int slot = 0;
    const unsigned int position = sampleUniformlyFromVector(tree, ran1B, pool, remaining, &slot);
    pool[slot] = pool[remaining];
    --remaining;
    setLevelBit(words, levelOf(levels, position));
  }
}

void getRandomPair(unsigned int tree, unsigned int m, unsigned int r, const double* levels,
                   unsigned int* words, unsigned int* pool) {
  // Unlike factorFor, this does not create a missing object; stackFactorSplitVector has called
  // factorFor for the same m beforehand.
  if (TK_factorList == nullptr || TK_factorList[tree] == nullptr || m > TK_maxFactorLevel ||
      TK_factorList[tree][m] == nullptr)
    factorMissing(m);
  const Factor* factor = TK_factorList[tree][m];
  const unsigned int half = factor->halfCount;
  double cumulative = 0.0;
  for (unsigned int k = 1; k <= half; ++k) cumulative += factorSizeCount(factor, k);
  const double u = static_cast<double>(ran1B(tree));
  // Picks the first size whose running count reaches b. If sizes 1 and 2 had counts 4 and 3, u =
  // 0.6 would give b = ceil(4.2) = 5, which passes 4 and selects size 2.
  const double b = std::ceil(u * cumulative);
  unsigned int size = half;
  double running = 0.0;
  for (unsigned int k = 1; k <= half; ++k) {
    running += factorSizeCount(factor, k);
    if (b <= running) {
      size = k;
      break;
    }
  }
  createRandomBinaryPair(tree, m, r, size, levels, words, pool);
}

void convertRelToAbsBinaryPair(unsigned int, unsigned int m, unsigned int r, unsigned int code,
                               const double* levels, unsigned int* words) {
  clearLevelSet(words, levelWordCount(r));
  // The bound of 32 keeps the shift within the width of code. Code 5 has bits 0 and 2 set, so with
  // present levels 2, 5, 9 it yields the set of 2 and 9.
  for (unsigned int i = 1; i <= m && i <= 32; ++i)
    if ((code >> (i - 1)) & 1u) setLevelBit(words, levelOf(levels, i));
}

unsigned int stackFactorSplitVector(unsigned int tree, unsigned int n, unsigned int m,
                                    unsigned int r, const double* levels,
                                    unsigned int* wordCountOut, unsigned int** wordsOut) {
  Factor* factor = factorFor(tree, m);
  const unsigned int w = levelWordCount(r);
  const double total = factorTotalCount(factor);
  bool enumerate = false;
  unsigned int s = 0;
  if (VK_splitRule == 5) {
    s = 1;
  } else if (TK_nsplit > 0) {
    // The request is capped at the node's entry count, and random sets are used only if it falls
    // short of all partitions. With TK_nsplit 10 and n 50, a total of 7 is enumerated, while a
    // total of 15 gives 10 random sets.
    const unsigned int q = TK_nsplit < n ? TK_nsplit : n;
    if (m > kMaxEnumeratedLevels || q < total) {
      s = q;
    } else {
      enumerate = true;
    }
  } else if (m > kMaxEnumeratedLevels || total >= n) {
    s = n;
  } else {
    enumerate = true;
  }
  // The cast waits until here because an enumerated total is at most n, while the total for many
  // levels may not fit an unsigned int.
  if (enumerate) s = static_cast<unsigned int>(total);

  const unsigned int size = s + 1;
  // Sets of w words each: the products run in 64 bits, so that a count too
  // large to hold is refused by the allocator instead of wrapping.
  unsigned int* words = uivector(1, static_cast<std::uint64_t>(size) * w);
  clearLevelSet(words + static_cast<std::size_t>(s) * w, w);
  if (enumerate) {
    bookFactor(factor);
    // block runs on across the sizes, so the counts per size must add up to the total that words
    // was sized by.
    unsigned int block = 0;
    for (unsigned int k = 1; k <= factor->halfCount; ++k) {
      const unsigned int codes = static_cast<unsigned int>(factorSizeCount(factor, k));
      for (unsigned int c = 1; c <= codes; ++c, ++block)
        convertRelToAbsBinaryPair(tree, m, r, factor->codes[k][c], levels,
                                  words + static_cast<std::size_t>(block) * w);
    }
  } else {
    unsigned int* pool = uivector(1, m);
    // Each set is drawn independently, so the same one can occur twice.
    for (unsigned int j = 0; j < s; ++j)
      getRandomPair(tree, m, r, levels, words + static_cast<std::size_t>(j) * w, pool);
    free_uivector(pool, 1, m);
  }
  *wordCountOut = w;
  *wordsOut = words;
  return size;
}

void unstackFactorSplitVector(unsigned int size, unsigned int wordCount, unsigned int* words) {
  if (words != nullptr) free_uivector(words, 1, static_cast<std::uint64_t>(size) * wordCount);
}

bool searchFactorCovariate(unsigned int tree, NodeDerived* node, unsigned int covariate,
                           const SplitVectorWork* work, unsigned int m, double total,
                           SplitInfoDerived* info) {
  const unsigned int r = factorLevelCount(covariate);
  const double* levels = work->unique;
  // This must come before the sets are built, since setLevelBit does not check its range.
  checkLevels(covariate, m, r, levels);
  const unsigned int n = node->rmbrSize;
  unsigned int wordCount = 0;
  unsigned int* words = nullptr;
  const unsigned int size = stackFactorSplitVector(tree, n, m, r, levels, &wordCount, &words);
  double* sum = dvector(1, m);
  unsigned int* count = uivector(1, m);
  levelSums(work, m, sum, count);
  unsigned int bestIndex = 0;
  const double best =
      sweepFactorCovariate(words, wordCount, size, m, levels, sum, count, n, total, &bestIndex);
  // If no set improved, best is still missing and bestIndex 0. The call reads words, so it has to
  // precede their release.
  updateMaximumSplitCart(tree, node, best, covariate, bestIndex, 1, wordCount, words, info);
  free_uivector(count, 1, m);
  free_dvector(sum, 1, m);
  unstackFactorSplitVector(size, wordCount, words);
  return true;
}
