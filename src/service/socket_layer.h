// The platform's TCP sockets as the service needs them: one non-blocking
// IPv4 listening socket, non-blocking accepted connections, readiness with
// a time-out (poll on POSIX, select on Winsock), and network byte order.  Berkeley sockets on
// POSIX; Winsock 2.2 behind _WIN32.  Nothing above this file sees errno,
// WSAGetLastError, fd_set or a platform header.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <winsock2.h>
using SocketHandle = SOCKET;
#else
using SocketHandle = int;
#endif

// The handle value that marks "no connection" in the client records.  The
// layer never hands out this value for an open socket.
constexpr SocketHandle kClosedSocket = 0;

// The most sockets one select call watches (Winsock's fd_set holds 64).
constexpr int kSocketSetCapacity = 64;

// Start-up and shut-down of the layer (WSAStartup/WSACleanup on Windows,
// nothing elsewhere).
bool socketLayerStart();
void socketLayerStop();

// The layer's last error number (errno or WSAGetLastError).
int socketLastError();
bool socketErrorWouldBlock(int error);
// Accept failures that concern one connection or a passing shortage (the
// peer reset before we took it, an interrupted call, no descriptors for a
// moment), after which the listening socket is still good.
bool socketErrorTransientAccept(int error);

// An IPv4 stream socket, or kClosedSocket on failure.
SocketHandle socketOpenStream();
bool socketSetAddressReuse(SocketHandle socket);
bool socketSetNonBlocking(SocketHandle socket);
// Replies are single bytes; Nagle's delay would hold them back.
void socketSetNoDelay(SocketHandle socket);
// Binds to `host` (an IPv4 address or a name that resolves to one; empty
// means 127.0.0.1) and `port`.
bool socketBind(SocketHandle socket, const char* host, std::uint16_t port);
bool socketListen(SocketHandle socket, int backlog);
// The port a bound socket listens on (0 when it cannot be read).
std::uint16_t socketLocalPort(SocketHandle socket);

// One accepted connection, or kClosedSocket when none (the reason is in
// socketLastError()).
SocketHandle socketAccept(SocketHandle listening);

// Receive result: > 0 bytes received, 0 the peer closed, < 0 an error
// (socketLastError() tells would-block from others).
long socketReceive(SocketHandle socket, void* into, std::size_t count);
// The same, leaving the bytes to be received again.
long socketPeek(SocketHandle socket, void* into, std::size_t count);
// Bytes sent, or < 0 on error.  A peer that has gone away never raises a
// signal in the host process.
long socketSend(SocketHandle socket, const void* from, std::size_t count);
void socketClose(SocketHandle socket);

// Whether the readiness wait can watch this handle at all.
bool socketFitsSelect(SocketHandle socket);

// Waits until one of handles[0 .. count-1] is readable or `timeoutMillis`
// pass (0 polls).  ready[k] tells whether handles[k] is readable.  Returns
// the number of readable handles, 0 on time-out, < 0 on error.
int socketSelectReadable(const SocketHandle* handles, int count, long timeoutMillis,
                         bool* ready);

// The client side.  A blocking connection to host:port with Nagle's delay
// off, or kClosedSocket when none could be made within timeoutMillis
// (negative: no limit; the reason is in socketLastError()).
// While connecting, `interrupted` (when given) is asked every tenth of a
// second; when it answers true the attempt ends as a time-out would.
SocketHandle socketConnect(const char* host, std::uint16_t port, long timeoutMillis,
                           bool (*interrupted)() = nullptr);
// Whether host names an IPv4 address (a dotted address or a name that
// resolves to one); the layer must be started.
bool socketHostKnown(const char* host);
// Waits until one socket is readable: 1 readable, 0 time-out, < 0 error.
// Any handle value works (no fd_set); a negative time-out never ends.  As
// for socketConnect, `interrupted` (when given) is asked every tenth of a
// second, and its true ends the wait as a time-out would.
int socketWaitReadable(SocketHandle socket, long timeoutMillis,
                       bool (*interrupted)() = nullptr);
// Sends every byte, blocking; false on an error.
bool socketSendAll(SocketHandle socket, const void* from, std::size_t count);

std::uint16_t hostToNet16(std::uint16_t value);
std::uint16_t netToHost16(std::uint16_t value);
std::uint32_t hostToNet32(std::uint32_t value);
std::uint32_t netToHost32(std::uint32_t value);
