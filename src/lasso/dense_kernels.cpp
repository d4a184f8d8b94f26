/*
 * Dense vector arithmetic on columns of doubles: inner products, scaled additions, a combined
 * update-and-multiply pass, centring with scaling, and division. The arithmetic is written as
 * inline bodies over four lanes, which thin wrappers compile once for the build's own target and
 * once for AVX2; some kernels also have a hand-written AVX-512 form. At program start the
 * processor is queried once and a constant table of function pointers is filled, and the public
 * functions at the end forward their arguments through that table. Sums are split into the same
 * partial sums in each variant, so the choice of processor affects speed but not results. Apart
 * from that table, which is read-only after start-up, the kernels share no state and work only on
 * the arrays passed in.
 */
#include "lasso/dense_kernels.h"

#include <cstring>

// Every product and sum is rounded on its own (no fused multiply-add), so
// the grouped and the single kernels, their vector bodies and scalar tails,
// and the baseline and AVX2 variants all give bit-identical results.
#include "runtime/unfused_arithmetic.h"
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace {

// GNU vector extensions: on a baseline target the compiler splits them into
// 128-bit halves, on an AVX2 target they fill one register each.
typedef double Lane4 __attribute__((vector_size(32)));

// Forced inlining is what lets one body serve several instruction sets: the code is generated
// inside the wrapper, under that wrapper's target attribute. Left as an ordinary call, the body
// would be compiled for the baseline target even when reached from an AVX2 wrapper.
#define KERNEL_INLINE inline __attribute__((always_inline))

// The descent reads columns that lie one after another, or the next marked
// one: each pass asks for the line kAheadDoubles past the one it reads,
// running on into `ahead` once past its own end.  Prefetches change no value.
constexpr std::size_t kAheadDoubles = 256;

// With n = 1000, a pass at i = 0 asks for stream[256], and at i = 744 the position reaches 1000
// and becomes ahead[0], so the next column starts arriving before this one is finished. The last
// arguments mean a read with moderate locality.
KERNEL_INLINE void prefetchAhead(const double* stream, std::size_t n, std::size_t i,
                                 const double* ahead) {
  // Called once per block of eight doubles, which is 64 bytes, the size of a cache line on x86.
  const std::size_t at = i + kAheadDoubles;
  __builtin_prefetch(at < n ? stream + at : ahead + (at - n), 0, 2);
}

// The copy through memcpy allows any address; dereferencing p as a Lane4 pointer would promise
// 32-byte alignment, which columns of doubles need not have. The compiler turns it into a plain
// unaligned load.
KERNEL_INLINE Lane4 load4(const double* p) {
  Lane4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

KERNEL_INLINE void store4(double* p, const Lane4& v) { std::memcpy(p, &v, sizeof v); }

// The parentheses fix the order of the additions. Floating-point addition is not associative, so
// another grouping could change the last bits and break the agreement with laneSum8.
KERNEL_INLINE double laneSum(const Lane4& v) { return (v[0] + v[1]) + (v[2] + v[3]); }

// With kAhead, the pass also asks for the lines of `ahead` (prefetchAhead).
template <bool kAhead>
KERNEL_INLINE double dotBody(const double* a, const double* b, std::size_t n,
                             const double* ahead) {
  // Lane m of s0 collects the products whose index is m modulo 8, and lane m of s1 those at m + 4.
  // Any new variant must keep this split, because it determines the rounding. For n = 11, indices
  // 0 to 7 go through the lanes and 8 to 10 through the tail.
  Lane4 s0 = {0.0, 0.0, 0.0, 0.0};
  Lane4 s1 = s0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    if (kAhead) prefetchAhead(a, n, i, ahead);
    s0 += load4(a + i) * load4(b + i);
    s1 += load4(a + i + 4) * load4(b + i + 4);
  }
  // The tail has its own sum, added last, rather than continuing in a lane. For n below 8 the
  // lanes stay zero and the tail is the whole result; for n = 0 the result is 0.
  double tail = 0.0;
  for (; i < n; ++i) tail += a[i] * b[i];
  return laneSum(s0 + s1) + tail;
}

// Adds alpha times x to y and returns the inner product of z with the updated y, in one trip
// through memory instead of two. The result has the same bits as axpyBody followed by dotBody,
// since both the element updates and the split into partial sums are the same.
KERNEL_INLINE double axpyDotBody(double alpha, const double* x, double* y, const double* z,
                                 std::size_t n, const double* ahead) {
  const Lane4 a = {alpha, alpha, alpha, alpha};
  Lane4 s0 = {0.0, 0.0, 0.0, 0.0};
  Lane4 s1 = s0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    // Only z is asked for ahead of time; x and y are left to the processor's own prefetching.
    prefetchAhead(z, n, i, ahead);
    const Lane4 y0 = load4(y + i) + a * load4(x + i);
    const Lane4 y1 = load4(y + i + 4) + a * load4(x + i + 4);
    store4(y + i, y0);
    store4(y + i + 4, y1);
    // The product takes y0 from the register, which holds the value just stored, so y is not read
    // back.
    s0 += load4(z + i) * y0;
    s1 += load4(z + i + 4) * y1;
  }
  double tail = 0.0;
  for (; i < n; ++i) {
    // The update has to come before the product: tail must see the new y[i], as the blocks above
    // do.
    y[i] += alpha * x[i];
    tail += z[i] * y[i];
  }
  return laneSum(s0 + s1) + tail;
}

// One pass of the residual mode: the pending changes (P of them, in
// order), then the inner products with z0 and, when kTwo, with z1 and of
// z0 with z1.  The sums run as in dotBody, so each equals denseDot's.
template <unsigned int P, bool kTwo>
KERNEL_INLINE void residualPassBody(const double* const* column, const double* step,
                                    double* r, const double* z0, const double* z1,
                                    std::size_t n, const double* ahead0, const double* ahead1,
                                    double* out) {
  // Entries of column and step are read only up to P, so with nothing pending neither array is
  // touched. P and kTwo are compile-time constants, so the tests on them inside the loop leave no
  // branches behind.
  const double* x0 = P >= 1 ? column[0] : nullptr;
  const double* x1 = P >= 2 ? column[1] : nullptr;
  const double c0 = P >= 1 ? step[0] : 0.0;
  const double c1 = P >= 2 ? step[1] : 0.0;
  const Lane4 a0 = {c0, c0, c0, c0};
  const Lane4 a1 = {c1, c1, c1, c1};
  const Lane4 zero = {0.0, 0.0, 0.0, 0.0};
  // The s sums belong to z0 with r, the t sums to z1 with r, and the g sums to z0 with z1; the
  // digit tells the first four lanes of a block from the last four.
  Lane4 s0 = zero, s1 = zero, t0 = zero, t1 = zero, g0 = zero, g1 = zero;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    prefetchAhead(z0, n, i, ahead0);
    if (kTwo) prefetchAhead(z1, n, i, ahead1);
    Lane4 r0 = load4(r + i);
    Lane4 r1 = load4(r + i + 4);
    // The first change is added and rounded before the second. Merging them into a0 * x0 + a1 * x1
    // first would round differently from two separate additions to r.
    if (P >= 1) {
      r0 = r0 + a0 * load4(x0 + i);
      r1 = r1 + a0 * load4(x0 + i + 4);
    }
    if (P >= 2) {
      r0 = r0 + a1 * load4(x1 + i);
      r1 = r1 + a1 * load4(x1 + i + 4);
    }
    // With no pending change r is only read, so the store is skipped.
    if (P >= 1) {
      store4(r + i, r0);
      store4(r + i + 4, r1);
    }
    const Lane4 u0 = load4(z0 + i);
    const Lane4 u1 = load4(z0 + i + 4);
    // The products use r0 and r1 after both changes, so the sums refer to the fully updated
    // residual.
    s0 += u0 * r0;
    s1 += u1 * r1;
    if (kTwo) {
      const Lane4 v0 = load4(z1 + i);
      const Lane4 v1 = load4(z1 + i + 4);
      t0 += v0 * r0;
      t1 += v1 * r1;
      g0 += u0 * v0;
      g1 += u1 * v1;
    }
  }
  double sTail = 0.0, tTail = 0.0, gTail = 0.0;
  for (; i < n; ++i) {
    // Same order as in the blocks: both changes to r[i] first, then the products that read it.
    if (P >= 1) r[i] += c0 * x0[i];
    if (P >= 2) r[i] += c1 * x1[i];
    sTail += z0[i] * r[i];
    if (kTwo) {
      tTail += z1[i] * r[i];
      gTail += z0[i] * z1[i];
    }
  }
  out[0] = laneSum(s0 + s1) + sTail;
  // Without a second column, out[1] and out[2] are left unwritten, so out may then be a single
  // double; with one it needs room for three.
  if (kTwo) {
    out[1] = laneSum(t0 + t1) + tTail;
    out[2] = laneSum(g0 + g1) + gTail;
  }
}

// Turns the run-time count into the template argument P. Anything above 1 takes the two-change
// body, which reads exactly two columns and steps, so pendingCount must be 0, 1 or 2 here.
template <bool kTwo>
KERNEL_INLINE void residualPassPending(const double* const* column, const double* step,
                                       unsigned int pendingCount, double* r, const double* z0,
                                       const double* z1, std::size_t n, const double* ahead0,
                                       const double* ahead1, double* out) {
  if (pendingCount == 0)
    residualPassBody<0, kTwo>(column, step, r, z0, z1, n, ahead0, ahead1, out);
  else if (pendingCount == 1)
    residualPassBody<1, kTwo>(column, step, r, z0, z1, n, ahead0, ahead1, out);
  else
    residualPassBody<2, kTwo>(column, step, r, z0, z1, n, ahead0, ahead1, out);
}

// A null z1 selects the one-column form; ahead1 is then never used.
KERNEL_INLINE void residualPassAny(const double* const* column, const double* step,
                                   unsigned int pendingCount, double* r, const double* z0,
                                   const double* z1, std::size_t n, const double* ahead0,
                                   const double* ahead1, double* out) {
  if (z1 == nullptr)
    residualPassPending<false>(column, step, pendingCount, r, z0, z1, n, ahead0, ahead1, out);
  else
    residualPassPending<true>(column, step, pendingCount, r, z0, z1, n, ahead0, ahead1, out);
}

// Four inner products against the same b. Each block of b is loaded once and used for the four
// columns, which saves most of the reads of b compared with four separate calls. Each out[q] has
// the bits dotBody would give for a[q] and b.
KERNEL_INLINE void dot4Body(const double* const* a, const double* b, std::size_t n,
                            double* out) {
  const double* a0 = a[0];
  const double* a1 = a[1];
  const double* a2 = a[2];
  const double* a3 = a[3];
  const Lane4 zero = {0.0, 0.0, 0.0, 0.0};
  // In these names the first digit is the column and the second the half of the block, so s20 and
  // s21 together play the part of s0 and s1 in dotBody for column 2.
  Lane4 s00 = zero, s01 = zero, s10 = zero, s11 = zero;
  Lane4 s20 = zero, s21 = zero, s30 = zero, s31 = zero;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const Lane4 b0 = load4(b + i);
    const Lane4 b1 = load4(b + i + 4);
    s00 += load4(a0 + i) * b0;
    s01 += load4(a0 + i + 4) * b1;
    s10 += load4(a1 + i) * b0;
    s11 += load4(a1 + i + 4) * b1;
    s20 += load4(a2 + i) * b0;
    s21 += load4(a2 + i + 4) * b1;
    s30 += load4(a3 + i) * b0;
    s31 += load4(a3 + i + 4) * b1;
  }
  double t0 = 0.0, t1 = 0.0, t2 = 0.0, t3 = 0.0;
  for (; i < n; ++i) {
    t0 += a0[i] * b[i];
    t1 += a1[i] * b[i];
    t2 += a2[i] * b[i];
    t3 += a3[i] * b[i];
  }
  out[0] = laneSum(s00 + s01) + t0;
  out[1] = laneSum(s10 + s11) + t1;
  out[2] = laneSum(s20 + s21) + t2;
  out[3] = laneSum(s30 + s31) + t3;
}

// Adds alpha times x to y in place. Each element is computed independently of its neighbours, so
// block size and tail cannot influence the result here, unlike in the sums.
KERNEL_INLINE void axpyBody(double alpha, const double* x, double* y, std::size_t n) {
  const Lane4 a = {alpha, alpha, alpha, alpha};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    store4(y + i, load4(y + i) + a * load4(x + i));
    store4(y + i + 4, load4(y + i + 4) + a * load4(x + i + 4));
  }
  for (; i < n; ++i) y[i] += alpha * x[i];
}

// Adds multiples of one x to four different columns, y[q] += alpha[q] * x, loading x once per
// block. x must not overlap the y columns: a block keeps the x it loaded at the start, while the
// tail reads x[i] again after each write.
KERNEL_INLINE void axpy4Body(const double* alpha, const double* x, double* const* y,
                            std::size_t n) {
  const Lane4 a0 = {alpha[0], alpha[0], alpha[0], alpha[0]};
  const Lane4 a1 = {alpha[1], alpha[1], alpha[1], alpha[1]};
  const Lane4 a2 = {alpha[2], alpha[2], alpha[2], alpha[2]};
  const Lane4 a3 = {alpha[3], alpha[3], alpha[3], alpha[3]};
  double* y0 = y[0];
  double* y1 = y[1];
  double* y2 = y[2];
  double* y3 = y[3];
  std::size_t i = 0;
  // Blocks of four suffice because no partial sums are formed whose split would have to match the
  // other variants.
  for (; i + 4 <= n; i += 4) {
    const Lane4 v = load4(x + i);
    store4(y0 + i, load4(y0 + i) + a0 * v);
    store4(y1 + i, load4(y1 + i) + a1 * v);
    store4(y2 + i, load4(y2 + i) + a2 * v);
    store4(y3 + i, load4(y3 + i) + a3 * v);
  }
  for (; i < n; ++i) {
    y0[i] += alpha[0] * x[i];
    y1[i] += alpha[1] * x[i];
    y2[i] += alpha[2] * x[i];
    y3[i] += alpha[3] * x[i];
  }
}

// Replaces x[i] by (x[i] - centre) * factor[i] in place, with a separate factor for each element.
// For x[i] = 5, centre = 3 and factor[i] = 0.5 the result is 1.
KERNEL_INLINE void centreScaleBody(double* x, double centre, const double* factor,
                                   std::size_t n) {
  const Lane4 c = {centre, centre, centre, centre};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) store4(x + i, (load4(x + i) - c) * load4(factor + i));
  for (; i < n; ++i) x[i] = (x[i] - centre) * factor[i];
}

// Divides each element rather than multiplying by a reciprocal, which would round twice: in
// doubles 49 / 49 is 1, but 49 * (1 / 49) falls just below 1. The divisor is not checked, so zero
// gives infinities or NaN by the usual IEEE rules.
KERNEL_INLINE void divideBody(double* x, double divisor, std::size_t n) {
  const Lane4 d = {divisor, divisor, divisor, divisor};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) store4(x + i, load4(x + i) / d);
  for (; i < n; ++i) x[i] = x[i] / divisor;
}

// The baseline wrappers carry no target attribute, so they use just the instructions the build as
// a whole allows and serve as the fallback on any processor it supports.
double dotBaseline(const double* a, const double* b, std::size_t n) {
  return dotBody<false>(a, b, n, nullptr);
}
void dot4Baseline(const double* const* a, const double* b, std::size_t n, double* out) {
  dot4Body(a, b, n, out);
}
void axpyBaseline(double alpha, const double* x, double* y, std::size_t n) {
  axpyBody(alpha, x, y, n);
}
double axpyDotBaseline(double alpha, const double* x, double* y, const double* z,
                       std::size_t n, const double* ahead) {
  return axpyDotBody(alpha, x, y, z, n, ahead);
}
double dotAheadBaseline(const double* a, const double* b, std::size_t n, const double* ahead) {
  return dotBody<true>(a, b, n, ahead);
}
void residualPassBaseline(const double* const* column, const double* step,
                          unsigned int pendingCount, double* r, const double* z0,
                          const double* z1, std::size_t n, const double* ahead0,
                          const double* ahead1, double* out) {
  residualPassAny(column, step, pendingCount, r, z0, z1, n, ahead0, ahead1, out);
}
void axpy4Baseline(const double* alpha, const double* x, double* const* y, std::size_t n) {
  axpy4Body(alpha, x, y, n);
}
void centreScaleBaseline(double* x, double centre, const double* factor, std::size_t n) {
  centreScaleBody(x, centre, factor, n);
}
void divideBaseline(double* x, double divisor, std::size_t n) { divideBody(x, divisor, n); }
using DotKernel = double (*)(const double*, const double*, std::size_t);
using Dot4Kernel = void (*)(const double* const*, const double*, std::size_t, double*);
using AxpyKernel = void (*)(double, const double*, double*, std::size_t);
using Axpy4Kernel = void (*)(const double*, const double*, double* const*, std::size_t);
using CentreScaleKernel = void (*)(double*, double, const double*, std::size_t);
using DivideKernel = void (*)(double*, double, std::size_t);
using AxpyDotKernel = double (*)(double, const double*, double*, const double*, std::size_t,
                                 const double*);
using DotAheadKernel = double (*)(const double*, const double*, std::size_t, const double*);
using ResidualPassKernel = void (*)(const double* const*, const double*, unsigned int, double*,
                                    const double*, const double*, std::size_t, const double*,
                                    const double*, double*);

// One entry for each kernel, filled by position in chooseKernels. The nine pointer types all
// differ, so entries listed in the wrong order do not compile.
struct Kernels {
  DotKernel dot;
  Dot4Kernel dot4;
  AxpyKernel axpy;
  Axpy4Kernel axpy4;
  AxpyDotKernel axpyDot;
  DotAheadKernel dotAhead;
  ResidualPassKernel residualPass;
  CentreScaleKernel centreScale;
  DivideKernel divide;
};

#if defined(__x86_64__) && defined(__GNUC__)
// Tells chooseKernels that the AVX2 wrappers exist; without it the processor is not queried and
// the baseline table is used.
#define TALVORO_AVX2_KERNELS 1
// The attribute allows AVX2 instructions in this function alone, so the rest of the program still
// runs on older processors. Such a wrapper may be called only after the processor has been found
// to support AVX2.
__attribute__((target("avx2"))) double dotAvx2(const double* a, const double* b,
                                                    std::size_t n) {
  return dotBody<false>(a, b, n, nullptr);
}
__attribute__((target("avx2"))) void dot4Avx2(const double* const* a, const double* b,
                                                   std::size_t n, double* out) {
  dot4Body(a, b, n, out);
}
__attribute__((target("avx2"))) void axpyAvx2(double alpha, const double* x, double* y,
                                                   std::size_t n) {
  axpyBody(alpha, x, y, n);
}
__attribute__((target("avx2"))) double axpyDotAvx2(double alpha, const double* x, double* y,
                                                   const double* z, std::size_t n,
                                                   const double* ahead) {
  return axpyDotBody(alpha, x, y, z, n, ahead);
}
__attribute__((target("avx2"))) double dotAheadAvx2(const double* a, const double* b,
                                                    std::size_t n, const double* ahead) {
  return dotBody<true>(a, b, n, ahead);
}
__attribute__((target("avx2"))) void residualPassAvx2(const double* const* column,
                                                     const double* step,
                                                     unsigned int pendingCount, double* r,
                                                     const double* z0, const double* z1,
                                                     std::size_t n, const double* ahead0,
                                                     const double* ahead1, double* out) {
  residualPassAny(column, step, pendingCount, r, z0, z1, n, ahead0, ahead1, out);
}
__attribute__((target("avx2"))) void axpy4Avx2(const double* alpha, const double* x,
                                                    double* const* y, std::size_t n) {
  axpy4Body(alpha, x, y, n);
}
__attribute__((target("avx2"))) void centreScaleAvx2(double* x, double centre,
                                                       const double* factor, std::size_t n) {
  centreScaleBody(x, centre, factor, n);
}
__attribute__((target("avx2"))) void divideAvx2(double* x, double divisor, std::size_t n) {
  divideBody(x, divisor, n);
}
#endif

// AVX-512: one 512-bit register holds the two four-lane partial sums of
// the bodies above (lanes 0-3 are s0, lanes 4-7 are s1) and the lanes are
// added in the same order, so the results are the same bits again.
typedef double Lane8 __attribute__((vector_size(64)));

KERNEL_INLINE Lane8 load8(const double* p) {
  Lane8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

KERNEL_INLINE void store8(double* p, const Lane8& v) { std::memcpy(p, &v, sizeof v); }

// Adding lanes 0 and 4, 1 and 5, and so on comes first because it reproduces s0 + s1; the rest
// follows laneSum. A plain left-to-right sum of the eight lanes could differ in the last bits.
KERNEL_INLINE double laneSum8(const Lane8& v) {
  return ((v[0] + v[4]) + (v[1] + v[5])) + ((v[2] + v[6]) + (v[3] + v[7]));
}

// Eight-lane counterpart of dotBody: s holds s0 and s1 side by side, and the tail is again summed
// apart and added last.
template <bool kAhead>
__attribute__((target("avx512f"), always_inline)) inline double dot8Body(const double* a,
                                                                      const double* b,
                                                                      std::size_t n,
                                                                      const double* ahead) {
  Lane8 s = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    if (kAhead) prefetchAhead(a, n, i, ahead);
    s += load8(a + i) * load8(b + i);
  }
  double tail = 0.0;
  for (; i < n; ++i) tail += a[i] * b[i];
  return laneSum8(s) + tail;
}

__attribute__((target("avx512f"))) double dotAvx512(const double* a, const double* b,
                                                    std::size_t n) {
  return dot8Body<false>(a, b, n, nullptr);
}

__attribute__((target("avx512f"))) double dotAheadAvx512(const double* a, const double* b,
                                                         std::size_t n, const double* ahead) {
  return dot8Body<true>(a, b, n, ahead);
}

// Eight-lane counterpart of axpyDotBody, with the same block length, the same use of the updated y
// and the same separate tail.
__attribute__((target("avx512f"))) double axpyDotAvx512(double alpha, const double* x, double* y,
                                                        const double* z, std::size_t n,
                                                        const double* ahead) {
  const Lane8 a = {alpha, alpha, alpha, alpha, alpha, alpha, alpha, alpha};
  Lane8 s = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    prefetchAhead(z, n, i, ahead);
    const Lane8 v = load8(y + i) + a * load8(x + i);
    store8(y + i, v);
    s += load8(z + i) * v;
  }
  double tail = 0.0;
  for (; i < n; ++i) {
    y[i] += alpha * x[i];
    tail += z[i] * y[i];
  }
  return laneSum8(s) + tail;
}

// Here one register for each column replaces the pair of partial sums in dot4Body, so four
// accumulators do the work of eight.
__attribute__((target("avx512f"))) void dot4Avx512(const double* const* a, const double* b,
                                                   std::size_t n, double* out) {
  const double* a0 = a[0];
  const double* a1 = a[1];
  const double* a2 = a[2];
  const double* a3 = a[3];
  const Lane8 zero = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  Lane8 s0 = zero, s1 = zero, s2 = zero, s3 = zero;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const Lane8 v = load8(b + i);
    s0 += load8(a0 + i) * v;
    s1 += load8(a1 + i) * v;
    s2 += load8(a2 + i) * v;
    s3 += load8(a3 + i) * v;
  }
  double t0 = 0.0, t1 = 0.0, t2 = 0.0, t3 = 0.0;
  for (; i < n; ++i) {
    t0 += a0[i] * b[i];
    t1 += a1[i] * b[i];
    t2 += a2[i] * b[i];
    t3 += a3[i] * b[i];
  }
  out[0] = laneSum8(s0) + t0;
  out[1] = laneSum8(s1) + t1;
  out[2] = laneSum8(s2) + t2;
  out[3] = laneSum8(s3) + t3;
}

__attribute__((target("avx512f"))) void axpyAvx512(double alpha, const double* x, double* y,
                                                   std::size_t n) {
  const Lane8 a = {alpha, alpha, alpha, alpha, alpha, alpha, alpha, alpha};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) store8(y + i, load8(y + i) + a * load8(x + i));
  for (; i < n; ++i) y[i] += alpha * x[i];
}

// Tries the widest instruction set first. The order matters, because a processor with AVX-512 also
// reports AVX2 and would otherwise stop at the narrower table.
Kernels chooseKernels() {
#ifdef TALVORO_AVX2_KERNELS
  // This runs during static initialisation, possibly before the compiler's runtime has collected
  // the processor's features, so the collection is requested explicitly before the first query.
  __builtin_cpu_init();
  // The additions to four columns, the residual pass, the centring and the division keep their
  // AVX2 form in this table. Mixing widths is harmless because the variants agree bit for bit.
  if (__builtin_cpu_supports("avx512f"))
    return Kernels{dotAvx512,        dot4Avx512,    axpyAvx512,
                   axpy4Avx2,      axpyDotAvx512, dotAheadAvx512,
                   residualPassAvx2, centreScaleAvx2, divideAvx2};
  if (__builtin_cpu_supports("avx2"))
    return Kernels{dotAvx2,          dot4Avx2,    axpyAvx2,
                   axpy4Avx2,        axpyDotAvx2, dotAheadAvx2,
                   residualPassAvx2, centreScaleAvx2, divideAvx2};
#endif
  return Kernels{dotBaseline,          dot4Baseline,    axpyBaseline,
                 axpy4Baseline,        axpyDotBaseline, dotAheadBaseline,
                 residualPassBaseline, centreScaleBaseline, divideBaseline};
}

// Chosen during static initialisation, before any thread exists.
const Kernels kKernels = chooseKernels();

}  // namespace

// The table is filled by a dynamic initialiser, and C++ leaves the order of those between source
// files open. Static initialisers elsewhere must therefore not call this or the other functions
// that go through kKernels.
double denseDotKernel(const double* a, const double* b, std::size_t n) {
  return kKernels.dot(a, b, n);
}

void denseDot4(const double* const* a, const double* b, std::size_t n, double* out) {
  kKernels.dot4(a, b, n, out);
}

void denseAxpyKernel(double alpha, const double* x, double* y, std::size_t n) {
  kKernels.axpy(alpha, x, y, n);
}

double denseAxpyDotKernel(double alpha, const double* x, double* y, const double* z,
                          std::size_t n, const double* ahead) {
  return kKernels.axpyDot(alpha, x, y, z, n, ahead);
}

double denseDotAheadKernel(const double* a, const double* b, std::size_t n,
                           const double* ahead) {
  return kKernels.dotAhead(a, b, n, ahead);
}

// Applies the pending changes to r, then returns z0·r in out[0] and, if z1 is given, z1·r in
// out[1] and z0·z1 in out[2]. With r = (3, 1), one pending column (1, 2) with step -0.5, z0 = (1,
// 1) and z1 = (0, 2), r becomes (2.5, 0) and out is 2.5, 0, 2. Thus out[2] can correct out[1] for
// a later step d on z0, up to rounding: d = -0.5 gives 0 - 0.5 * 2 = -1 without another pass over
// r.
void denseResidualPass(const double* const* column, const double* step,
                       unsigned int pendingCount, double* r, const double* z0,
                       const double* z1, std::size_t n, const double* ahead0,
                       const double* ahead1, double* out) {
  if (n >= kShortVector) {
    kKernels.residualPass(column, step, pendingCount, r, z0, z1, n, ahead0, ahead1, out);
    return;
  }
  // Below kShortVector the pass is made of separate calls, and the prefetch addresses go unused.
  // The changes must all be in r before the first inner product is taken.
  for (unsigned int q = 0; q < pendingCount; ++q) denseAxpy(step[q], column[q], r, n);
  out[0] = denseDot(z0, r, n);
  if (z1 != nullptr) {
    out[1] = denseDot(z1, r, n);
    out[2] = denseDot(z0, z1, n);
  }
}

void denseCentreScale(double* x, double centre, const double* factor, std::size_t n) {
  kKernels.centreScale(x, centre, factor, n);
}

void denseDivide(double* x, double divisor, std::size_t n) { kKernels.divide(x, divisor, n); }

void denseAxpy4(const double* alpha, const double* x, double* const* y, std::size_t n) {
  kKernels.axpy4(alpha, x, y, n);
}
