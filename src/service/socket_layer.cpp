#include "service/socket_layer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#endif

#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0
#endif

namespace {

#ifdef _WIN32
bool isValid(SocketHandle socket) { return socket != INVALID_SOCKET; }
#else
bool isValid(SocketHandle socket) { return socket >= 0; }

// The records use handle 0 for "closed", so a socket must never sit on
// descriptor 0 (possible only when the host process closed its stdin).
SocketHandle awayFromZero(SocketHandle socket) {
  if (socket != 0) return socket;
  const int moved = fcntl(socket, F_DUPFD, 1);
  const int saved = errno;
  close(socket);
  errno = saved;
  return moved;
}
#endif

#if !defined(_WIN32) && defined(SO_NOSIGPIPE)
void noSignalOnBrokenPipe(SocketHandle socket) {
  int on = 1;
  setsockopt(socket, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
}
#else
void noSignalOnBrokenPipe(SocketHandle) {}
#endif

// Resolves host to an IPv4 address; empty means loopback.
bool resolveIPv4(const char* host, in_addr* address) {
  if (host == nullptr || host[0] == '\0') host = "127.0.0.1";
  if (inet_pton(AF_INET, host, address) == 1) return true;
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return false;
  *address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

void setLastError(int error) {
#ifdef _WIN32
  WSASetLastError(error);
#else
  errno = error;
#endif
}

// An IPv4 address and port; false (the layer's error set to "address not
// available") when host does not resolve.
bool ipv4Address(const char* host, std::uint16_t port, sockaddr_in* address) {
  std::memset(address, 0, sizeof *address);
  address->sin_family = AF_INET;
  address->sin_port = htons(port);
  if (resolveIPv4(host, &address->sin_addr)) return true;
#ifdef _WIN32
  setLastError(WSAEADDRNOTAVAIL);
#else
  setLastError(EADDRNOTAVAIL);
#endif
  return false;
}

bool setBlocking(SocketHandle socket, bool blocking) {
#ifdef _WIN32
  u_long on = blocking ? 0 : 1;
  return ioctlsocket(socket, FIONBIO, &on) == 0;
#else
  int on = blocking ? 0 : 1;
  return ioctl(socket, FIONBIO, &on) == 0;
#endif
}

}  // namespace

bool socketLayerStart() {
#ifdef _WIN32
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  if (LOBYTE(data.wVersion) != 2 || HIBYTE(data.wVersion) != 2) {
    WSACleanup();
    return false;
  }
#endif
  return true;
}

void socketLayerStop() {
#ifdef _WIN32
  WSACleanup();
#endif
}

int socketLastError() {
#ifdef _WIN32
  return WSAGetLastError();
#else
  return errno;
#endif
}

bool socketErrorWouldBlock(int error) {
#ifdef _WIN32
  return error == WSAEWOULDBLOCK;
#else
  return error == EAGAIN || error == EWOULDBLOCK;
#endif
}

bool socketErrorTransientAccept(int error) {
#ifdef _WIN32
  return error == WSAECONNRESET || error == WSAEINTR || error == WSAEMFILE ||
         error == WSAENOBUFS || error == WSAENETDOWN;
#else
  switch (error) {
    case ECONNABORTED:
    case EINTR:
    case EPROTO:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EPERM:
    case ETIMEDOUT:
#ifdef ENETDOWN
    case ENETDOWN:
#endif
#ifdef EHOSTUNREACH
    case EHOSTUNREACH:
#endif
      return true;
    default:
      return false;
  }
#endif
}

SocketHandle socketOpenStream() {
  SocketHandle socket = ::socket(AF_INET, SOCK_STREAM, 0);
  if (!isValid(socket)) return kClosedSocket;
#ifndef _WIN32
  socket = awayFromZero(socket);
  if (!isValid(socket)) return kClosedSocket;
#endif
  return socket;
}

bool socketSetAddressReuse(SocketHandle socket) {
  int on = 1;
  return setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on),
                    sizeof on) == 0;
}

bool socketSetNonBlocking(SocketHandle socket) { return setBlocking(socket, false); }

void socketSetNoDelay(SocketHandle socket) {
  int on = 1;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

bool socketBind(SocketHandle socket, const char* host, std::uint16_t port) {
  sockaddr_in address;
  if (!ipv4Address(host, port, &address)) return false;
  return bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool socketListen(SocketHandle socket, int backlog) { return listen(socket, backlog) == 0; }

std::uint16_t socketLocalPort(SocketHandle socket) {
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  socklen_t length = sizeof address;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

SocketHandle socketAccept(SocketHandle listening) {
  SocketHandle socket = accept(listening, nullptr, nullptr);
  if (!isValid(socket)) return kClosedSocket;
#ifndef _WIN32
  socket = awayFromZero(socket);
  if (!isValid(socket)) return kClosedSocket;
#endif
  noSignalOnBrokenPipe(socket);
  return socket;
}

long socketReceive(SocketHandle socket, void* into, std::size_t count) {
  return static_cast<long>(recv(socket, static_cast<char*>(into), static_cast<int>(count), 0));
}

long socketPeek(SocketHandle socket, void* into, std::size_t count) {
  return static_cast<long>(recv(socket, static_cast<char*>(into), static_cast<int>(count), MSG_PEEK));
}

long socketSend(SocketHandle socket, const void* from, std::size_t count) {
  return static_cast<long>(
      send(socket, static_cast<const char*>(from), static_cast<int>(count), MSG_NOSIGNAL));
}

void socketClose(SocketHandle socket) {
#ifdef _WIN32
  closesocket(socket);
#else
  close(socket);
#endif
}

bool socketFitsSelect(SocketHandle socket) {
#ifdef _WIN32
  (void)socket;
  return true;
#else
  // poll watches any descriptor: a host process with a thousand files open
  // serves like any other.
  return socket >= 0;
#endif
}

int socketSelectReadable(const SocketHandle* handles, int count, long timeoutMillis,
                         bool* ready) {
  if (timeoutMillis < 0) timeoutMillis = 0;
#ifdef _WIN32
  fd_set readable;
  FD_ZERO(&readable);
  for (int k = 0; k < count; ++k) FD_SET(handles[k], &readable);
  timeval wait;
  wait.tv_sec = static_cast<long>(timeoutMillis / 1000);
  wait.tv_usec = static_cast<long>((timeoutMillis % 1000) * 1000);
  const int result = select(0, &readable, nullptr, nullptr, &wait);
  for (int k = 0; k < count; ++k) ready[k] = result > 0 && FD_ISSET(handles[k], &readable);
  return result;
#else
  // select's fd_set holds descriptors below FD_SETSIZE only, and setting a
  // larger one writes past it; poll has no such bound.
  pollfd entry[kSocketSetCapacity];
  if (count > kSocketSetCapacity) count = kSocketSetCapacity;
  for (int k = 0; k < count; ++k) entry[k] = pollfd{handles[k], POLLIN, 0};
  int result = poll(entry, static_cast<nfds_t>(count), static_cast<int>(timeoutMillis));
  // A signal that came meanwhile (a child process ended, a window was
  // resized) is no failure of the sockets: nothing was ready.
  if (result < 0 && errno == EINTR) result = 0;
  // A peer that hung up or failed is readable as select sees it: the
  // receive that follows reports the end.
  for (int k = 0; k < count; ++k)
    ready[k] = result > 0 && (entry[k].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
  return result;
#endif
}

namespace {

// 1 when the socket is ready for `events`, 0 on time-out, < 0 on error.
// A negative time-out waits for as long as it takes.
int waitFor(SocketHandle socket, short events, long timeoutMillis) {
  if (timeoutMillis < 0) timeoutMillis = -1;
#ifdef _WIN32
  WSAPOLLFD entry{socket, events, 0};
  return WSAPoll(&entry, 1, static_cast<INT>(timeoutMillis));
#else
  pollfd entry{socket, events, 0};
  int result;
  do {
    result = poll(&entry, 1, static_cast<int>(timeoutMillis));
  } while (result < 0 && errno == EINTR);
  return result;
#endif
}

bool connectInProgress(int error) {
#ifdef _WIN32
  return error == WSAEWOULDBLOCK;
#else
  return error == EINPROGRESS;
#endif
}

}  // namespace

bool socketHostKnown(const char* host) {
  in_addr address;
  return resolveIPv4(host, &address);
}

namespace {

// waitFor in slices, between which `interrupted` may end the wait (as a
// time-out does: 0); without it, one wait.  The time-out is kept on the
// clock, so that a slice cut short by a signal costs nothing.
int waitForUnless(SocketHandle socket, short events, long timeoutMillis, bool (*interrupted)()) {
  if (interrupted == nullptr) return waitFor(socket, events, timeoutMillis);
  using Clock = std::chrono::steady_clock;
  constexpr long kSliceMillis = 100;
  const Clock::time_point start = Clock::now();
  for (;;) {
    long slice = kSliceMillis;
    if (timeoutMillis >= 0) {
      const long spent = static_cast<long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
      if (spent >= timeoutMillis) return 0;
      slice = std::min(slice, timeoutMillis - spent);
    }
    const int result = waitFor(socket, events, slice);
    if (result != 0 || interrupted()) return result;
  }
}

}  // namespace

SocketHandle socketConnect(const char* host, std::uint16_t port, long timeoutMillis,
                           bool (*interrupted)()) {
  sockaddr_in address;
  if (!ipv4Address(host, port, &address)) return kClosedSocket;
  const SocketHandle socket = socketOpenStream();
  if (socket == kClosedSocket) return kClosedSocket;
  // Connecting without blocking lets the time-out bound the wait.
  bool connected = setBlocking(socket, false);
  if (connected &&
      connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    connected = false;
    // Taken now: the host's interrupt check between slices may change the
    // last error.
    if (connectInProgress(socketLastError())) {
      const int ready = waitForUnless(socket, POLLOUT, timeoutMillis, interrupted);
      if (ready > 0) {
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
        connected = error == 0;
        if (!connected) setLastError(error);
      } else if (ready == 0) {
#ifdef _WIN32
        setLastError(WSAETIMEDOUT);
#else
        setLastError(ETIMEDOUT);
#endif
      }
    }
  }
  if (!connected || !setBlocking(socket, true)) {
    const int error = socketLastError();
    socketClose(socket);
    setLastError(error);
    return kClosedSocket;
  }
  noSignalOnBrokenPipe(socket);
  socketSetNoDelay(socket);
  return socket;
}

int socketWaitReadable(SocketHandle socket, long timeoutMillis, bool (*interrupted)()) {
  return waitForUnless(socket, POLLIN, timeoutMillis, interrupted);
}

bool socketSendAll(SocketHandle socket, const void* from, std::size_t count) {
  const char* at = static_cast<const char*>(from);
  while (count > 0) {
    const long sent = socketSend(socket, at, count);
    if (sent < 0 && socketLastError() == EINTR) continue;
    if (sent <= 0) return false;
    at += sent;
    count -= static_cast<std::size_t>(sent);
  }
  return true;
}

std::uint16_t hostToNet16(std::uint16_t value) { return htons(value); }
std::uint16_t netToHost16(std::uint16_t value) { return ntohs(value); }
std::uint32_t hostToNet32(std::uint32_t value) { return htonl(value); }
std::uint32_t netToHost32(std::uint32_t value) { return ntohl(value); }
