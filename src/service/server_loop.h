// The network side of the real-time service: one listening socket, every
// connection multiplexed with select, each driven through the framed
// exchange, until shutdown, time-out or a network error.
#pragma once

#include <cstdint>

#include "service/descriptor.h"

// Serves on VK_tcpHost (empty: 127.0.0.1) and `port` until the service
// ends; the head's state is 32 afterwards and every record the prediction
// loop is not holding has been released.  Socket set-up failures abort
// through exit2R.  Port 0 takes any free port (see serverBoundPort).
void server(std::uint16_t port, int timeoutSeconds, unsigned int xSize, unsigned int fieldCount,
            DescriptorObj* head);

// The port the running (or last) server listens on; 0 before it listens.
std::uint16_t serverBoundPort();
