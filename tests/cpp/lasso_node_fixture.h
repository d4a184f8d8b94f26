// Run state for node lasso fits and node bases: the lasso settings, the
// basis dictionary and the option word, set for a test and restored after.
#pragma once

#include <cstdint>
#include <vector>

#include "frame/run_state.h"

// The member initialisers below copy the globals before the constructor body runs, so they hold
// the values in force before the defaults are set. Pointers are saved as addresses only; the
// arrays behind them are neither copied nor freed.
struct LassoRunStateGuard {
  // The observation size, the basis fields and the option word are saved although the constructor
  // leaves them alone, so that a test or a BasisDictionary may overwrite them while the guard
  // lives.
  unsigned int gridSize = VK_lambdaGridSize, maxIter = VK_maxIter, nfolds = VK_nfolds,
               observationSize = TK_observationSize, sourceSize = VK_basisSourceSize,
               termSize = VK_basisTermSize;
  double* grid = VK_lambdaGrid;
  double minRatio = VK_lambdaMinRatio, thresh = VK_convergThreshold, eps = VK_lambdaEpsilon;
  unsigned char efficiency = VK_efficiency, threadV = VK_threadV;
  double* weight = VK_weight;
  double** source = VK_basisSource;
  unsigned int* offset = VK_basisTermOffset;
  unsigned int* parent = VK_basisParentIndex;
  unsigned int* power = VK_basisParentPower;
  char* centerMask = VK_basisCenterMask;
  std::uint32_t optLocal = VK_optLocal;

  // The settings the R front end passes by default.
  explicit LassoRunStateGuard(unsigned int folds = 5) {
    VK_lambdaGridSize = 100;
    VK_lambdaGrid = nullptr;
    VK_lambdaMinRatio = 1e-3;
    VK_convergThreshold = 1e-7;
    VK_lambdaEpsilon = 1e-4;
    VK_maxIter = 100000;
    VK_efficiency = 1;
    VK_weight = nullptr;
    VK_nfolds = folds;
    VK_threadV = 1;
  }
  // Declare the guard before any BasisDictionary: the dictionary then dies first, and the restored
  // pointers replace the ones into its storage.
  ~LassoRunStateGuard() {
    VK_lambdaGridSize = gridSize;
    VK_maxIter = maxIter;
    VK_nfolds = nfolds;
    TK_observationSize = observationSize;
    VK_basisSourceSize = sourceSize;
    VK_basisTermSize = termSize;
    VK_lambdaGrid = grid;
    VK_lambdaMinRatio = minRatio;
    VK_convergThreshold = thresh;
    VK_lambdaEpsilon = eps;
    VK_efficiency = efficiency;
    VK_threadV = threadV;
    VK_weight = weight;
    VK_basisSource = source;
    VK_basisTermOffset = offset;
    VK_basisParentIndex = parent;
    VK_basisParentPower = power;
    VK_basisCenterMask = centerMask;
    VK_optLocal = optLocal;
  }
};

// A basis dictionary over owned storage, installed into the run state.
// terms[j] lists the (source, power) factors of term j.
struct BasisDictionary {
  std::vector<std::vector<double>> sources;  // sources[s - 1][h], [0] unused
  std::vector<double*> sourceViews;
  std::vector<unsigned int> offsets, parents, powers;
  std::vector<char> mask;

  // Flattens the terms into parallel lists of sources and powers with a start offset per term.
  // Terms {(1,1)} and {(1,1), (2,1)} give offsets 0, 1, 2, 4 and parents 0, 1, 1, 2, where each
  // leading 0 is the unused entry that keeps indexing 1-based.
  BasisDictionary(const std::vector<std::vector<double>>& sourceValues,  // [s][h - 1]
                  const std::vector<std::vector<std::pair<unsigned int, unsigned int>>>& terms,
                  const std::vector<char>& centered) {
    for (const auto& values : sourceValues) {
      std::vector<double> column(values.size() + 1, 0.0);
      for (std::size_t h = 0; h < values.size(); ++h) column[h + 1] = values[h];
      sources.push_back(column);
    }
    // Views are taken only once all columns are in place, so nothing is added to sources
    // afterwards.
    sourceViews.assign(sources.size() + 1, nullptr);
    for (std::size_t s = 0; s < sources.size(); ++s) sourceViews[s + 1] = sources[s].data();
    offsets.push_back(0);
    parents.push_back(0);
    powers.push_back(0);
    unsigned int next = 1;
    for (const auto& term : terms) {
      offsets.push_back(next);
      for (const auto& factor : term) {
        parents.push_back(factor.first);
        powers.push_back(factor.second);
        ++next;
      }
    }
    // The closing offset lets term j span offsets[j] to offsets[j + 1] - 1 for the last term too;
    // a term without factors has two equal offsets.
    offsets.push_back(next);
    mask.assign(1, 0);
    mask.insert(mask.end(), centered.begin(), centered.end());
    VK_basisSourceSize = static_cast<unsigned int>(sources.size());
    VK_basisTermSize = static_cast<unsigned int>(terms.size());
    // The run state now points into this object's vectors, so it must outlive every use of the
    // basis.
    VK_basisSource = sourceViews.data();
    VK_basisTermOffset = offsets.data();
    VK_basisParentIndex = parents.data();
    VK_basisParentPower = powers.data();
    VK_basisCenterMask = mask.data();
  }
};
