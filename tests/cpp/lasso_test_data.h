// Random regression data for the lasso engine's tests, in the layouts the
// engine reads: a response indexed by case number and a covariate-major
// matrix of 1-based column views.
#pragma once

#include <cmath>
#include <random>
#include <vector>

#include "lasso/cdl_info.h"

struct LassoData {
  unsigned int n = 0;
  unsigned int p = 0;
  std::vector<double> yStore;                // [0] unused
  std::vector<std::vector<double>> columns;  // columns[j - 1][h], [0] unused
  std::vector<double*> views;                // views[j] = columns[j - 1].data()
  double* y() { return yStore.data(); }
  double** X() { return views.data(); }
};

// Correlated Gaussian covariates (every covariate shares a common factor
// with weight `shared`), shifted and scaled differently so standardisation
// matters; a sparse true coefficient vector; Gaussian noise.
inline LassoData makeLassoData(unsigned int n, unsigned int p, unsigned int seed,
                               double shared = 0.5, double noise = 1.0) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  LassoData d;
  d.n = n;
  d.p = p;
  d.columns.assign(p, std::vector<double>(n + 1, 0.0));
  std::vector<double> common(n + 1);
  for (unsigned int h = 1; h <= n; ++h) common[h] = normal(rng);
  for (unsigned int j = 1; j <= p; ++j) {
    const double centre = 3.0 * j - 20.0;
    const double scale = 0.5 + 0.25 * (j % 7);
    for (unsigned int h = 1; h <= n; ++h)
      d.columns[j - 1][h] = centre + scale * (shared * common[h] + normal(rng));
  }
  d.yStore.assign(n + 1, 0.0);
  for (unsigned int h = 1; h <= n; ++h) {
    double value = 2.0 + noise * normal(rng);
    for (unsigned int j = 1; j <= p; ++j) {
      if (j % 3 != 1) continue;
      const double b = (j % 2 == 0 ? -1.0 : 1.0) * (1.0 + 0.3 * j) / (1.0 + 0.25 * (j % 7));
      value += b * (d.columns[j - 1][h] - (3.0 * j - 20.0));
    }
    d.yStore[h] = value;
  }
  d.views.assign(p + 1, nullptr);
  for (unsigned int j = 1; j <= p; ++j) d.views[j] = d.columns[j - 1].data();
  return d;
}

// Largest violation of the lasso optimality conditions
// of coefficient vector l, measured on the caller's scale from the raw
// data: with residuals e and weights w of the listed cases, every candidate
// j must have |c_j| <= lambda, and c_j = lambda * sign(b_j) when b_j != 0,
// where c_j = sum_i w_i (x_ij - xbar_j) e_i / (s_j * |u|) is the inner
// product of the standardised column with the standardised residual.
inline double kktViolation(const CDLInfo* info, unsigned int l, LassoData& d,
                           const std::vector<unsigned int>& cases,  // [0] unused
                           const std::vector<double>* weight,       // by case number, or none
                           const std::vector<unsigned char>* mask) {  // 1..p, or none
  const unsigned int n = static_cast<unsigned int>(cases.size() - 1);
  std::vector<double> w(n + 1);
  double total = 0.0;
  for (unsigned int i = 1; i <= n; ++i) {
    w[i] = weight ? (*weight)[cases[i]] : 1.0;
    total += w[i];
  }
  for (unsigned int i = 1; i <= n; ++i) w[i] /= total;
  double yBar = 0.0;
  for (unsigned int i = 1; i <= n; ++i) yBar += w[i] * d.y()[cases[i]];
  double uNorm = 0.0;
  for (unsigned int i = 1; i <= n; ++i) uNorm += w[i] * std::pow(d.y()[cases[i]] - yBar, 2);
  uNorm = std::sqrt(uNorm);
  const double* b = info->beta[l];
  std::vector<double> e(n + 1);
  for (unsigned int i = 1; i <= n; ++i) {
    double fit = b[1];
    for (unsigned int j = 1; j <= d.p; ++j) fit += b[j + 1] * d.X()[j][cases[i]];
    e[i] = d.y()[cases[i]] - fit;
  }
  const double lambda = info->lambda[l];
  double worst = 0.0;
  for (unsigned int j = 1; j <= d.p; ++j) {
    if (mask && (*mask)[j] != 1) {
      if (b[j + 1] != 0.0) return INFINITY;
      continue;
    }
    double xBar = 0.0;
    for (unsigned int i = 1; i <= n; ++i) xBar += w[i] * d.X()[j][cases[i]];
    double s = 0.0, c = 0.0;
    for (unsigned int i = 1; i <= n; ++i) {
      const double v = d.X()[j][cases[i]] - xBar;
      s += w[i] * v * v;
      c += w[i] * v * e[i];
    }
    c /= std::sqrt(s) * uNorm;
    double violation;
    if (b[j + 1] != 0.0) violation = std::fabs(c - (b[j + 1] > 0 ? lambda : -lambda));
    else violation = std::fmax(0.0, std::fabs(c) - lambda);
    worst = std::fmax(worst, violation);
  }
  return worst;
}

inline std::vector<unsigned int> allCases(unsigned int n) {
  std::vector<unsigned int> cases(n + 1);
  for (unsigned int i = 0; i <= n; ++i) cases[i] = i;
  return cases;
}
