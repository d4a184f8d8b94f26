// The inner loops of the lasso engine over contiguous columns.  Each keeps
// several independent partial sums in vector registers (eight lanes), so
// the loops run at the speed of memory rather than of one chain of
// additions; the summation order is fixed by the code, never by where the
// data sit or which thread calls.  On x86-64 processors with AVX2 the same
// loops run on 256-bit registers, chosen once per process; no multiply-add
// is fused, so both variants round alike and give the same results.
#pragma once

#include <cstddef>

// Sum of a[i] * b[i], i = 0 .. n - 1 (0-based pointers).
double denseDot(const double* a, const double* b, std::size_t n);

// out[q] = denseDot(a[q], b, n) for q = 0..3, reading b once.
void denseDot4(const double* const* a, const double* b, std::size_t n, double* out);

// y[i] += alpha * x[i].
void denseAxpy(double alpha, const double* x, double* y, std::size_t n);

// y_q[i] += alpha[q] * x[i] for the four vectors y_0 .. y_3, reading x once;
// each y_q receives exactly what denseAxpy(alpha[q], x, y_q, n) gives it.
void denseAxpy4(const double* alpha, const double* x, double* const* y, std::size_t n);

// Sum of squares of x[i].
inline double denseSquares(const double* x, std::size_t n) { return denseDot(x, x, n); }
