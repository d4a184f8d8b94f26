// The inner loops of the lasso engine over contiguous columns.  Four
// independent partial sums let the compiler keep several multiply-adds in
// flight (and pair them into vector registers) without reassociating
// anything itself; the summation order is fixed, so a result never depends
// on where the data sit or which thread computes it.
#pragma once

#include <cstddef>

// Sum of a[i] * b[i] for i = 0 .. n - 1 (0-based pointers).
inline double denseDot(const double* __restrict a, const double* __restrict b, std::size_t n) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 += a[i] * b[i];
    s1 += a[i + 1] * b[i + 1];
    s2 += a[i + 2] * b[i + 2];
    s3 += a[i + 3] * b[i + 3];
  }
  for (; i < n; ++i) s0 += a[i] * b[i];
  return (s0 + s1) + (s2 + s3);
}

// y[i] += alpha * x[i] for i = 0 .. n - 1.
inline void denseAxpy(double alpha, const double* __restrict x, double* __restrict y,
                      std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) y[i] += alpha * x[i];
}

// Sum of squares of x[i] for i = 0 .. n - 1.
inline double denseSquares(const double* x, std::size_t n) { return denseDot(x, x, n); }
