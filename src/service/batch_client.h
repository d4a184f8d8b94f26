// The client side of the service's wire protocol: one connection, its
// single commands, and whole batches (open, the rows as text, close, wait
// until ready, fetch every result).  Hosts (R's talvoro_client) call these
// instead of speaking the protocol through their own, slower, sockets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "service/socket_layer.h"

struct ClientLink {
  SocketHandle socket = kClosedSocket;
  long timeoutMillis = 60000;  // for the connection and for every reply; < 0: no limit
  std::size_t refusedRows = 0;  // rows the service refused in the last clientPredict
  // Of those, rows whose text did not fit one message (65535 bytes): they
  // went as empty lines, which the service refuses.
  std::size_t tooLongRows = 0;
};

// What went wrong, as the host shows it.
struct ClientError {
  char text[200] = {0};
  // The exchange stopped half-way (no reply, an interrupt, the service
  // gone): the link no longer knows where it stands.
  bool cutOff = false;
};

// Observations wider than this many values travel as decimal text instead
// of fixed-width fields (a message body holds at most 65535 bytes).
constexpr std::size_t kFieldWidth = 25;
constexpr std::size_t kMostFixedFields = 65535 / kFieldWidth;

// The exact fixed-width text of one value: " 0x1.<13 hex digits>p+dddd,"
// (a leading '-' for a negative number), which strtod reads back to the
// same double; a missing value is "NA," and infinities "Inf," and
// "-Inf,", right-aligned.  Writes kFieldWidth bytes.
void writeValueField(double value, char* out);

bool clientConnect(ClientLink* link, const char* host, std::uint16_t port, double timeoutSeconds,
                   ClientError* error);
void clientClose(ClientLink* link);

// Whether the link is still open, as far as can be told without a word to
// the service: between exchanges the service never speaks, so a link with
// something to read has been closed by the service (or the service ended).
bool clientLooksOpen(ClientLink* link);

// Sends a one-byte command and returns its reply byte.
bool clientAsk(ClientLink* link, std::uint8_t command, int* reply, ClientError* error);

// Predicts the m rows of the column-major m x p matrix x (leading dimension
// ld) as batches of at most 65535 rows; out[i] is NA for a row the service
// refused, and link->refusedRows counts them (link->tooLongRows those among
// them too long for one message).  Waits at most waitSeconds for
// each batch's predictions; 0 or an infinite wait has no limit.  On
// failure the exchange is cut off half-way, so the caller closes the link.
bool clientPredict(ClientLink* link, const double* x, std::size_t m, std::size_t p,
                   std::size_t ld, double waitSeconds, double* out, ClientError* error);
