#include "service/service_run.h"

#include <exception>
#include <thread>

#include "runtime/host.h"
#include "service/descriptor.h"
#include "service/exchange_states.h"
#include "service/server_loop.h"

namespace {

// The run runServiceRT set up, for its two activities.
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

// The server runs on a thread of its own, the prediction loop on the
// calling thread.  Each batch is predicted by a parallelFor team opened from
// the prediction loop: opened from the calling thread it is a top-level
// team, whose threads OpenMP keeps from one batch to the next.  Nested in a
// team of two (server beside prediction loop) it would be given newly
// created threads for every batch, which costs milliseconds per batch.
void runSideBySide() {
  std::exception_ptr serverFailure;
  std::thread serverThread([&serverFailure] {
    try {
      vskWorkRT(1);
    } catch (...) {
      serverFailure = std::current_exception();
    }
  });
  std::exception_ptr predictionFailure;
  try {
    vskWorkRT(2);
  } catch (...) {
    predictionFailure = std::current_exception();
  }
  serverThread.join();
  // The server's messages were queued on its thread.
  flushConsoleQueue();
  if (serverFailure) std::rethrow_exception(serverFailure);
  if (predictionFailure) std::rethrow_exception(predictionFailure);
}

void releaseService() {
  freeAllDescriptors(VK_headDO);
  setBatchLayer(nullptr);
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
  setBatchLayer(&hook);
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

