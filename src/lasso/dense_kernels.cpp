#include "lasso/dense_kernels.h"

#include <cstring>

#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace {

// GNU vector extensions: on a baseline target the compiler splits them into
// 128-bit halves, on an AVX2 target they fill one register each.
typedef double Lane4 __attribute__((vector_size(32)));

#define KERNEL_INLINE inline __attribute__((always_inline))

KERNEL_INLINE Lane4 load4(const double* p) {
  Lane4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

KERNEL_INLINE void store4(double* p, const Lane4& v) { std::memcpy(p, &v, sizeof v); }

KERNEL_INLINE double laneSum(const Lane4& v) { return (v[0] + v[1]) + (v[2] + v[3]); }

KERNEL_INLINE double dotBody(const double* a, const double* b, std::size_t n) {
  Lane4 s0 = {0.0, 0.0, 0.0, 0.0};
  Lane4 s1 = s0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    s0 += load4(a + i) * load4(b + i);
    s1 += load4(a + i + 4) * load4(b + i + 4);
  }
  double tail = 0.0;
  for (; i < n; ++i) tail += a[i] * b[i];
  return laneSum(s0 + s1) + tail;
}

KERNEL_INLINE void axpyBody(double alpha, const double* x, double* y, std::size_t n) {
  const Lane4 a = {alpha, alpha, alpha, alpha};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    store4(y + i, load4(y + i) + a * load4(x + i));
    store4(y + i + 4, load4(y + i + 4) + a * load4(x + i + 4));
  }
  for (; i < n; ++i) y[i] += alpha * x[i];
}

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

double dotBaseline(const double* a, const double* b, std::size_t n) { return dotBody(a, b, n); }
void axpyBaseline(double alpha, const double* x, double* y, std::size_t n) {
  axpyBody(alpha, x, y, n);
}
void axpy4Baseline(const double* alpha, const double* x, double* const* y, std::size_t n) {
  axpy4Body(alpha, x, y, n);
}
using DotKernel = double (*)(const double*, const double*, std::size_t);
using AxpyKernel = void (*)(double, const double*, double*, std::size_t);
using Axpy4Kernel = void (*)(const double*, const double*, double* const*, std::size_t);

struct Kernels {
  DotKernel dot;
  AxpyKernel axpy;
  Axpy4Kernel axpy4;
};

#if defined(__x86_64__) && defined(__GNUC__)
#define TALVORO_AVX2_KERNELS 1
__attribute__((target("avx2,fma"))) double dotAvx2(const double* a, const double* b,
                                                    std::size_t n) {
  return dotBody(a, b, n);
}
__attribute__((target("avx2,fma"))) void axpyAvx2(double alpha, const double* x, double* y,
                                                   std::size_t n) {
  axpyBody(alpha, x, y, n);
}
__attribute__((target("avx2,fma"))) void axpy4Avx2(const double* alpha, const double* x,
                                                    double* const* y, std::size_t n) {
  axpy4Body(alpha, x, y, n);
}
#endif

Kernels chooseKernels() {
#ifdef TALVORO_AVX2_KERNELS
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
    return Kernels{dotAvx2, axpyAvx2, axpy4Avx2};
#endif
  return Kernels{dotBaseline, axpyBaseline, axpy4Baseline};
}

// Chosen during static initialisation, before any thread exists.
const Kernels kKernels = chooseKernels();

}  // namespace

double denseDot(const double* a, const double* b, std::size_t n) { return kKernels.dot(a, b, n); }

void denseAxpy(double alpha, const double* x, double* y, std::size_t n) {
  kKernels.axpy(alpha, x, y, n);
}

void denseAxpy4(const double* alpha, const double* x, double* const* y, std::size_t n) {
  kKernels.axpy4(alpha, x, y, n);
}
