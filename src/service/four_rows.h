// Four rows of a row-major block turned so that each AVX2 register holds
// one column of the four rows: the step that lets several rows' sums run
// side by side in the lanes of one register.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TALVORO_FOUR_ROWS_AVX2 1

// The values j .. j + 3 of rows v0 .. v3, one column to a register.
struct FourColumns {
  __m256d c0, c1, c2, c3;
};

__attribute__((target("avx2"))) inline FourColumns turnFourRows(const double* v0,
                                                                const double* v1,
                                                                const double* v2,
                                                                const double* v3,
                                                                unsigned int j) {
  const __m256d r0 = _mm256_loadu_pd(v0 + j);
  const __m256d r1 = _mm256_loadu_pd(v1 + j);
  const __m256d r2 = _mm256_loadu_pd(v2 + j);
  const __m256d r3 = _mm256_loadu_pd(v3 + j);
  const __m256d lo01 = _mm256_unpacklo_pd(r0, r1);  // columns j and j + 2 of rows 0, 1
  const __m256d hi01 = _mm256_unpackhi_pd(r0, r1);  // j + 1 and j + 3
  const __m256d lo23 = _mm256_unpacklo_pd(r2, r3);
  const __m256d hi23 = _mm256_unpackhi_pd(r2, r3);
  return FourColumns{_mm256_permute2f128_pd(lo01, lo23, 0x20),
                     _mm256_permute2f128_pd(hi01, hi23, 0x20),
                     _mm256_permute2f128_pd(lo01, lo23, 0x31),
                     _mm256_permute2f128_pd(hi01, hi23, 0x31)};
}

// Column j of rows v0 .. v3 alone.
__attribute__((target("avx2"))) inline __m256d columnOfFourRows(const double* v0,
                                                                const double* v1,
                                                                const double* v2,
                                                                const double* v3,
                                                                unsigned int j) {
  return _mm256_set_pd(v3[j], v2[j], v1[j], v0[j]);
}
#endif
