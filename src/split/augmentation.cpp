/*
 * Builds an augmented design of covariate columns and the per-node masks of usable features. Block
 * 1 holds the base covariates; later blocks hold their squares and products of distinct
 * covariates, or one block of caller-supplied columns. Features are numbered straight through the
 * blocks, and masks, training columns and test columns share that numbering. Control starts in
 * bindAugmentationBuilders, which sets the global function pointers; a common object is then built
 * from the training data, a test design may be added to it, and node objects point back to it. A
 * heap-allocated node mask must be freed before its common object, which holds its length.
 */
#include "split/augmentation.h"

#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "frame/option_bits.h"
#include "frame/run_state.h"
#include "runtime/host.h"
#include "runtime/indexed_arrays.h"
#include "tree/record_pool.h"
#include "split/candidate_covariates.h"
#include "split/covariate_ranks.h"
#include "tree/node.h"

AugmentationObjCommon* VK_augmObjCommon = nullptr;

// These pointers are null until bindAugmentationBuilders runs, so it has to come before a call
// through them.
AugmentationCommonBuilder getAugmentationObjCommonGeneric = nullptr;
AugmentationCommonRelease freeAugmentationObjCommonGeneric = nullptr;
AugmentationTestBuilder getAugmentationObjCommonGenericTest = nullptr;
AugmentationCommonRelease freeAugmentationObjCommonGenericTestOnly = nullptr;
AugmentationNodeBuilder getAugmentationObjGeneric = nullptr;

namespace {

// The same kind must be passed when a pointer vector is allocated and when it is freed.
constexpr unsigned int kPointerKindDouble = 0;
constexpr unsigned int kPointerKindUnsigned = 1;

// Multiplying before dividing keeps the division exact, as after step i the value is C(K - r + i,
// i). For K = 5 and r = 2 it goes 1, 4, 10. The final narrowing to 32 bits relies on
// checkDesignWidth having passed the same hcut and K.
unsigned int binomial(unsigned int K, unsigned int r) {
  if (r > K) return 0;
  unsigned long long value = 1;
  for (unsigned int i = 1; i <= r; ++i) value = value * (K - r + i) / i;
  return static_cast<unsigned int>(value);
}

// The most features a design may have: its counts, feature numbers and the
// saved coefficient rows are 32-bit.
constexpr std::uint64_t kMostFeatures = 2147483647;

// C(K, r), or more than kMostFeatures when it is larger: after step i the
// running value is C(K - r + i, i), exact while it is below the bound.
std::uint64_t boundedBinomial(unsigned int K, unsigned int r) {
  if (r > K) return 0;
  std::uint64_t value = 1;
  for (unsigned int i = 1; i <= r; ++i) {
    // This product cannot wrap: value is at most 2^31 - 1 here and the factor is at most K, below
    // 2^32.
    value = value * (K - r + i) / i;
    // The running values do not fall as i grows, so once one is over the bound the final result is
    // too and the loop can stop.
    if (value > kMostFeatures) return kMostFeatures + 1;
  }
  return value;
}

// A design too wide for its 32-bit counts would wrap to a narrower one and
// silently lose most of its products: it ends the call instead.
void checkDesignWidth(unsigned int hcut, unsigned int K) {
  // This sum must count the same blocks as standardBlockSize. For hcut = 3 and K = 10 it is 10 +
  // 10 + 45 = 65. It is kept in 64 bits so that a capped term still shows as too large.
  std::uint64_t total = K;
  if (hcut >= 2) total += K;
  for (unsigned int b = 3; b <= AUGM_BLOCKS && b <= hcut; ++b) total += boundedBinomial(K, b - 1);
  if (total <= kMostFeatures) return;
  printR("\nVOSKAR:  *** ERROR *** ");
  printR("\nVOSKAR:  The augmented design of order %u over %u covariates has more than %llu "
         "features.",
         hcut, K, static_cast<unsigned long long>(kMostFeatures));
  exit2R();
}

// Number of base covariates a feature of block b is built from.
unsigned int blockArity(unsigned int b) { return b <= 2 ? 1 : b - 1; }

// Block 1 exists whatever hcut is; block b from 2 up needs hcut >= b. With K = 4 and hcut = 3 the
// sizes are 4, 4 and 6, then 0. A block whose products need more covariates than K offers is also
// empty.
unsigned int standardBlockSize(unsigned int b, unsigned int hcut, unsigned int K) {
  if (b == 1) return K;
  if (hcut < b) return 0;
  if (b == 2) return K;
  return binomial(K, b - 1);
}

// Fills blockIndex[b][1..r][1..count] with the r-subsets of 1..K in
// lexicographic order (r = 1 for squares: covariate i alone).
unsigned int** makeBlockIndex(unsigned int b, unsigned int K, unsigned int count) {
  const unsigned int r = blockArity(b);
  unsigned int** index = pointerVector<unsigned int>(1, r, kPointerKindUnsigned);
  for (unsigned int position = 1; position <= r; ++position) index[position] = uivector(1, count);
  // Entry 0 is unused, so this holds subsets of up to 4 covariates, which is block 5. A larger
  // AUGM_BLOCKS would need a longer array.
  unsigned int combination[5];
  for (unsigned int position = 1; position <= r; ++position) combination[position] = position;
  for (unsigned int f = 1; f <= count; ++f) {
    for (unsigned int position = 1; position <= r; ++position)
      index[position][f] = combination[position];
    // Next subset: raise the rightmost entry that still has room.
    unsigned int position = r;
    while (position >= 1 && combination[position] == K - r + position) --position;
    // After the last subset, K - r + 1 to K, no entry has room and the walk is over.
    if (position == 0) break;
    // With K = 4 and r = 2, {1, 4} has no room at position 2, so position 1 rises to 2 and the
    // entry after it restarts at 3, giving {2, 3}.
    ++combination[position];
    for (unsigned int later = position + 1; later <= r; ++later)
      combination[later] = combination[later - 1] + 1;
  }
  return index;
}

// The vector lengths are not stored, so b and count must be those given to makeBlockIndex.
void freeBlockIndex(unsigned int** index, unsigned int b, unsigned int count) {
  const unsigned int r = blockArity(b);
  for (unsigned int position = 1; position <= r; ++position) free_uivector(index[position], 1, count);
  freePointerVector(index, 1, r, kPointerKindUnsigned);
}

// The flags are indexed by base covariate, so a product is usable when its factors all are; the
// values of the product column itself are not examined. Block 1 has no blockIndex, hence its
// direct lookup.
bool featureUsable(const AugmentationObjCommon* common, unsigned int b, unsigned int f,
                   const char* flags) {
  if (b == 1) return flags[f] != 0;
  const unsigned int r = blockArity(b);
  for (unsigned int position = 1; position <= r; ++position)
    if (!flags[common->blockIndex[b][position][f]]) return false;
  return true;
}

// Product column of feature f of block b over cases 1..count, built from the
// base columns given.
double* makeProductColumn(const AugmentationObjCommon* common, unsigned int b, unsigned int f,
                          double** baseColumns, unsigned int count) {
  // The caller owns this column; releaseBlocks later frees it and needs the same count.
  double* column = dvector(1, count);
  const unsigned int r = blockArity(b);
  const double* first = baseColumns[common->blockIndex[b][1][f]];
  // A square has arity 1, so the general path below would return a plain copy of the covariate.
  if (b == 2) {
    for (unsigned int i = 1; i <= count; ++i) column[i] = first[i] * first[i];
    return column;
  }
  for (unsigned int i = 1; i <= count; ++i) column[i] = first[i];
  for (unsigned int position = 2; position <= r; ++position) {
    const double* factor = baseColumns[common->blockIndex[b][position][f]];
    for (unsigned int i = 1; i <= count; ++i) column[i] *= factor[i];
  }
  return column;
}

// Sizes start at zero and pointers at null, which the release functions read as nothing to free,
// so a design without features or without a test part can still be released. The response is kept
// as the caller's pointer.
AugmentationObjCommon* makeCommonRecord(unsigned int hcut, unsigned int n, unsigned int K,
                                        double* response, char custom) {
  auto* common = static_cast<AugmentationObjCommon*>(gblock(sizeof(AugmentationObjCommon)));
  common->hcut = hcut;
  common->baseCount = K;
  common->observationCount = n;
  for (unsigned int b = 0; b <= AUGM_BLOCKS; ++b) {
    common->blockSizes[b] = 0;
    common->blockIndex[b] = nullptr;
    common->blockColumns[b] = nullptr;
    common->testBlockColumns[b] = nullptr;
  }
  common->baseMask = nullptr;
  common->featureMask = nullptr;
  common->featureCount = 0;
  common->columns = nullptr;
  common->response = response;
  common->custom = custom;
  common->testCount = 0;
  common->testColumns = nullptr;
  common->testResponse = nullptr;
  common->baseRanks = nullptr;
  common->baseRankCount = nullptr;
  return common;
}

// A base covariate is usable when the caller allows it and it varies over
// all training observations.
void fillBaseMask(AugmentationObjCommon* common, double** covariateColumns, const char* baseFlags) {
  const unsigned int K = common->baseCount;
  const unsigned int n = common->observationCount;
  if (K == 0) return;
  common->baseMask = cvector(1, K);
  // The variance function walks a list of case numbers, so the whole sample is passed as the
  // identity list 1..n.
  unsigned int* everyCase = n > 0 ? uivector(1, n) : nullptr;
  for (unsigned int i = 1; i <= n; ++i) everyCase[i] = i;
  for (unsigned int k = 1; k <= K; ++k) {
    const bool allowed = baseFlags == nullptr || baseFlags[k] != 0;
    common->baseMask[k] =
        allowed && getVarianceSinglePass(n, everyCase, covariateColumns[k], nullptr, nullptr) ? 1
                                                                                              : 0;
  }
  if (everyCase != nullptr) free_uivector(everyCase, 1, n);
}

// Lays out blockColumns and columns once the block sizes and masks are set.
void assembleColumns(AugmentationObjCommon* common, double** covariateColumns,
                     double** customColumns) {
  const unsigned int n = common->observationCount;
  const unsigned int p = common->featureCount;
  if (p == 0) return;
  common->columns = pointerVector<double>(1, p, kPointerKindDouble);
  // Runs on across blocks to give the feature number. With K = 3 and hcut = 3, features 1 to 3 are
  // the covariates, 4 to 6 their squares, and 7 to 9 the pairs (1,2), (1,3) and (2,3).
  unsigned int feature = 0;
  for (unsigned int b = 1; b <= AUGM_BLOCKS; ++b) {
    const unsigned int size = common->blockSizes[b];
    if (size == 0) continue;
    double** block = pointerVector<double>(1, size, kPointerKindDouble);
    for (unsigned int f = 1; f <= size; ++f) {
      ++feature;
      if (b == 1) {
        // This is the caller's own column, not a copy, so it must outlive the common object.
        block[f] = covariateColumns[f];
      } else if (common->custom) {
        // In a custom object the blocks beyond 2 are empty, so f indexes customColumns directly
        // from 1.
        block[f] = customColumns[f];
      } else {
        // A product that is masked out gets a null column, so code must consult featureMask before
        // reading one.
        block[f] = common->featureMask[feature] && n > 0
                       ? makeProductColumn(common, b, f, covariateColumns, n)
                       : nullptr;
      }
      // Both views hold the same pointer, which is why releaseBlocks frees columns through the
      // blocks and then drops this vector alone.
      common->columns[feature] = block[f];
    }
    common->blockColumns[b] = block;
  }
}

// Releases the product columns the object allocated (block 1 and custom
// columns belong to the caller), the block vectors and the design vector.
void releaseBlocks(AugmentationObjCommon* common, double** blockColumns[], double**& columns,
                   unsigned int count) {
  // The count must be the length the columns were made with: observationCount for the training
  // blocks, testCount for the test blocks. The block sizes and the custom flag must still be
  // intact here.
  for (unsigned int b = 1; b <= AUGM_BLOCKS; ++b) {
    if (blockColumns[b] == nullptr) continue;
    const unsigned int size = common->blockSizes[b];
    if (b > 1 && !common->custom) {
      for (unsigned int f = 1; f <= size; ++f)
        if (blockColumns[b][f] != nullptr) free_dvector(blockColumns[b][f], 1, count);
    }
    freePointerVector(blockColumns[b], 1, size, kPointerKindDouble);
    blockColumns[b] = nullptr;
  }
  if (columns != nullptr) {
    freePointerVector(columns, 1, common->featureCount, kPointerKindDouble);
    // The reference clears the field in the common object, so a repeated release finds nothing
    // left to free.
    columns = nullptr;
  }
}

void addTestDesign(AugmentationObjCommon* common, unsigned int m, double** testCovariateColumns,
                   double** testCustomColumns, double* testResponse) {
  // An earlier test design goes first, because its release also clears testCount and testResponse,
  // which are set anew below.
  if (common->testCount > 0) freeAugmentationObjCommonTestOnly(common);
  // Stored before the early return, so the response is kept even when no test columns are built
  // and testCount stays 0.
  common->testResponse = testResponse;
  const unsigned int p = common->featureCount;
  if (m == 0 || p == 0) return;
  common->testCount = m;
  common->testColumns = pointerVector<double>(1, p, kPointerKindDouble);
  unsigned int feature = 0;
  for (unsigned int b = 1; b <= AUGM_BLOCKS; ++b) {
    const unsigned int size = common->blockSizes[b];
    if (size == 0) continue;
    double** block = pointerVector<double>(1, size, kPointerKindDouble);
    for (unsigned int f = 1; f <= size; ++f) {
      ++feature;
      if (b == 1) {
        block[f] = testCovariateColumns[f];
      } else if (common->custom) {
        // Without custom test columns the block 2 entries are null, although their featureMask
        // entries are 1.
        block[f] = testCustomColumns != nullptr ? testCustomColumns[f] : nullptr;
      } else {
        // The mask and the subsets are those of the training design, so a feature number means the
        // same product in both.
        block[f] = common->featureMask[feature]
                       ? makeProductColumn(common, b, f, testCovariateColumns, m)
                       : nullptr;
      }
      common->testColumns[feature] = block[f];
    }
    common->testBlockColumns[b] = block;
  }
}

// The single-pass variance sums of `size` columns over cases[1..n] (n >= 2),
// side by side: mean[j] and m2[j] receive exactly what
// getVarianceSinglePass computes for column j.  Each running mean waits on
// its own division, so interleaving the columns keeps the divider busy; on
// SSE2 two columns share one packed division, which rounds each lane as the
// scalar one does.
void singlePassSums(const double* const* column, unsigned int size, const unsigned int* cases,
                    unsigned int n, double* mean, double* m2) {
#if defined(__SSE2__)
  // Six pairs give 12 lanes, which must cover kChunk in refreshPermissible; raising kChunk alone
  // would overrun these arrays.
  constexpr unsigned int kPairs = 6;
  const unsigned int pairs = (size + 1) / 2;
  // An odd last lane repeats the last column; its sums are not read.
  const double* lane[2 * kPairs];
  // With size = 5 there are 3 pairs, and lane 5 repeats column 4.
  for (unsigned int j = 0; j < 2 * pairs; ++j) lane[j] = column[j < size ? j : size - 1];
  __m128d meanV[kPairs];
  __m128d m2V[kPairs];
  const unsigned int first = cases[1];
  for (unsigned int q = 0; q < pairs; ++q) {
    // The first case seeds the mean, so the loop starts at case 2. _mm_set_pd takes the high lane
    // first, which puts the even-numbered column in the low half, stored later as element 0.
    meanV[q] = _mm_set_pd(lane[2 * q + 1][first], lane[2 * q][first]);
    m2V[q] = _mm_setzero_pd();
  }
  for (unsigned int i = 2; i <= n; ++i) {
    const unsigned int c = cases[i];
    const __m128d count = _mm_set1_pd(static_cast<double>(i));
    for (unsigned int q = 0; q < pairs; ++q) {
      const __m128d value = _mm_set_pd(lane[2 * q + 1][c], lane[2 * q][c]);
      // The order matters: delta uses the mean before the update, the sum of squares also the mean
      // after it. For the values 1 and 3, delta is 2, the mean becomes 2 and m2 becomes (3 - 2) *
      // 2 = 2.
      const __m128d delta = _mm_sub_pd(value, meanV[q]);
      meanV[q] = _mm_add_pd(meanV[q], _mm_div_pd(delta, count));
      m2V[q] = _mm_add_pd(m2V[q], _mm_mul_pd(_mm_sub_pd(value, meanV[q]), delta));
    }
  }
  for (unsigned int q = 0; q < pairs; ++q) {
    double meanPair[2];
    double m2Pair[2];
    _mm_storeu_pd(meanPair, meanV[q]);
    _mm_storeu_pd(m2Pair, m2V[q]);
    // The second condition drops the padding lane of an odd size.
    for (unsigned int h = 0; h < 2 && 2 * q + h < size; ++h) {
      mean[2 * q + h] = meanPair[h];
      m2[2 * q + h] = m2Pair[h];
    }
  }
#else
  for (unsigned int j = 0; j < size; ++j) {
    mean[j] = column[j][cases[1]];
    m2[j] = 0.0;
  }
  for (unsigned int i = 2; i <= n; ++i) {
    const unsigned int c = cases[i];
    for (unsigned int j = 0; j < size; ++j) {
      const double value = column[j][c];
      // These are the packed steps done one column at a time, in the same order, so both branches
      // follow the same arithmetic.
      const double delta = value - mean[j];
      mean[j] += delta / i;
      m2[j] += (value - mean[j]) * delta;
    }
  }
#endif
}

// Clears the node's permissible flags of covariates that do not vary over
// its in-bag cases (with repeats).  Flags already 0 stay 0.
void refreshPermissible(const AugmentationObjCommon* common, NodeDerived* node) {
  if (node->permissible == nullptr) return;
  // The smaller count keeps the index within both the node's flags and block 1.
  const unsigned int K = node->permissibleCount < common->baseCount ? node->permissibleCount
                                                                    : common->baseCount;
  const unsigned int n = node->rmbrSize;
  const unsigned int* cases = node->rmbrIndex;
  // The single-pass variance of every still permissible covariate, several
  // covariates per walk over the cases.  Every covariate sees exactly the
  // operations getVarianceSinglePass would apply.
  constexpr unsigned int kChunk = 12;
  unsigned int k = 1;
  while (k <= K) {
    unsigned int chunk[kChunk];
    const double* column[kChunk];
    unsigned int size = 0;
    for (; k <= K && size < kChunk; ++k) {
      if (node->permissible[k] != 1) continue;
      chunk[size] = k;
      column[size] = common->blockColumns[1][k];
      ++size;
    }
    // The filling loop stops short of a full chunk only when k has passed K, so an empty chunk
    // means the work is done.
    if (size == 0) break;
    // One case or none has no variance, and n - 1 would be zero or wrap around. The flags in the
    // chunk stay at 1.
    if (n <= 1) {
      for (unsigned int j = 0; j < size; ++j) node->permissible[chunk[j]] = 1;
      continue;
    }
    double mean[kChunk];
    double m2[kChunk];
    singlePassSums(column, size, cases, n, mean, m2);
    for (unsigned int j = 0; j < size; ++j) {
      const double variance = m2[j] / (n - 1);
      // A missing value makes the variance NaN, which counts as varying, so the covariate stays
      // permissible. The values 1 and 3 give 2 / 1 = 2 and pass; a constant column gives 0 and is
      // cleared.
      node->permissible[chunk[j]] = (std::isnan(variance) || variance > 1e-9) ? 1 : 0;
    }
  }
}

AugmentationObj* makeNodeObject(AugmentationObjCommon* common) {
  // With a lent pool, both the record and its mask are carved from it, and pooled = 1 tells
  // freeAugmentationObj to leave them alone. The mask is only allocated here; the calling builder
  // fills it.
  if (RecordPool* pool = lentRecordPool()) {
    auto* object = static_cast<AugmentationObj*>(carveRecord(pool, sizeof(AugmentationObj)));
    object->common = common;
    object->nodeMask =
        common->featureCount > 0 ? carveCharVector(pool, common->featureCount) : nullptr;
    object->pooled = 1;
    return object;
  }
  auto* object = static_cast<AugmentationObj*>(gblock(sizeof(AugmentationObj)));
  object->common = common;
  object->nodeMask = common->featureCount > 0 ? cvector(1, common->featureCount) : nullptr;
  object->pooled = 0;
  return object;
}

}  // namespace

unsigned int augmentationFeatureCount(unsigned int hcut, unsigned int K) {
  // This comes before the 32-bit sum below, which could otherwise wrap. For hcut = 3 and K = 4 the
  // result is 4 + 4 + 6 = 14.
  checkDesignWidth(hcut, K);
  unsigned int p = 0;
  for (unsigned int b = 1; b <= AUGM_BLOCKS; ++b) p += standardBlockSize(b, hcut, K);
  return p;
}

AugmentationObjCommon* getAugmentationObjCommon(unsigned int hcut, unsigned int n, unsigned int K,
                                                double** covariateColumns, unsigned int,
                                                double**, char* baseFlags, double* response) {
  checkDesignWidth(hcut, K);
  AugmentationObjCommon* common = makeCommonRecord(hcut, n, K, response, 0);
  // The steps build on one another: featureUsable reads baseMask and blockIndex, and
  // assembleColumns reads featureMask to decide which products to compute.
  fillBaseMask(common, covariateColumns, baseFlags);
  for (unsigned int b = 1; b <= AUGM_BLOCKS; ++b) {
    common->blockSizes[b] = standardBlockSize(b, hcut, K);
    common->featureCount += common->blockSizes[b];
    if (b >= 2 && common->blockSizes[b] > 0)
      common->blockIndex[b] = makeBlockIndex(b, K, common->blockSizes[b]);
  }
  const unsigned int p = common->featureCount;
  if (p > 0) {
    common->featureMask = cvector(1, p);
    unsigned int feature = 0;
    for (unsigned int b = 1; b <= AUGM_BLOCKS; ++b)
      for (unsigned int f = 1; f <= common->blockSizes[b]; ++f)
        common->featureMask[++feature] = featureUsable(common, b, f, common->baseMask) ? 1 : 0;
  }
  assembleColumns(common, covariateColumns, nullptr);
  return common;
}

AugmentationObjCommon* getAugmentationObjCommonCustom(unsigned int, unsigned int n,
                                                      unsigned int K, double** covariateColumns,
                                                      unsigned int customCount,
                                                      double** customColumns, char* baseFlags,
                                                      double* response) {
  // The record gets hcut 2 because the custom columns take the place of the squares in block 2. No
  // blockIndex is built, as these columns are not derived from covariates.
  AugmentationObjCommon* common = makeCommonRecord(2, n, K, response, 1);
  fillBaseMask(common, covariateColumns, baseFlags);
  common->blockSizes[1] = K;
  common->blockSizes[2] = customCount;
  common->featureCount = K + customCount;
  const unsigned int p = common->featureCount;
  if (p > 0) {
    common->featureMask = cvector(1, p);
    for (unsigned int k = 1; k <= K; ++k) common->featureMask[k] = common->baseMask[k];
    // Custom columns are admitted without a variance check; baseFlags and baseMask cover the base
    // covariates alone.
    for (unsigned int f = 1; f <= customCount; ++f) common->featureMask[K + f] = 1;
  }
  assembleColumns(common, covariateColumns, customColumns);
  return common;
}

void freeAugmentationObjCommon(AugmentationObjCommon* common) {
  if (common == nullptr) return;
  // The test part goes first, since its release still needs the block sizes and feature count. The
  // record itself goes last because the lengths for the calls below are read from it.
  freeAugmentationObjCommonTestOnly(common);
  unstackBaseRanks(common);
  releaseBlocks(common, common->blockColumns, common->columns, common->observationCount);
  for (unsigned int b = 2; b <= AUGM_BLOCKS; ++b) {
    if (common->blockIndex[b] != nullptr) {
      freeBlockIndex(common->blockIndex[b], b, common->blockSizes[b]);
      common->blockIndex[b] = nullptr;
    }
  }
  if (common->featureMask != nullptr) free_cvector(common->featureMask, 1, common->featureCount);
  if (common->baseMask != nullptr) free_cvector(common->baseMask, 1, common->baseCount);
  free_gblock(common);
}

void freeAugmentationObjCommonCustom(AugmentationObjCommon* common) {
  // The custom object differs only in what its block 2 points at, which
  // the release already tells apart by the custom flag.
  freeAugmentationObjCommon(common);
}

void getAugmentationObjCommonTest(AugmentationObjCommon* common, unsigned int m,
                                  double** testCovariateColumns, double** testCustomColumns,
                                  double* testResponse) {
  addTestDesign(common, m, testCovariateColumns, testCustomColumns, testResponse);
}

void getAugmentationObjCommonCustomTest(AugmentationObjCommon* common, unsigned int m,
                                        double** testCovariateColumns,
                                        double** testCustomColumns, double* testResponse) {
  addTestDesign(common, m, testCovariateColumns, testCustomColumns, testResponse);
}

void freeAugmentationObjCommonTestOnly(AugmentationObjCommon* common) {
  if (common == nullptr) return;
  if (common->testColumns != nullptr)
    releaseBlocks(common, common->testBlockColumns, common->testColumns, common->testCount);
  // Reset after the release above, which uses testCount as the column length.
  common->testCount = 0;
  common->testResponse = nullptr;
}

void freeAugmentationObjCommonCustomTestOnly(AugmentationObjCommon* common) {
  freeAugmentationObjCommonTestOnly(common);
}

AugmentationObj* getAugmentationObj(AugmentationObjCommon* common, unsigned int,
                                    NodeDerived* node) {
  // This updates the node's own permissible flags in place, so it must come before they are read
  // for the mask, and the change stays with the node.
  refreshPermissible(common, node);
  AugmentationObj* object = makeNodeObject(common);
  const char* flags = node->permissible;
  unsigned int feature = 0;
  for (unsigned int b = 1; b <= AUGM_BLOCKS; ++b) {
    for (unsigned int f = 1; f <= common->blockSizes[b]; ++f) {
      // With K = 3 and hcut = 3, a node where covariate 2 is constant gets 0 for feature 2, its
      // square 5 and the pairs 7 and 9. A node without permissible flags gets 0 throughout.
      ++feature;
      // A feature excluded from the whole design has no column, whatever
      // the node's own variances say.
      object->nodeMask[feature] =
          common->featureMask[feature] && flags != nullptr && featureUsable(common, b, f, flags)
              ? 1
              : 0;
    }
  }
  return object;
}

AugmentationObj* getAugmentationObjCustom(AugmentationObjCommon* common, unsigned int,
                                          NodeDerived* node) {
  refreshPermissible(common, node);
  AugmentationObj* object = makeNodeObject(common);
  const unsigned int K = common->blockSizes[1];
  for (unsigned int k = 1; k <= K; ++k)
    object->nodeMask[k] =
        common->featureMask[k] && node->permissible != nullptr && node->permissible[k] ? 1 : 0;
  // Custom features stay on in a node even if they are constant there, as no node variance is
  // computed for them.
  for (unsigned int f = 1; f <= common->blockSizes[2]; ++f) object->nodeMask[K + f] = 1;
  return object;
}

// Makes an object without a mask, on the heap even when a pool is lent, so it has to go through
// freeAugmentationObj.
AugmentationObj* getAugmentationObjSimple(AugmentationObjCommon* common) {
  auto* object = static_cast<AugmentationObj*>(gblock(sizeof(AugmentationObj)));
  object->common = common;
  object->nodeMask = nullptr;
  object->pooled = 0;
  return object;
}

AugmentationObj* getAugmentationObjSimpleForNode(AugmentationObjCommon* common, unsigned int,
                                                 NodeDerived*) {
  return getAugmentationObjSimple(common);
}

void freeAugmentationObj(AugmentationObj* object) {
  if (object == nullptr || object->pooled) return;
  // The mask length comes from the common object, which must therefore still exist.
  if (object->nodeMask != nullptr) free_cvector(object->nodeMask, 1, object->common->featureCount);
  free_gblock(object);
}

void bindAugmentationBuilders(unsigned int mode) {
  // Custom columns count as given when both their number and their data are present.
  const bool customGiven = VK_xSizeAugm != 0 && VK_observationInAugm != nullptr;
  if (mode == RF_GROW) {
    getAugmentationObjCommonGeneric = getAugmentationObjCommon;
    freeAugmentationObjCommonGeneric = freeAugmentationObjCommon;
    getAugmentationObjGeneric = getAugmentationObj;
    getAugmentationObjCommonGenericTest = getAugmentationObjCommonTest;
    freeAugmentationObjCommonGenericTestOnly = freeAugmentationObjCommonTestOnly;
    // Under split rules 3 and 4 growing keeps the standard builders and leaves VK_hcut as it is,
    // even when custom columns are given.
    if (customGiven && VK_splitRule != 3 && VK_splitRule != 4) {
      getAugmentationObjCommonGeneric = getAugmentationObjCommonCustom;
      freeAugmentationObjCommonGeneric = freeAugmentationObjCommonCustom;
      getAugmentationObjGeneric = getAugmentationObjCustom;
      getAugmentationObjCommonGenericTest = getAugmentationObjCommonCustomTest;
      freeAugmentationObjCommonGenericTestOnly = freeAugmentationObjCommonCustomTestOnly;
      // Keeps the global order in step with the hcut of 2 that the custom builder records.
      VK_hcut = 2;
    }
    return;
  }
  getAugmentationObjCommonGeneric = getAugmentationObjCommon;
  freeAugmentationObjCommonGeneric = freeAugmentationObjCommon;
  // Outside growing, node objects carry no mask and the node's permissible flags are not
  // refreshed. This also holds with custom columns, since the branch below leaves this pointer
  // alone.
  getAugmentationObjGeneric = getAugmentationObjSimpleForNode;
  getAugmentationObjCommonGenericTest = getAugmentationObjCommonTest;
  freeAugmentationObjCommonGenericTestOnly = freeAugmentationObjCommonTestOnly;
  if (customGiven) {
    getAugmentationObjCommonGeneric = getAugmentationObjCommonCustom;
    freeAugmentationObjCommonGeneric = freeAugmentationObjCommonCustom;
    getAugmentationObjCommonGenericTest = getAugmentationObjCommonCustomTest;
    freeAugmentationObjCommonGenericTestOnly = freeAugmentationObjCommonCustomTestOnly;
    VK_hcut = 2;
  }
}
