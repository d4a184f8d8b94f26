#include "service/row_scores.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TALVORO_ROW_SCORES_AVX2 1
#endif

// Each product and each sum is rounded on its own, as orderedScore rounds
// them: no multiply-add may be fused.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace {

void scoreRowsPlain(const double* c, const double* const* rowValues, unsigned int count,
                    unsigned int p, double* scores) {
  for (unsigned int q = 0; q < count; ++q) scores[q] = orderedScore(c[0], c + 1, rowValues[q], p);
}

#ifdef TALVORO_ROW_SCORES_AVX2
// Four rows in the four lanes of a register.  Four values of each row are
// loaded at once and turned so that a register holds one feature of the
// four rows.
__attribute__((target("avx2"))) void scoreFourRows(const double* c, const double* const* v,
                                                   unsigned int p, double* scores) {
  const double *v0 = v[0], *v1 = v[1], *v2 = v[2], *v3 = v[3];
  __m256d s = _mm256_broadcast_sd(c);
  unsigned int j = 0;
  for (; j + 4 <= p; j += 4) {
    const __m256d r0 = _mm256_loadu_pd(v0 + j);
    const __m256d r1 = _mm256_loadu_pd(v1 + j);
    const __m256d r2 = _mm256_loadu_pd(v2 + j);
    const __m256d r3 = _mm256_loadu_pd(v3 + j);
    const __m256d lo01 = _mm256_unpacklo_pd(r0, r1);  // feature j and j + 2 of rows 0, 1
    const __m256d hi01 = _mm256_unpackhi_pd(r0, r1);  // j + 1 and j + 3
    const __m256d lo23 = _mm256_unpacklo_pd(r2, r3);
    const __m256d hi23 = _mm256_unpackhi_pd(r2, r3);
    const __m256d f0 = _mm256_permute2f128_pd(lo01, lo23, 0x20);
    const __m256d f1 = _mm256_permute2f128_pd(hi01, hi23, 0x20);
    const __m256d f2 = _mm256_permute2f128_pd(lo01, lo23, 0x31);
    const __m256d f3 = _mm256_permute2f128_pd(hi01, hi23, 0x31);
    s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_broadcast_sd(c + j + 1), f0));
    s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_broadcast_sd(c + j + 2), f1));
    s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_broadcast_sd(c + j + 3), f2));
    s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_broadcast_sd(c + j + 4), f3));
  }
  for (; j < p; ++j) {
    const __m256d f = _mm256_set_pd(v3[j], v2[j], v1[j], v0[j]);
    s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_broadcast_sd(c + j + 1), f));
  }
  _mm256_storeu_pd(scores, s);
}

__attribute__((target("avx2"))) void scoreRowsAvx2(const double* c,
                                                   const double* const* rowValues,
                                                   unsigned int count, unsigned int p,
                                                   double* scores) {
  unsigned int q = 0;
  for (; q + 4 <= count; q += 4) scoreFourRows(c, rowValues + q, p, scores + q);
  scoreRowsPlain(c, rowValues + q, count - q, p, scores + q);
}
#endif

using RowScores = void (*)(const double*, const double* const*, unsigned int, unsigned int,
                           double*);

RowScores chooseRowScores() {
#ifdef TALVORO_ROW_SCORES_AVX2
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return scoreRowsAvx2;
#endif
  return scoreRowsPlain;
}

const RowScores rowScores = chooseRowScores();

}  // namespace

void scoreRowsAtNode(const double* c, const double* const* rowValues, unsigned int count,
                     unsigned int p, double* scores) {
  rowScores(c, rowValues, count, p, scores);
}
