#include "service/row_scores.h"

#include "service/four_rows.h"

// Each product and each sum is rounded on its own, as orderedScore rounds
// them.
#include "runtime/unfused_arithmetic.h"

namespace {

void scoreRowsPlain(const double* c, const double* const* rowValues, unsigned int count,
                    unsigned int p, double* scores) {
  for (unsigned int q = 0; q < count; ++q) scores[q] = orderedScore(c[0], c + 1, rowValues[q], p);
}

#ifdef TALVORO_FOUR_ROWS_AVX2
// Four rows go in the four lanes of a register, their values turned so
// that a register holds one feature of the four rows.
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
    const FourColumns x = turnFourRows(v[0], v[1], v[2], v[3], j);
    const FourColumns y = turnFourRows(v[4], v[5], v[6], v[7], j);
    a = addTerm(a, c + j + 1, x.c0);
    b = addTerm(b, c + j + 1, y.c0);
    a = addTerm(a, c + j + 2, x.c1);
    b = addTerm(b, c + j + 2, y.c1);
    a = addTerm(a, c + j + 3, x.c2);
    b = addTerm(b, c + j + 3, y.c2);
    a = addTerm(a, c + j + 4, x.c3);
    b = addTerm(b, c + j + 4, y.c3);
  }
  for (; j < p; ++j) {
    a = addTerm(a, c + j + 1, columnOfFourRows(v[0], v[1], v[2], v[3], j));
    b = addTerm(b, c + j + 1, columnOfFourRows(v[4], v[5], v[6], v[7], j));
  }
  _mm256_storeu_pd(scores, a);
  _mm256_storeu_pd(scores + 4, b);
}

__attribute__((target("avx2"))) void scoreFourRows(const double* c, const double* const* v,
                                                   unsigned int p, double* scores) {
  __m256d s = _mm256_broadcast_sd(c);
  unsigned int j = 0;
  for (; j + 4 <= p; j += 4) {
    const FourColumns x = turnFourRows(v[0], v[1], v[2], v[3], j);
    s = addTerm(s, c + j + 1, x.c0);
    s = addTerm(s, c + j + 2, x.c1);
    s = addTerm(s, c + j + 3, x.c2);
    s = addTerm(s, c + j + 4, x.c3);
  }
  for (; j < p; ++j) s = addTerm(s, c + j + 1, columnOfFourRows(v[0], v[1], v[2], v[3], j));
  _mm256_storeu_pd(scores, s);
}

__attribute__((target("avx2"))) void scoreRowsAvx2(const double* c,
                                                   const double* const* rowValues,
                                                   unsigned int count, unsigned int p,
                                                   double* scores) {
  unsigned int q = 0;
  for (; q + 8 <= count; q += 8) scoreEightRows(c, rowValues + q, p, scores + q);
  const unsigned int left = count - q;
  if (left == 0) return;
  // The last few rows fill a group, their last row standing in for the
  // missing ones: one vector pass instead of a sum of one row at a time.
  const double* padded[8];
  double out[8];
  for (unsigned int k = 0; k < 8; ++k) padded[k] = rowValues[q + (k < left ? k : left - 1)];
  if (left > 4) {
    scoreEightRows(c, padded, p, out);
  } else {
    scoreFourRows(c, padded, p, out);
  }
  for (unsigned int k = 0; k < left; ++k) scores[q + k] = out[k];
}
#endif

using RowScores = void (*)(const double*, const double* const*, unsigned int, unsigned int,
                           double*);

RowScores chooseRowScores() {
#ifdef TALVORO_FOUR_ROWS_AVX2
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
