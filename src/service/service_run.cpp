#include "service/service_run.h"

#include <exception>
#include <thread>

#include "runtime/parallel_for.h"
#include "service/descriptor.h"
#include "service/exchange_states.h"
#include "service/server_loop.h"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace {

// The run runServiceRT set up, for the two activities of its team.
const ServiceSettings* g_settings = nullptr;
const PredictionHook* g_hook = nullptr;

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

