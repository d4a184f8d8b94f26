// The inner loops of the lasso engine over contiguous columns.  Each keeps
// several independent partial sums in vector registers (eight lanes), so
// the loops run at the speed of memory rather than of one chain of
// additions; the summation order is fixed by the code, never by where the
// data sit or which thread calls.  On x86-64 processors with AVX2 the same
// loops run on 256-bit registers, chosen once per process; no multiply-add
// is fused, so both variants round alike and give the same results.
#pragma once

#include <cstddef>

// Vectors shorter than this are handled inline: for them the call into a
// vector kernel costs about as much as the arithmetic.
constexpr std::size_t kShortVector = 16;

double denseDotKernel(const double* a, const double* b, std::size_t n);
void denseAxpyKernel(double alpha, const double* x, double* y, std::size_t n);
double denseAxpyDotKernel(double alpha, const double* x, double* y, const double* z,
                          std::size_t n, const double* ahead);
double denseDotAheadKernel(const double* a, const double* b, std::size_t n,
                           const double* ahead);

// Sum of a[i] * b[i], i = 0 .. n - 1 (0-based pointers).
inline double denseDot(const double* a, const double* b, std::size_t n) {
  if (n >= kShortVector) return denseDotKernel(a, b, n);
  double s0 = 0.0, s1 = 0.0;
  std::size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    s0 += a[i] * b[i];
    s1 += a[i + 1] * b[i + 1];
  }
  if (i < n) s0 += a[i] * b[i];
  return s0 + s1;
}

// out[q] = denseDot(a[q], b, n) for q = 0..3, reading b once (n of at
// least kShortVector; shorter vectors go through denseDot).
void denseDot4(const double* const* a, const double* b, std::size_t n, double* out);

// y[i] += alpha * x[i].
inline void denseAxpy(double alpha, const double* x, double* y, std::size_t n) {
  if (n >= kShortVector) {
    denseAxpyKernel(alpha, x, y, n);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) y[i] += alpha * x[i];
}

// y_q[i] += alpha[q] * x[i] for the four vectors y_0 .. y_3, reading x once;
// each y_q receives exactly what denseAxpy(alpha[q], x, y_q, n) gives it
// (n of at least kShortVector).
void denseAxpy4(const double* alpha, const double* x, double* const* y, std::size_t n);

// y[i] += alpha * x[i], then the sum of z[i] * y[i] over the new y, in one
// pass over y: exactly denseAxpy(alpha, x, y, n) followed by
// denseDot(z, y, n).  The residual mode of the descent applies each
// coordinate's change to the residual while it reads the residual for the
// next coordinate's inner product.
//
// `ahead` names the vector the caller reads next (n values, or z when none
// is known): its cache lines are requested during the pass, one per line
// of z, so that it arrives from the outer caches while this pass runs.
inline double denseAxpyDot(double alpha, const double* x, double* y, const double* z,
                           std::size_t n, const double* ahead) {
  if (n >= kShortVector) return denseAxpyDotKernel(alpha, x, y, z, n, ahead);
  denseAxpy(alpha, x, y, n);
  return denseDot(z, y, n);
}

// denseDot(a, b, n), requesting the cache lines of `ahead` as above.
inline double denseDotAhead(const double* a, const double* b, std::size_t n,
                            const double* ahead) {
  if (n >= kShortVector) return denseDotAheadKernel(a, b, n, ahead);
  return denseDot(a, b, n);
}

// One pass of the residual mode over r (n values): first the pending
// changes r[i] += step[q] * column[q][i] for q = 0 .. pendingCount - 1 (at
// most 2), in that order, then out[0] = <z0, r> over the new r; with z1
// (else none) also out[1] = <z1, r> and out[2] = <z0, z1>.  Every value is
// exactly what denseAxpy and denseDot give one after the other.  The
// descent applies the last coordinates' changes while it reads the
// residual for the next two inner products, so that two coordinate updates
// cost one pass over the residual; the product of the two columns carries
// the first update into the second one's inner product.
//
// `ahead0` and `ahead1` name the columns the caller reads next (n values
// each; z0 when none is known): their cache lines are requested during the
// pass, one per line of z0 and of z1, so that they arrive from the outer
// caches while this pass runs.
void denseResidualPass(const double* const* column, const double* step,
                       unsigned int pendingCount, double* r, const double* z0,
                       const double* z1, std::size_t n, const double* ahead0,
                       const double* ahead1, double* out);

// x[i] = (x[i] - centre) * factor[i], then, by denseDivide, x[i] = x[i] /
// divisor: the steps that standardise a column, each element rounded as
// the plain loop rounds it.
void denseCentreScale(double* x, double centre, const double* factor, std::size_t n);
void denseDivide(double* x, double divisor, std::size_t n);

// Sum of squares of x[i].
inline double denseSquares(const double* x, std::size_t n) { return denseDot(x, x, n); }
