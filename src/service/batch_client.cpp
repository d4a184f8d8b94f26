#include "service/batch_client.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "runtime/host.h"
#include "service/exchange_states.h"

namespace {

// Rows sent (and replies read) per write, so that neither side's socket
// buffer fills while the other is still writing.
constexpr std::size_t kRowsPerWrite = 500;
constexpr std::size_t kMostBatchRows = 65535;

// The first look at a batch's readiness comes with the batch itself; later
// looks back off from a fraction of a millisecond, since a batch of a few
// hundred rows is often ready within one.
constexpr double kFirstPauseSeconds = 50e-6;
constexpr double kLongestPauseSeconds = 1e-3;

void fail(ClientError* error, const char* text) {
  std::snprintf(error->text, sizeof error->text, "%s", text);
}

void appendCommand(std::vector<char>& out, unsigned char command) {
  out.push_back(0);
  out.push_back(1);
  out.push_back(static_cast<char>(command));
}

void appendSize(std::vector<char>& out, std::size_t value) {
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
  out.push_back(static_cast<char>(value & 0xFF));
}

// Reads exactly `count` bytes, waiting at most the link's time-out for each.
bool readExactly(ClientLink* link, unsigned char* into, std::size_t count, ClientError* error) {
  while (count > 0) {
    // The wait can be interrupted: the call then stops as interrupted.
    const int ready = socketWaitReadable(link->socket, link->timeoutMillis, pollUserInterrupt);
    if (ready == 0) {
      fail(error, callInterrupted() ? "talvoro: interrupted while waiting for the service"
                                    : "talvoro: the service did not answer within 'timeout' seconds");
      return false;
    }
    const long got = ready > 0 ? socketReceive(link->socket, into, count) : -1;
    if (got <= 0) {
      fail(error, "talvoro: the service closed the connection");
      return false;
    }
    into += got;
    count -= static_cast<std::size_t>(got);
  }
  return true;
}

bool sendAll(ClientLink* link, const std::vector<char>& bytes, ClientError* error) {
  if (socketSendAll(link->socket, bytes.data(), bytes.size())) return true;
  fail(error, "talvoro: the service closed the connection");
  return false;
}

bool sendRead(ClientLink* link, const std::vector<char>& bytes, unsigned char* reply,
              std::size_t count, ClientError* error) {
  return sendAll(link, bytes, error) && readExactly(link, reply, count, error);
}

// Decimal text of a row too wide for fixed fields; an empty line, and
// false, when even that does not fit one message.
bool appendDecimalRow(std::vector<char>& out, const double* x, std::size_t row, std::size_t p,
                      std::size_t ld) {
  std::string text;
  char number[40];
  for (std::size_t j = 0; j < p; ++j) {
    const double v = x[row + j * ld];
    if (std::isnan(v))
      std::snprintf(number, sizeof number, "NA,");
    else
      std::snprintf(number, sizeof number, "%.17g,", v);
    text += number;
    if (text.size() > 65535) break;
  }
  if (text.empty()) text = ",";
  const bool fits = text.size() <= 65535;
  // A row that does not fit goes as an empty line, which the service
  // counts and refuses.
  if (!fits) text = "\n";
  appendSize(out, text.size());
  out.insert(out.end(), text.begin(), text.end());
  return fits;
}

// Appends row `row` as one message; false when it was too long to travel.
bool appendRow(std::vector<char>& out, const double* x, std::size_t row, std::size_t p,
               std::size_t ld) {
  if (p == 0 || p > kMostFixedFields) return appendDecimalRow(out, x, row, p, ld);
  const std::size_t width = kFieldWidth * p;
  appendSize(out, width);
  const std::size_t at = out.size();
  out.resize(at + width);
  for (std::size_t j = 0; j < p; ++j) writeValueField(x[row + j * ld], &out[at + j * kFieldWidth]);
  return true;
}

// Waits until the batch is ready and returns its accepted count.  `look`
// holds the replies to a status and a count command sent together.
bool awaitReady(ClientLink* link, unsigned char* look, double waitSeconds, unsigned int* accepted,
                ClientError* error) {
  using Clock = std::chrono::steady_clock;
  // 0 waits without limit, as the connection's time-out does; so does an
  // infinite wait, which no clock could hold.
  const bool limited = waitSeconds > 0 && waitSeconds < 1e9;
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(limited ? waitSeconds : 0.0));
  double pause = kFirstPauseSeconds;
  std::vector<char> request;
  appendCommand(request, kCommandStatus);
  appendCommand(request, kCommandCount);
  for (;;) {
    if (look[3] == kStateReady) {
      unsigned char count[2];
      if (!readExactly(link, count, 2, error)) return false;
      *accepted = (static_cast<unsigned int>(count[0]) << 8) | count[1];
      return true;
    }
    const unsigned char state = look[1];
    if (state != kStateClosed && state != kStatePredicting && state != kStateReady) {
      std::snprintf(error->text, sizeof error->text, "talvoro: the batch was lost (state %d)",
                    static_cast<int>(state));
      return false;
    }
    if (limited && Clock::now() > deadline) {
      fail(error, "talvoro: no predictions within 'wait' seconds; the client is closed");
      return false;
    }
    if (pollUserInterrupt()) {
      fail(error, "talvoro: interrupted while waiting for predictions");
      return false;
    }
    // A batch being predicted is ready within one batch's time: the wait
    // starts short again, while a batch still queued waits longer and longer.
    if (state == kStatePredicting) pause = kFirstPauseSeconds;
    std::this_thread::sleep_for(std::chrono::duration<double>(pause));
    pause = std::min(kLongestPauseSeconds, pause * 2);
    if (!sendRead(link, request, look, 4, error)) return false;
  }
}

bool fetchResults(ClientLink* link, unsigned int accepted, std::size_t m, double* out,
                  ClientError* error) {
  std::vector<char> request;
  std::vector<unsigned char> replies;
  for (unsigned int first = 0; first < accepted; first += kRowsPerWrite) {
    const unsigned int k = std::min<unsigned int>(kRowsPerWrite, accepted - first);
    request.clear();
    for (unsigned int q = 0; q < k; ++q) appendCommand(request, kCommandNext);
    replies.resize(10u * k);
    if (!sendRead(link, request, replies.data(), replies.size(), error)) return false;
    for (unsigned int q = 0; q < k; ++q) {
      const unsigned char* r = &replies[10u * q];
      if (r[1] != kStateFetching) {
        fail(error, "talvoro: the service sent no result");
        return false;
      }
      std::uint32_t sequence, bits;
      std::memcpy(&sequence, r + 2, 4);
      std::memcpy(&bits, r + 6, 4);
      sequence = netToHost32(sequence);
      bits = netToHost32(bits);
      float value;
      std::memcpy(&value, &bits, 4);
      if (sequence < 1 || sequence > m) {
        fail(error, "talvoro: the service sent a result for no row of the batch");
        return false;
      }
      out[sequence - 1] = static_cast<double>(value);
    }
  }
  return true;
}

// One batch of m <= 65535 rows, pipelined: the open command, the batch
// size, every row and the close command go out before their replies are
// read, followed by a first look at the predictions.
bool predictBatch(ClientLink* link, const double* x, std::size_t m, std::size_t p,
                  std::size_t ld, double waitSeconds, double* out, ClientError* error) {
  std::vector<char> bytes;
  std::vector<unsigned char> replies;
  for (std::size_t first = 0; first < m; first += kRowsPerWrite) {
    const std::size_t last = std::min(m, first + kRowsPerWrite);
    const bool opening = first == 0;
    const bool closing = last == m;
    bytes.clear();
    if (opening) {
      appendCommand(bytes, kCommandOpen);
      appendSize(bytes, m);
    }
    for (std::size_t i = first; i < last; ++i)
      if (!appendRow(bytes, x, i, p, ld)) ++link->tooLongRows;
    if (closing) {
      appendCommand(bytes, kCommandClose);
      appendCommand(bytes, kCommandStatus);
      appendCommand(bytes, kCommandCount);
    }
    const std::size_t rows = last - first;
    replies.resize(2 * rows + (opening ? 3 : 0) + (closing ? 6 : 0));
    if (!sendRead(link, bytes, replies.data(), replies.size(), error)) return false;
    const unsigned char* r = replies.data();
    if (opening) {
      if (r[0] != kReplyAcknowledged || r[1] != kStateOpened || r[2] != kStateReceiving) {
        fail(error, "talvoro: the service did not open a batch");
        return false;
      }
      r += 3;
    }
    for (std::size_t q = 0; q < rows; ++q) {
      if (r[2 * q] != kReplyAcknowledged) {
        fail(error, "talvoro: the service lost track of the batch");
        return false;
      }
    }
  }
  unsigned char* look = &replies[replies.size() - 6];
  if (look[1] != kStateClosed) {
    fail(error, "talvoro: the service did not close the batch");
    return false;
  }
  unsigned int accepted = 0;
  if (!awaitReady(link, look + 2, waitSeconds, &accepted, error)) return false;
  link->refusedRows += m - std::min<std::size_t>(m, accepted);
  for (std::size_t i = 0; i < m; ++i) out[i] = naReal();
  return fetchResults(link, accepted, m, out, error);
}

}  // namespace

void writeValueField(double value, char* out) {
  if (!std::isfinite(value)) {
    const char* text = std::isnan(value) ? "NA," : (value > 0 ? "Inf," : "-Inf,");
    const std::size_t length = std::strlen(text);
    std::memset(out, ' ', kFieldWidth - length);
    std::memcpy(out + kFieldWidth - length, text, length);
    return;
  }
  static const char kHex[] = "0123456789abcdef";
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  constexpr std::uint64_t kFractionBits = (std::uint64_t{1} << 52) - 1;
  std::uint64_t fraction = bits & kFractionBits;
  const int stored = static_cast<int>((bits >> 52) & 0x7FF);
  const bool zero = stored == 0 && fraction == 0;
  int exponent = stored - 1023;
  if (stored == 0 && !zero) {
    // A subnormal, written as 1.fraction * 2^exponent with its exponent
    // below -1022 (strtod reads such a text back exactly): the leading one
    // moves up to bit 52.
    const int shift = __builtin_clzll(fraction) - 11;
    fraction = (fraction << shift) & kFractionBits;
    exponent = -1022 - shift;
  }
  if (zero) exponent = 0;
  out[0] = value < 0 ? '-' : ' ';
  out[1] = '0';
  out[2] = 'x';
  out[3] = zero ? '0' : '1';
  out[4] = '.';
  for (int d = 0; d < 13; ++d) out[5 + d] = kHex[(fraction >> (48 - 4 * d)) & 0xF];
  out[18] = 'p';
  out[19] = exponent < 0 ? '-' : '+';
  const int size = exponent < 0 ? -exponent : exponent;
  out[20] = static_cast<char>('0' + size / 1000 % 10);
  out[21] = static_cast<char>('0' + size / 100 % 10);
  out[22] = static_cast<char>('0' + size / 10 % 10);
  out[23] = static_cast<char>('0' + size % 10);
  out[24] = ',';
}

bool clientConnect(ClientLink* link, const char* host, std::uint16_t port, double timeoutSeconds,
                   ClientError* error) {
  // A time-out of 0 means no limit, as for R's own sockets.
  link->timeoutMillis =
      timeoutSeconds > 0 ? std::max(1L, static_cast<long>(std::min(timeoutSeconds, 1e6) * 1000.0))
                         : -1L;
  if (!socketLayerStart()) {
    fail(error, "talvoro: the socket layer did not start");
    return false;
  }
  if (!socketHostKnown(host)) {
    socketLayerStop();
    std::snprintf(error->text, sizeof error->text, "talvoro: cannot find the host '%s'", host);
    return false;
  }
  link->socket = socketConnect(host, port, link->timeoutMillis, pollUserInterrupt);
  if (link->socket == kClosedSocket) {
    const int code = socketLastError();
    socketLayerStop();
    if (callInterrupted()) {
      fail(error, "talvoro: interrupted while connecting");
      return false;
    }
    std::snprintf(error->text, sizeof error->text,
                  "talvoro: cannot connect to %s:%u (%s)", host, static_cast<unsigned int>(port),
                  std::strerror(code));
    return false;
  }
  return true;
}

void clientClose(ClientLink* link) {
  if (link->socket == kClosedSocket) return;
  socketClose(link->socket);
  link->socket = kClosedSocket;
  socketLayerStop();
}

bool clientLooksOpen(ClientLink* link) {
  if (link->socket == kClosedSocket) return false;
  if (socketWaitReadable(link->socket, 0) == 0) return true;
  unsigned char byte;
  return socketPeek(link->socket, &byte, 1) > 0;
}

bool clientAsk(ClientLink* link, std::uint8_t command, int* reply, ClientError* error) {
  std::vector<char> bytes;
  appendCommand(bytes, command);
  unsigned char answer[2];
  if (!sendRead(link, bytes, answer, 2, error)) {
    error->cutOff = true;
    return false;
  }
  if (answer[0] != kReplyAcknowledged) {
    fail(error, "talvoro: the service refused a command");
    return false;
  }
  *reply = answer[1];
  return true;
}

bool clientPredict(ClientLink* link, const double* x, std::size_t m, std::size_t p,
                   std::size_t ld, double waitSeconds, double* out, ClientError* error) {
  if (link->socket == kClosedSocket) {
    fail(error, "talvoro: the client is closed");
    return false;
  }
  link->refusedRows = 0;
  link->tooLongRows = 0;
  for (std::size_t first = 0; first < m; first += kMostBatchRows) {
    const std::size_t rows = std::min(kMostBatchRows, m - first);
    if (!predictBatch(link, x + first, rows, p, ld, waitSeconds, out + first, error)) return false;
  }
  return true;
}
