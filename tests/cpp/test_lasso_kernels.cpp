#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "lasso/dense_kernels.h"

namespace {

std::vector<double> randomVector(std::size_t n, unsigned int seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> v(n);
  for (double& x : v) x = normal(rng);
  return v;
}

// The grouped kernels must give each vector exactly what the single ones
// give it, so results never depend on how the engine groups its work.
// (Vectors shorter than kShortVector never reach the grouped kernels.)
TEST(LassoKernels, GroupedKernelsRepeatTheSingleOnesExactly) {
  for (std::size_t n : {16u, 17u, 23u, 24u, 31u, 32u, 33u, 1000u, 1003u}) {
    std::vector<std::vector<double>> a;
    for (unsigned int q = 0; q < 4; ++q) a.push_back(randomVector(n, 10 + q));
    const std::vector<double> b = randomVector(n, 3);
    const double* columns[4] = {a[0].data(), a[1].data(), a[2].data(), a[3].data()};
    double grouped[4];
    denseDot4(columns, b.data(), n, grouped);
    double plain = 0.0;
    for (std::size_t i = 0; i < n; ++i) plain += a[0][i] * b[i];
    for (unsigned int q = 0; q < 4; ++q)
      EXPECT_EQ(grouped[q], denseDot(a[q].data(), b.data(), n)) << n << " " << q;
    EXPECT_NEAR(grouped[0], plain, 1e-12 * (1.0 + n));
    EXPECT_NEAR(denseDot(a[0].data(), b.data(), n % 16), [&] {
      double s = 0.0;
      for (std::size_t i = 0; i < n % 16; ++i) s += a[0][i] * b[i];
      return s;
    }(), 1e-13);

    std::vector<std::vector<double>> y1, y4;
    for (unsigned int q = 0; q < 4; ++q) {
      y1.push_back(randomVector(n, 20 + q));
      y4.push_back(y1.back());
    }
    const double alpha[4] = {0.5, -1.25, 3.0, 1e-3};
    double* targets[4] = {y4[0].data(), y4[1].data(), y4[2].data(), y4[3].data()};
    denseAxpy4(alpha, b.data(), targets, n);
    for (unsigned int q = 0; q < 4; ++q) {
      denseAxpy(alpha[q], b.data(), y1[q].data(), n);
      for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(y4[q][i], y1[q][i]) << n << " " << q;
    }
  }
}

// The fused step of the residual mode must leave the residual and return
// the inner product exactly as the two separate kernels do, for short
// vectors, vector bodies and every tail length.
TEST(LassoKernels, FusedAxpyDotRepeatsAxpyThenDotExactly) {
  for (std::size_t n : {1u, 7u, 15u, 16u, 17u, 23u, 24u, 31u, 1000u, 1003u}) {
    const std::vector<double> x = randomVector(n, 41);
    const std::vector<double> z = randomVector(n, 42);
    std::vector<double> fused = randomVector(n, 43);
    std::vector<double> apart = fused;
    const double alpha = -0.3125;
    const double product = denseAxpyDot(alpha, x.data(), fused.data(), z.data(), n, z.data());
    denseAxpy(alpha, x.data(), apart.data(), n);
    EXPECT_EQ(product, denseDot(z.data(), apart.data(), n)) << n;
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(fused[i], apart[i]) << n << " " << i;
    // The column read and the column added may be the same one.
    std::vector<double> same = apart;
    const double again = denseAxpyDot(0.75, x.data(), same.data(), x.data(), n, x.data());
    denseAxpy(0.75, x.data(), apart.data(), n);
    EXPECT_EQ(again, denseDot(x.data(), apart.data(), n)) << n;
  }
}

// One pass of the residual mode must leave the residual and return the
// inner products exactly as the separate kernels do, for short vectors,
// vector bodies and every tail length, with none, one or two pending
// changes and one or two columns read.
TEST(LassoKernels, ResidualPassRepeatsAxpysThenDotsExactly) {
  for (std::size_t n : {1u, 7u, 15u, 16u, 17u, 23u, 24u, 31u, 1000u, 1003u}) {
    const std::vector<double> x0 = randomVector(n, 41);
    const std::vector<double> x1 = randomVector(n, 44);
    const std::vector<double> z0 = randomVector(n, 42);
    const std::vector<double> z1 = randomVector(n, 45);
    const double* column[2] = {x0.data(), x1.data()};
    const double step[2] = {-0.3125, 1.75};
    for (unsigned int pending = 0; pending <= 2; ++pending) {
      for (bool two : {false, true}) {
        std::vector<double> pass = randomVector(n, 43);
        std::vector<double> apart = pass;
        double out[3] = {0.0, 0.0, 0.0};
        denseResidualPass(column, step, pending, pass.data(), z0.data(),
                          two ? z1.data() : nullptr, n, z0.data(), z1.data(), out);
        for (unsigned int q = 0; q < pending; ++q)
          denseAxpy(step[q], column[q], apart.data(), n);
        for (std::size_t i = 0; i < n; ++i)
          ASSERT_EQ(pass[i], apart[i]) << n << " " << pending << " " << i;
        EXPECT_EQ(out[0], denseDot(z0.data(), apart.data(), n)) << n << " " << pending;
        if (two) {
          EXPECT_EQ(out[1], denseDot(z1.data(), apart.data(), n)) << n << " " << pending;
          EXPECT_EQ(out[2], denseDot(z0.data(), z1.data(), n)) << n << " " << pending;
        }
      }
    }
    // The column read and the column added may be the same one.
    std::vector<double> same = randomVector(n, 46);
    std::vector<double> apart = same;
    double out[3];
    denseResidualPass(column, step, 1, same.data(), x0.data(), x0.data(), n, x0.data(),
                      x0.data(), out);
    denseAxpy(step[0], x0.data(), apart.data(), n);
    EXPECT_EQ(out[0], denseDot(x0.data(), apart.data(), n)) << n;
    EXPECT_EQ(out[2], denseDot(x0.data(), x0.data(), n)) << n;
  }
}

// Standardising a column in vector registers rounds every element as the
// plain loop does.
TEST(LassoKernels, CentreScaleAndDivideRoundAsThePlainLoops) {
  for (std::size_t n : {1u, 3u, 4u, 5u, 17u, 1003u}) {
    const std::vector<double> factor = randomVector(n, 51);
    std::vector<double> x = randomVector(n, 52);
    std::vector<double> plain = x;
    denseCentreScale(x.data(), 0.37, factor.data(), n);
    denseDivide(x.data(), 2.9, n);
    for (std::size_t i = 0; i < n; ++i) {
      plain[i] = (plain[i] - 0.37) * factor[i];
      plain[i] = plain[i] / 2.9;
      EXPECT_EQ(x[i], plain[i]) << n << " " << i;
    }
  }
}

}  // namespace
