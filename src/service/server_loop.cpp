/*
 * Runs a single-threaded select loop over non-blocking sockets: it accepts connections, gives each
 * a record in a linked list, and steps the readable ones through runConnectionSteps. The run state
 * passed between the helpers holds the list's head and tail, the watched sockets and the listening
 * socket. The head record stands for no connection but carries the service state, which the loop
 * reads to learn of a shutdown. Setup must succeed before the main loop starts, and the closing
 * steps run however that loop ends, by return or by exception.
 */
#include "service/server_loop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>

#include "frame/run_state.h"
#include "runtime/host.h"
#include "service/exchange_states.h"
#include "service/prediction_loop.h"
#include "service/wire_protocol.h"

namespace {

constexpr int kListenBacklog = 32;
// The longest single wait in select: the loop looks at the prediction
// loop's health this often, and adds the waits up to the time-out.
constexpr long kSelectSliceMillis = 200;

// 0 whenever no port is being served; atomic so that serverBoundPort can be called from another
// thread.
std::atomic<std::uint16_t> g_boundPort{0};

// The sockets select watches, in the order they were added.
struct SocketSet {
  SocketHandle handle[kSocketSetCapacity];
  int count;
};

bool contains(const SocketSet& set, SocketHandle socket) {
  for (int k = 0; k < set.count; ++k)
    if (set.handle[k] == socket) return true;
  return false;
}

// A duplicate or a socket beyond the capacity is dropped without notice, so acceptConnections
// checks for room first.
void addSocket(SocketSet& set, SocketHandle socket) {
  if (set.count < kSocketSetCapacity && !contains(set, socket)) set.handle[set.count++] = socket;
}

// Compacts in place and keeps the order: removing 7 from {5, 7, 9} leaves {5, 9} with count 2. An
// absent socket changes nothing.
void removeSocket(SocketSet& set, SocketHandle socket) {
  int kept = 0;
  for (int k = 0; k < set.count; ++k)
    if (set.handle[k] != socket) set.handle[kept++] = set.handle[k];
  set.count = kept;
}

// The caller reads the error number while building the arguments, before socketClose here can
// overwrite it.
[[noreturn]] void setupFailure(const char* line, int error, SocketHandle listening) {
  if (listening != kClosedSocket) socketClose(listening);
  socketLayerStop();
  printR("\nMELDRA:  *** ERROR *** ");
  printR(line, error);
  printR("\nMELDRA:  Please Contact Technical Support.");
  exit2R();
}

SocketHandle openListeningSocket(std::uint16_t port) {
  if (!socketLayerStart()) {
    printR("\nMELDRA:  *** ERROR *** ");
    printR("\nMELDRA:  WSAStartup() failed.");
    printR("\nMELDRA:  Please Contact Technical Support.");
    exit2R();
  }
  const SocketHandle listening = socketOpenStream();
  if (listening == kClosedSocket)
    setupFailure("\nMELDRA:  socket() failed with errno %10d.", socketLastError(), kClosedSocket);
  if (!socketSetAddressReuse(listening))
    setupFailure("\nMELDRA:  setsockopt() failed with errno %10d.", socketLastError(), listening);
  if (!socketSetNonBlocking(listening))
    setupFailure("\nMELDRA:  ioctl() failed with errno %10d.", socketLastError(), listening);
  if (!socketBind(listening, VK_tcpHost, port))
    setupFailure("\nMELDRA:  bind() failed with errno %10d.", socketLastError(), listening);
  if (!socketListen(listening, kListenBacklog))
    setupFailure("\nMELDRA:  listen() failed with errno %10d.", socketLastError(), listening);
  return listening;
}

// The head must not be null; for a list without connections it is its own tail.
DescriptorObj* tailOf(DescriptorObj* head) {
  DescriptorObj* last = head;
  while (last->next != nullptr) last = last->next;
  return last;
}

// Only the server links and unlinks records, so it walks the list freely.
DescriptorObj* findDescriptor(DescriptorObj* head, SocketHandle socket) {
  for (DescriptorObj* record = head->next; record != nullptr; record = record->next)
    if (record->socketID == socket) return record;
  return nullptr;
}

// `last` must stay the list's true tail, since new records are linked there. `master` includes the
// listening socket until that is closed and `listening` becomes kClosedSocket.
struct ServerRun {
  DescriptorObj* head;
  DescriptorObj* last;
  unsigned int xSize;
  unsigned int fieldCount;
  SocketHandle listening;
  SocketSet master;
  ConnectionIO io;
};

// With 3 watched sockets, one of them listening, 2 connections are open; once the listening socket
// is closed and removed, the count itself is the answer.
int openConnections(const ServerRun& run) {
  return run.master.count - (run.listening != kClosedSocket ? 1 : 0);
}

// The record gives up its handle before the socket is closed, because the system may reuse the
// number for a new connection, which findDescriptor would then match to the old record. The record
// itself stays linked until releaseClosedRecords.
void closeConnection(ServerRun& run, DescriptorObj* record) {
  const SocketHandle socket = record->socketID;
  {
    DescriptorLock lock;
    record->socketID = kClosedSocket;
  }
  socketClose(socket);
  removeSocket(run.master, socket);
}

// Accepts until accepting would block; false when accepting failed in a
// way that leaves the listening socket unusable.
bool acceptConnections(ServerRun& run) {
  for (;;) {
    const SocketHandle socket = socketAccept(run.listening);
    if (socket == kClosedSocket) {
      const int error = socketLastError();
      // Nothing left to accept, or a failure of one newcomer only, keeps the service going.
      return socketErrorWouldBlock(error) || socketErrorTransientAccept(error);
    }
    // A connection select could not watch would never be served: it is
    // closed at once rather than left hanging.
    if (run.master.count >= kSocketSetCapacity || !socketFitsSelect(socket) ||
        !socketSetNonBlocking(socket)) {
      socketClose(socket);
      continue;
    }
    socketSetNoDelay(socket);
    {
      // The list is changed under the lock, with the new record's own link set before the tail
      // points to it.
      DescriptorLock lock;
      DescriptorObj* record = makeDescriptorObj(run.xSize, run.fieldCount, socket, kIoHeader);
      record->prev = run.last;
      run.last->next = record;
      run.last = record;
    }
    addSocket(run.master, socket);
  }
}

void releaseClosedRecords(ServerRun& run, char final) {
  DescriptorLock lock;
  unsigned int remaining = 0;
  // The tail is passed by address so that it can be moved when the last record goes.
  unlinkUnheldDescriptors(run.head, &run.last, final, &remaining);
}

bool shutdownRequested(const ServerRun& run) {
  return readDescriptorState(run.head) == kStateShutdown;
}

// One pass over the ready sockets, lowest handle first.  False when the
// main loop is to end.
bool servePass(ServerRun& run, const bool* ready) {
  std::pair<SocketHandle, bool> visit[kSocketSetCapacity];
  const int count = run.master.count;
  // Handles and flags are copied together first: accepting and closing change the watched set
  // during the pass, and ready[k] would no longer belong to handle k. Sockets accepted now wait
  // for the next select.
  for (int k = 0; k < count; ++k) visit[k] = {run.master.handle[k], ready[k]};
  std::sort(visit, visit + count);
  bool goOn = true;
  for (int k = 0; k < count; ++k) {
    if (!visit[k].second) continue;
    const SocketHandle socket = visit[k].first;
    if (socket == run.listening) {
      if (!shutdownRequested(run) && !acceptConnections(run)) goOn = false;
      continue;
    }
    DescriptorObj* record = findDescriptor(run.head, socket);
    if (record == nullptr) continue;
    if (runConnectionSteps(record, run.head, run.fieldCount, run.io) == ConnectionEnd::Closed)
      closeConnection(run, record);
    releaseClosedRecords(run, 0);
    if (shutdownRequested(run) && openConnections(run) == 0) goOn = false;
  }
  // Once shutdown is asked for, no connection is taken any more; closing
  // the listening socket refuses newcomers instead of letting them wake
  // select over and over.
  if (shutdownRequested(run) && run.listening != kClosedSocket) {
    socketClose(run.listening);
    removeSocket(run.master, run.listening);
    run.listening = kClosedSocket;
  }
  // Checked again after the loop, as shutdown may be seen when no connection was ready in this
  // pass.
  if (shutdownRequested(run) && openConnections(run) == 0) goOn = false;
  return goOn;
}

void mainLoop(ServerRun& run, int timeoutSeconds) {
  using Clock = std::chrono::steady_clock;
  const long timeoutMillis = timeoutSeconds > 0 ? static_cast<long>(timeoutSeconds) * 1000 : 0;
  Clock::time_point idleSince = Clock::now();
  bool ready[kSocketSetCapacity];
  for (;;) {
    if (predictionHasFailed() || serviceInterrupted() || run.master.count == 0) return;
    const long idle = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - idleSince).count());
    const long left = std::max(0L, timeoutMillis - idle);
    // With a time-out of 1000 ms and 900 ms idle, 100 ms are left and the slice is 100; with 300
    // ms idle it is 200. A time-out of zero or less gives a slice of 0, so the first select that
    // finds nothing ready ends the service.
    const long slice = std::min(left, kSelectSliceMillis);
    const int result = socketSelectReadable(run.master.handle, run.master.count, slice, ready);
    if (result < 0) return;
    if (result == 0) {
      // A wait cut short by a signal has not used up the time-out.
      const bool idleLongEnough =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - idleSince)
              .count() >= timeoutMillis;
      if (slice >= left && idleLongEnough) {
        writeDescriptorState(run.head, kStateShutdown);
        return;
      }
      continue;
    }
    if (!servePass(run, ready)) return;
    // Restarted after the pass, so time spent serving does not count as idle.
    idleSince = Clock::now();
  }
}

// Shutdown is announced before the sockets are closed, and markServerEnded comes last, after the
// records, the socket layer and the port have been dealt with.
void endService(ServerRun& run) {
  writeDescriptorState(run.head, kStateShutdown);
  for (int k = 0; k < run.master.count; ++k) socketClose(run.master.handle[k]);
  run.master.count = 0;
  run.listening = kClosedSocket;
  releaseClosedRecords(run, 1);
  socketLayerStop();
  g_boundPort.store(0);
  markServerEnded();
}

}  // namespace

void server(std::uint16_t port, int timeoutSeconds, unsigned int xSize, unsigned int fieldCount,
            DescriptorObj* head) {
  g_boundPort.store(0);
  ServerRun run{head, tailOf(head), xSize, fieldCount, kClosedSocket, {}, socketConnectionIO()};
  run.master.count = 0;
  try {
    run.listening = openListeningSocket(port);
  } catch (...) {
    // endService is not used here: a failed setup has already closed its socket and stopped the
    // socket layer.
    writeDescriptorState(head, kStateShutdown);
    markServerEnded();
    throw;
  }
  addSocket(run.master, run.listening);
  // Read back from the socket, because a requested port of 0 lets the system choose one.
  g_boundPort.store(socketLocalPort(run.listening));
  try {
    mainLoop(run, timeoutSeconds);
  } catch (...) {
    endService(run);
    throw;
  }
  endService(run);
}

std::uint16_t serverBoundPort() { return g_boundPort.load(); }
