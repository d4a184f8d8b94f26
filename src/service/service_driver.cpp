#include "service/service_driver.h"

#include <algorithm>
#include <exception>
#include <thread>

#include "frame/run_state.h"
#include "runtime/host.h"
#include "runtime/parallel_for.h"
#include "service/descriptor.h"
#include "service/exchange_states.h"
#include "service/served_forest.h"
#include "service/server_loop.h"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace {

// The run runServiceRT set up, for the two activities of its team.
const ServiceSettings* g_settings = nullptr;
const PredictionHook* g_hook = nullptr;

void verificationFailure(const char* format, int value) {
  printR("\nMELDRA:  *** ERROR *** ");
  printR("\nMELDRA:  Parameter verification failed.");
  printR(format, value);
}

// The forest driver's checks, as far as the service needs them; every
// failing check is printed before the result is given.
bool checkServiceParameters(int seed) {
  bool ok = true;
  if (seed >= 0) {
    printR("\nMELDRA:  *** ERROR *** ");
    printR("\nMELDRA:  Parameter verification failed.");
    printR("\nMELDRA:  Random seed must be less than zero.  \n");
    ok = false;
  }
  if (TK_observationSize < 2) {
    verificationFailure("\nMELDRA:  Number of individuals must be greater than one:  %10d \n",
                        static_cast<int>(TK_observationSize));
    ok = false;
  }
  if (TK_xSize == 0) {
    verificationFailure("\nMELDRA:  Number of parameters must be greater than zero:  %10d \n",
                        static_cast<int>(TK_xSize));
    ok = false;
  }
  if (TK_perfBlock == 0 || TK_perfBlock > TK_ntree) {
    verificationFailure("\nMELDRA:  Invalid value specified for error block count:  %10d \n",
                        static_cast<int>(TK_perfBlock));
    ok = false;
  }
  TK_numThreads = applyThreadRule(TK_numThreads);
  if (TK_numThreads == 0) {
    verificationFailure("\nMELDRA:  Number of threads must not be zero:  %10d \n", TK_numThreads);
    ok = false;
  }
  // The port travels as an unsigned 16-bit number; anything else would be
  // cut down to some other port without a word.
  if (VK_tcpPort < 1 || VK_tcpPort > 65535) {
    verificationFailure("\nMELDRA:  Real-time service port must lie between 1 and 65535:  %10d \n",
                        VK_tcpPort);
    ok = false;
  }
  return ok;
}

bool augmentationPresent() { return VK_xSizeAugm != 0 && VK_observationInAugm != nullptr; }

void runPredictionRole() {
  try {
    predictForestRT(VK_headDO, *g_hook);
  } catch (...) {
    // The server must not go on queueing batches nobody will predict.
    markPredictionFailed();
    writeDescriptorState(VK_headDO, kStateShutdown);
    throw;
  }
}

// With fewer than two threads in the team the prediction loop would start
// only after the server had ended; it then gets a thread of its own.
void runBothOnOneTeamThread() {
  std::exception_ptr failure;
  std::thread predictor([&failure] {
    try {
      runPredictionRole();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  std::exception_ptr serverFailure;
  try {
    vskWorkRT(1);
  } catch (...) {
    serverFailure = std::current_exception();
  }
  predictor.join();
  if (serverFailure) std::rethrow_exception(serverFailure);
  if (failure) std::rethrow_exception(failure);
}

int teamSize() {
#ifdef _OPENMP
  return omp_get_num_threads();
#else
  return 1;
#endif
}

void runSideBySide() {
#ifdef _OPENMP
  // Each batch is predicted by a team nested inside the service's team.
  const int levels = omp_get_max_active_levels();
  if (levels < 2) omp_set_max_active_levels(2);
#endif
  bool bothOnOne = false;
  try {
    parallelFor(2, 2, [&bothOnOne](std::size_t position, int) {
      if (position == 1) {
        if (teamSize() < 2) {
          bothOnOne = true;
          runBothOnOneTeamThread();
        } else {
          vskWorkRT(1);
        }
      } else if (!bothOnOne) {
        vskWorkRT(2);
      }
    });
  } catch (...) {
#ifdef _OPENMP
    omp_set_max_active_levels(levels);
#endif
    throw;
  }
#ifdef _OPENMP
  omp_set_max_active_levels(levels);
#endif
}

void releaseService() {
  freeAllDescriptors(VK_headDO);
  deinitDescriptorLock();
  freeDescriptorObj(VK_headDO);
  VK_headDO = nullptr;
  g_settings = nullptr;
  g_hook = nullptr;
}

}  // namespace

void vskWorkRT(int role) {
  if (role == 1) {
    server(g_settings->port, g_settings->timeoutSeconds, g_settings->xSize,
           g_settings->fieldCount, VK_headDO);
  } else {
    runPredictionRole();
  }
}

void runServiceRT(const ServiceSettings& settings, const PredictionHook& hook) {
  g_settings = &settings;
  g_hook = &hook;
  VK_headDO = makeDescriptorObj(0, 0, kClosedSocket, kIoHeader);
  resetServiceSignal();
  initDescriptorLock();
  try {
    runSideBySide();
  } catch (...) {
    releaseService();
    throw;
  }
  // Records whose batch was still being predicted when the server ended
  // are released now that the prediction loop has ended too.
  releaseService();
}

bool vskMainRT(unsigned int mode, int seed) {
  if (!checkServiceParameters(seed)) return false;
  ServedForest forest{};
  if (!restoreServedForest(mode, seed, &forest)) return false;
  const unsigned int fieldCount = TK_xSize + (augmentationPresent() ? VK_xSizeAugm : 0);
  const ServiceSettings settings{static_cast<std::uint16_t>(VK_tcpPort), VK_tcpTimeOut, TK_xSize,
                                 fieldCount};
  // The prediction loop's thread joins the team it opens, so the batch
  // team can use every thread of the run but the server's.
  const PredictionHook hook{predictServedForest, &forest, std::max(1, TK_numThreads - 1)};
  runServiceRT(settings, hook);
  releaseServedForest(&forest);
  return true;
}
