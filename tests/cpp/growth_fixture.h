// Whole grow calls through the forest driver on a small random design,
// with the output elements read back by name.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "data/data_views.h"
#include "forest_run_state.h"
#include "frame/mode_defaults.h"
#include "frame/option_bits.h"
#include "frame/run_state.h"
#include "grow/forest_driver.h"
#include "runtime/host.h"

struct GrowthFixture : ::testing::Test {
  ForestRunState state;
  unsigned int p = 3;

  void TearDown() override { endFakeCall(); }

  // n cases of p covariates; y a step in x1 plus a slope in x2 and noise.
  void design(unsigned int n, unsigned int ntree, unsigned int seed = 3) {
    state.n = n;
    state.ntree = ntree;
    state.xType = std::string(p, 'R');
    state.apply();
    // Views another test may have laid by hand without stacking them.
    TK_fresponse = nullptr;
    TK_fobservation = nullptr;
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 0.3);
    for (unsigned int i = 0; i < n; ++i) {
      for (unsigned int j = 0; j < p; ++j) state.covariates[j * n + i] = unit(gen);
      const double x1 = state.covariates[i], x2 = state.covariates[n + i];
      state.responses[i] = (x1 > 0.5 ? 4.0 : 0.0) + 2.0 * x2 + noise(gen);
    }
    TK_mtry = p;
    TK_nodeSize = 1;
    VK_lotSize = n;
    TK_perfBlock = ntree;
  }
  double y(unsigned int i) const { return state.responses[i - 1]; }

  bool grow(std::uint32_t opt, std::uint32_t optHigh, int seed = -9) {
    endFakeCall();
    setNativeGlobalEnv(&TK_nativeIndex, &TK_stackCount);
    TK_opt = opt;
    TK_optHigh = optHigh;
    processDefaultGrow();
    return vskMain(RF_GROW, seed);
  }

  const FakeElement* find(const std::string& name) const {
    FakeList* list = madeList();
    if (list == nullptr) return nullptr;
    for (std::size_t k = 0; k < list->names.size(); ++k)
      if (list->names[k] == name) return &list->elements[k];
    return nullptr;
  }
  std::vector<int> ints(const std::string& name) const {
    const FakeElement* e = find(name);
    return e ? e->ints : std::vector<int>{};
  }
  std::vector<double> reals(const std::string& name) const {
    const FakeElement* e = find(name);
    return e ? e->reals : std::vector<double>{};
  }
  // Row t (1-based) of a [tree][k] element of `width` values per tree.
  template <class T>
  static std::vector<T> row(const std::vector<T>& v, unsigned int t, unsigned int width) {
    return std::vector<T>(v.begin() + (t - 1) * width, v.begin() + t * width);
  }
};

// Every tree in bag and out of bag with all ensembles, memberships and
// the error series.
constexpr std::uint32_t kFullGrow = OPT_BOOT_RANDOM | OPT_FENS | OPT_OENS | OPT_PERF;

// Leaf means of one tree from its memberships and bootstrap counts.
inline std::vector<double> leafMeans(const std::vector<int>& membership,
                                     const std::vector<int>& counts, const std::vector<double>& y,
                                     unsigned int leaves) {
  std::vector<double> sum(leaves + 1, 0.0), weight(leaves + 1, 0.0);
  for (std::size_t i = 0; i < membership.size(); ++i) {
    sum[membership[i]] += counts[i] * y[i];
    weight[membership[i]] += counts[i];
  }
  std::vector<double> mean(leaves + 1, std::nan(""));
  for (unsigned int k = 1; k <= leaves; ++k)
    if (weight[k] > 0) mean[k] = sum[k] / weight[k];
  return mean;
}
