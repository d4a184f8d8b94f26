#include "service/restricted_leaf.h"

#include <cstddef>

#include "frame/run_state.h"
#include "runtime/indexed_arrays.h"
#include "service/four_rows.h"

// Each product, sum and difference is rounded on its own, in the order of
// the one-row evaluation.
#include "runtime/unfused_arithmetic.h"

namespace {

// Term j is a power of one source: the dictionary's product over its one
// parent, which starts from 1.0, is that power itself.
bool singleSourceTerm(unsigned int j, unsigned int* source, unsigned int* power) {
  const unsigned int first = VK_basisTermOffset[j];
  if (VK_basisTermOffset[j + 1] != first + 1) return false;
  *source = VK_basisParentIndex[first];
  *power = VK_basisParentPower[first];
  return true;
}

bool centeredSource(unsigned int s) {
  return VK_basisCenterMask != nullptr && VK_basisCenterMask[s] == 1;
}

}  // namespace

RestrictedLeaf* makeRestrictedLeaf(const double* center, const NodeSupport* support,
                                   const double* beta) {
  const unsigned int S = VK_basisSourceSize;
  const unsigned int T = VK_basisTermSize;
  unsigned int terms = 0;
  for (unsigned int j = 1; j <= T; ++j) {
    unsigned int s = 0, power = 0;
    if (beta[j + 1] == 0.0) continue;  // a NaN coefficient counts as non-zero
    if (!singleSourceTerm(j, &s, &power) || s < 1 || s > S) return nullptr;
    ++terms;
  }
  auto* leaf = static_cast<RestrictedLeaf*>(gblock(sizeof(RestrictedLeaf)));
  leaf->sourceCount = S;
  leaf->termCount = terms;
  leaf->intercept = beta[1];
  leaf->responseMin = support->responseMin;
  leaf->responseMax = support->responseMax;
  leaf->values = dvector(1, 3 * S + 3 * terms);
  double* v = leaf->values + 1;
  for (unsigned int s = 1; s <= S; ++s, v += 3) {
    v[0] = support->sourceMin[s];
    v[1] = support->sourceMax[s];
    // Less 0 leaves every value as it is, a zero's sign and NaN included.
    v[2] = center != nullptr && centeredSource(s) ? center[s] : 0.0;
  }
  for (unsigned int j = 1; j <= T; ++j) {
    unsigned int s = 0, power = 0;
    if (beta[j + 1] == 0.0 || !singleSourceTerm(j, &s, &power)) continue;
    v[0] = s;
    v[1] = power;
    v[2] = beta[j + 1];
    v += 3;
  }
  return leaf;
}

void freeRestrictedLeaf(RestrictedLeaf* leaf) {
  if (leaf == nullptr) return;
  free_dvector(leaf->values, 1, 3 * leaf->sourceCount + 3 * leaf->termCount);
  free_gblock(leaf);
}

double evaluateRestrictedLeaf(const RestrictedLeaf& leaf, double* const* source, unsigned int h,
                              double* work) {
  const double* v = leaf.values + 1;
  for (unsigned int s = 1; s <= leaf.sourceCount; ++s, v += 3) {
    const double x = source[s][h];
    double c;
    if (v[0] > x) {
      c = v[0];
    } else {
      // A NaN x fails both comparisons and stays NaN.
      c = v[1] < x ? v[1] : x;
    }
    work[s] = c - v[2];
  }
  double prediction = leaf.intercept;
  for (unsigned int t = 0; t < leaf.termCount; ++t, v += 3)
    prediction +=
        v[2] * sourcePower(work[static_cast<unsigned int>(v[0])], static_cast<unsigned int>(v[1]));
  if (leaf.responseMin > prediction) return leaf.responseMin;
  return leaf.responseMax < prediction ? leaf.responseMax : prediction;
}

namespace {

// The source columns always hold the rows' values, block or not.
void evaluateRowsOneByOne(const RestrictedLeaf& leaf, const LeafSources& sources,
                          const unsigned int* rows, unsigned int count, double* work,
                          double* out) {
  for (unsigned int q = 0; q < count; ++q)
    out[q] = evaluateRestrictedLeaf(leaf, sources.columns, sources.caseOffset + rows[q], work - 1);
}

#ifdef TALVORO_FOUR_ROWS_AVX2
// Four rows in the four lanes of a register, each lane taking the steps of
// evaluateRestrictedLeaf: the comparisons are ordered, so a NaN fails them
// as it fails the scalar ones, and the first that holds wins.
__attribute__((target("avx2"))) inline __m256d clampTo(__m256d x, __m256d low, __m256d high) {
  const __m256d inner = _mm256_blendv_pd(x, high, _mm256_cmp_pd(high, x, _CMP_LT_OQ));
  return _mm256_blendv_pd(inner, low, _mm256_cmp_pd(low, x, _CMP_GT_OQ));
}

// Source s of the rows, clamped to the leaf's support and less its shift,
// into the group's lanes of row s of work (kRows values a source).
__attribute__((target("avx2"))) inline void storeSource(const RestrictedLeaf& leaf,
                                                        unsigned int s, __m256d value,
                                                        double* at) {
  const double* v = leaf.values + 1 + 3 * (s - 1);
  const __m256d c = clampTo(value, _mm256_broadcast_sd(v), _mm256_broadcast_sd(v + 1));
  _mm256_storeu_pd(at, _mm256_sub_pd(c, _mm256_broadcast_sd(v + 2)));
}

// The sources of kGroups groups of four rows, read from the source columns
// at cases h, or from the rows of the batch's block, four sources of four
// rows at a time.
template <unsigned int kGroups>
__attribute__((target("avx2"))) void groupSources(const RestrictedLeaf& leaf,
                                                  const LeafSources& sources,
                                                  const unsigned int* rows, double* work) {
  constexpr unsigned int kRows = 4 * kGroups;
  const unsigned int S = leaf.sourceCount;
  for (unsigned int g = 0; g < kGroups; ++g) {
    const unsigned int* r = rows + 4 * g;
    double* at = work + 4 * g;
    if (sources.block == nullptr) {
      const unsigned int h0 = sources.caseOffset + r[0], h1 = sources.caseOffset + r[1];
      const unsigned int h2 = sources.caseOffset + r[2], h3 = sources.caseOffset + r[3];
      for (unsigned int s = 1; s <= S; ++s) {
        const double* x = sources.columns[s];
        storeSource(leaf, s, _mm256_set_pd(x[h3], x[h2], x[h1], x[h0]), at + kRows * (s - 1));
      }
      continue;
    }
    const double* v[4];
    for (unsigned int k = 0; k < 4; ++k)
      v[k] = sources.block + static_cast<std::size_t>(r[k] - 1) * sources.width;
    unsigned int j = 0;  // source j + 1
    for (; j + 4 <= S; j += 4) {
      const FourColumns x = turnFourRows(v[0], v[1], v[2], v[3], j);
      storeSource(leaf, j + 1, x.c0, at + kRows * j);
      storeSource(leaf, j + 2, x.c1, at + kRows * (j + 1));
      storeSource(leaf, j + 3, x.c2, at + kRows * (j + 2));
      storeSource(leaf, j + 4, x.c3, at + kRows * (j + 3));
    }
    for (; j < S; ++j)
      storeSource(leaf, j + 1, columnOfFourRows(v[0], v[1], v[2], v[3], j), at + kRows * j);
  }
}

// A source's power for the four rows of a register: x itself, x * x, or
// integerPower lane by lane (rare: dictionaries of higher powers).
__attribute__((target("avx2"), noinline)) __m256d higherPower(__m256d w, unsigned int power) {
  double lane[4];
  _mm256_storeu_pd(lane, w);
  for (double& x : lane) x = integerPower(x, power);
  return _mm256_loadu_pd(lane);
}

__attribute__((target("avx2"))) inline __m256d powerOf(__m256d w, unsigned int power) {
  if (power == 1) return w;
  if (power == 2) return _mm256_mul_pd(w, w);
  return higherPower(w, power);
}

// kGroups (1 or 2) registers of four rows each; each register's additions
// wait only on its own previous ones, so two of them keep the adder busy.
// The sums are named registers, not an array, so that they stay in
// registers from term to term instead of going through memory.
template <unsigned int kGroups>
__attribute__((target("avx2"))) void evaluateRowGroups(const RestrictedLeaf& leaf,
                                                       const LeafSources& sources,
                                                       const unsigned int* rows, double* work,
                                                       double* out) {
  static_assert(kGroups == 1 || kGroups == 2, "one or two registers of rows");
  constexpr unsigned int kRows = 4 * kGroups;
  groupSources<kGroups>(leaf, sources, rows, work);
  const double* v = leaf.values + 1 + 3 * leaf.sourceCount;
  __m256d first = _mm256_broadcast_sd(&leaf.intercept);
  __m256d second = first;
  for (unsigned int t = 0; t < leaf.termCount; ++t, v += 3) {
    const unsigned int s = static_cast<unsigned int>(v[0]);
    const unsigned int power = static_cast<unsigned int>(v[1]);
    const __m256d coefficient = _mm256_broadcast_sd(v + 2);
    const double* at = work + kRows * (s - 1);
    first = _mm256_add_pd(first, _mm256_mul_pd(coefficient, powerOf(_mm256_loadu_pd(at), power)));
    if (kGroups == 2)
      second = _mm256_add_pd(second,
                             _mm256_mul_pd(coefficient, powerOf(_mm256_loadu_pd(at + 4), power)));
  }
  const __m256d low = _mm256_broadcast_sd(&leaf.responseMin);
  const __m256d high = _mm256_broadcast_sd(&leaf.responseMax);
  _mm256_storeu_pd(out, clampTo(first, low, high));
  if (kGroups == 2) _mm256_storeu_pd(out + 4, clampTo(second, low, high));
}

__attribute__((target("avx2"))) void evaluateRowsAvx2(const RestrictedLeaf& leaf,
                                                      const LeafSources& sources,
                                                      const unsigned int* rows,
                                                      unsigned int count, double* work,
                                                      double* out) {
  unsigned int q = 0;
  for (; q + 8 <= count; q += 8) evaluateRowGroups<2>(leaf, sources, rows + q, work, out + q);
  const unsigned int left = count - q;
  if (left == 0) return;
  // The last few rows fill a group, their last row standing in for the
  // missing ones: one vector pass instead of a row at a time.
  unsigned int padded[8];
  double result[8];
  for (unsigned int k = 0; k < 8; ++k) padded[k] = rows[q + (k < left ? k : left - 1)];
  if (left > 4) {
    evaluateRowGroups<2>(leaf, sources, padded, work, result);
  } else {
    evaluateRowGroups<1>(leaf, sources, padded, work, result);
  }
  for (unsigned int k = 0; k < left; ++k) out[q + k] = result[k];
}
#endif

using LeafRows = void (*)(const RestrictedLeaf&, const LeafSources&, const unsigned int*,
                          unsigned int, double*, double*);

LeafRows chooseLeafRows() {
#ifdef TALVORO_FOUR_ROWS_AVX2
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return evaluateRowsAvx2;
#endif
  return evaluateRowsOneByOne;
}

const LeafRows leafRows = chooseLeafRows();

}  // namespace

void evaluateRestrictedLeafRows(const RestrictedLeaf& leaf, const LeafSources& sources,
                                const unsigned int* rows, unsigned int count, double* work,
                                double* out) {
  leafRows(leaf, sources, rows, count, work, out);
}
