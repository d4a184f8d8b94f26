#include "service/row_scores.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TALVORO_ROW_SCORES_AVX2 1
#endif

// Each product and each sum is rounded on its own, as orderedScore rounds
// them.
#include "runtime/unfused_arithmetic.h"

namespace {

void scoreRowsPlain(const double* c, const double* const* rowValues, unsigned int count,
                    unsigned int p, double* scores) {
  for (unsigned int q = 0; q < count; ++q) scores[q] = orderedScore(c[0], c + 1, rowValues[q], p);
}

#ifdef TALVORO_ROW_SCORES_AVX2
// Four rows go in the four lanes of a register.  Four values of each row
// are loaded at once and turned so that a register holds one feature of
// the four rows: the features j .. j + 3 of four rows.
struct FourFeatures {
  __m256d f0, f1, f2, f3;
};

__attribute__((target("avx2"))) inline FourFeatures turnFour(const double* v0, const double* v1,
                                                            const double* v2, const double* v3,
                                                            unsigned int j) {
  const __m256d r0 = _mm256_loadu_pd(v0 + j);
  const __m256d r1 = _mm256_loadu_pd(v1 + j);
  const __m256d r2 = _mm256_loadu_pd(v2 + j);
  const __m256d r3 = _mm256_loadu_pd(v3 + j);
  const __m256d lo01 = _mm256_unpacklo_pd(r0, r1);  // features j and j + 2 of rows 0, 1
  const __m256d hi01 = _mm256_unpackhi_pd(r0, r1);  // j + 1 and j + 3
  const __m256d lo23 = _mm256_unpacklo_pd(r2, r3);
  const __m256d hi23 = _mm256_unpackhi_pd(r2, r3);
  return FourFeatures{_mm256_permute2f128_pd(lo01, lo23, 0x20),
                      _mm256_permute2f128_pd(hi01, hi23, 0x20),
                      _mm256_permute2f128_pd(lo01, lo23, 0x31),
                      _mm256_permute2f128_pd(hi01, hi23, 0x31)};
}

__attribute__((target("avx2"))) inline __m256d addTerm(__m256d s, const double* c, __m256d f) {
  return _mm256_add_pd(s, _mm256_mul_pd(_mm256_broadcast_sd(c), f));
}

// Eight rows in two registers: each register's additions wait on its own
// previous ones, so two of them keep the adder busy.
__attribute__((target("avx2"))) void scoreEightRows(const double* c, const double* const* v,
                                                    unsigned int p, double* scores) {
  __m256d a = _mm256_broadcast_sd(c);
  __m256d b = a;
  unsigned int j = 0;
  for (; j + 4 <= p; j += 4) {
    const FourFeatures x = turnFour(v[0], v[1], v[2], v[3], j);
    const FourFeatures y = turnFour(v[4], v[5], v[6], v[7], j);
    a = addTerm(a, c + j + 1, x.f0);
    b = addTerm(b, c + j + 1, y.f0);
    a = addTerm(a, c + j + 2, x.f1);
    b = addTerm(b, c + j + 2, y.f1);
    a = addTerm(a, c + j + 3, x.f2);
    b = addTerm(b, c + j + 3, y.f2);
    a = addTerm(a, c + j + 4, x.f3);
    b = addTerm(b, c + j + 4, y.f3);
  }
  for (; j < p; ++j) {
    a = addTerm(a, c + j + 1, _mm256_set_pd(v[3][j], v[2][j], v[1][j], v[0][j]));
    b = addTerm(b, c + j + 1, _mm256_set_pd(v[7][j], v[6][j], v[5][j], v[4][j]));
  }
  _mm256_storeu_pd(scores, a);
  _mm256_storeu_pd(scores + 4, b);
}

__attribute__((target("avx2"))) void scoreFourRows(const double* c, const double* const* v,
                                                   unsigned int p, double* scores) {
  __m256d s = _mm256_broadcast_sd(c);
  unsigned int j = 0;
  for (; j + 4 <= p; j += 4) {
    const FourFeatures x = turnFour(v[0], v[1], v[2], v[3], j);
    s = addTerm(s, c + j + 1, x.f0);
    s = addTerm(s, c + j + 2, x.f1);
    s = addTerm(s, c + j + 3, x.f2);
    s = addTerm(s, c + j + 4, x.f3);
  }
  for (; j < p; ++j) s = addTerm(s, c + j + 1, _mm256_set_pd(v[3][j], v[2][j], v[1][j], v[0][j]));
  _mm256_storeu_pd(scores, s);
}

__attribute__((target("avx2"))) void scoreRowsAvx2(const double* c,
                                                   const double* const* rowValues,
                                                   unsigned int count, unsigned int p,
                                                   double* scores) {
  unsigned int q = 0;
  for (; q + 8 <= count; q += 8) scoreEightRows(c, rowValues + q, p, scores + q);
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
