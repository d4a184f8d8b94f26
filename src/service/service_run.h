// Running the real-time service: the server on a thread of its own beside
// the prediction loop on the calling thread, the client list made before
// and released after.
#pragma once

#include <cstdint>

#include "service/prediction_loop.h"

struct ServiceSettings {
  std::uint16_t port;
  int timeoutSeconds;
  unsigned int xSize;
  unsigned int fieldCount;  // covariates plus augmentation values
};

// Runs the server and the prediction loop side by side until the service
// ends, with batches predicted through `hook`; every client record is
// released before it returns (also when it aborts).
void runServiceRT(const ServiceSettings& settings, const PredictionHook& hook);

// The two activities of the service: role 1 the server, role 2 the
// prediction loop (for the run that runServiceRT set up).
void vskWorkRT(int role);
