// A small training set laid into the run state the way an entry point
// lays R's arguments: 1-based column views over column-major storage.
#pragma once

#include <string>
#include <vector>

#include "frame/output_list.h"
#include "frame/run_state.h"
#include "support/fake_host_objects.h"

struct ForestRunState {
  unsigned int n = 6;
  unsigned int ntree = 3;
  std::string rType = "R";  // one letter per response
  std::string xType = "RR";
  std::vector<unsigned int> targets = {1};
  std::vector<unsigned int> rLevelsMax;  // per response (0 for non-factors)
  std::vector<unsigned int> rLevelsCnt;  // per factor response
  std::vector<unsigned int> xLevelsMax;
  std::vector<unsigned int> xLevelsCnt;

  // Storage behind the views.
  std::vector<double> responses, covariates;
  std::vector<double*> responseColumns, covariateColumns;
  std::string rLetters, xLetters;
  std::vector<unsigned int> targetStore, rMaxStore, rCntStore, xMaxStore, xCntStore;

  static double* view(std::vector<double>& storage, std::size_t offset) {
    return storage.data() + offset - 1;
  }
  template <class T>
  static T* oneBased(std::vector<T>& storage, const std::vector<T>& values) {
    storage = values;
    return storage.empty() ? nullptr : storage.data() - 1;
  }

  // Values: response k of case i is k * 10 + i (factor responses get the
  // level 1 + i % levels); covariate j of case i is i * j + (i % 3).
  void apply() {
    const unsigned int ySize = static_cast<unsigned int>(rType.size());
    const unsigned int xSize = static_cast<unsigned int>(xType.size());
    responses.assign(static_cast<std::size_t>(ySize) * n, 0.0);
    covariates.assign(static_cast<std::size_t>(xSize) * n, 0.0);
    for (unsigned int k = 1; k <= ySize; ++k)
      for (unsigned int i = 1; i <= n; ++i) {
        const bool factor = rType[k - 1] == 'C' || rType[k - 1] == 'B' || rType[k - 1] == 'I';
        const unsigned int levels = k <= rLevelsMax.size() ? rLevelsMax[k - 1] : 0;
        responses[(k - 1) * n + i - 1] =
            factor && levels > 0 ? 1.0 + (i % levels) : k * 10.0 + i;
      }
    for (unsigned int j = 1; j <= xSize; ++j)
      for (unsigned int i = 1; i <= n; ++i) covariates[(j - 1) * n + i - 1] = i * j + (i % 3);
    responseColumns.assign(ySize + 1, nullptr);
    covariateColumns.assign(xSize + 1, nullptr);
    for (unsigned int k = 1; k <= ySize; ++k) responseColumns[k] = view(responses, (k - 1) * n);
    for (unsigned int j = 1; j <= xSize; ++j) covariateColumns[j] = view(covariates, (j - 1) * n);
    rLetters = " " + rType;
    xLetters = " " + xType;

    setNativeGlobalEnv(&TK_nativeIndex, &TK_stackCount);
    TK_opt = 0;
    TK_optHigh = 0;
    VK_optLocal = 0;
    TK_ntree = ntree;
    TK_observationSize = n;
    TK_subjSize = n;
    TK_subjWeight = nullptr;
    TK_bootstrapSize = n;
    TK_bootstrapIn = nullptr;
    VK_splitRule = 0;
    TK_nsplit = 0;
    TK_mtry = xSize;
    TK_nodeSize = 1;
    VK_hcut = 0;  // CART only
    VK_lotSize = 4;
    VK_lotLag = 0;
    VK_lotStrikeout = 0;
    TK_rTargetCount = static_cast<unsigned int>(targets.size());
    TK_rTarget = oneBased(targetStore, targets);
    TK_ySize = ySize;
    TK_rType = &rLetters[0];
    TK_rLevelsMax = oneBased(rMaxStore, rLevelsMax);
    TK_rLevelsCnt = oneBased(rCntStore, rLevelsCnt);
    TK_subjIn = nullptr;
    TK_eventTypeSize = 0;
    TK_eventType = nullptr;
    TK_responseIn = ySize > 0 ? responseColumns.data() : nullptr;
    TK_timeInterestSize = 0;
    TK_timeInterest = nullptr;
    TK_xSize = xSize;
    TK_xType = &xLetters[0];
    TK_xLevelsMax = oneBased(xMaxStore, xLevelsMax);
    TK_xLevelsCnt = oneBased(xCntStore, xLevelsCnt);
    TK_observationIn = xSize > 0 ? covariateColumns.data() : nullptr;
    VK_xSizeAugm = 0;
    VK_observationInAugm = nullptr;
    VK_weight = nullptr;
    TK_perfBlock = ntree;
    TK_numThreads = 1;
    TK_fobservationSize = 0;
    TK_frSize = 0;
    TK_fresponseIn = nullptr;
    TK_fobservationIn = nullptr;
    VK_fobservationInAugm = nullptr;
    TK_getTree = nullptr;
    TK_tLeafCount = nullptr;
    TK_seed_ = nullptr;
  }
};

// The list a call made (none when nothing was announced).
inline FakeList* madeList() { return static_cast<FakeList*>(outputList()); }

// What an entry point does once the driver has returned.
inline void endFakeCall() {
  releaseOutputList();
  resetFakeRegistry();
}
