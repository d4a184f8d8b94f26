// The service's framed exchange on one connection: 2-byte big-endian
// headers, one-byte replies, command bytes, text observations and 8-byte
// results.  The bytes come and go through a ConnectionIO, so the exchange
// runs the same on a socket and on a scripted byte stream.
#pragma once

#include <cstddef>
#include <cstdint>

#include "service/descriptor.h"

// One observation's text, counted and converted as the protocol reads it.
struct ObservationParse {
  unsigned int count;  // values counted, the failed conversion included
  bool converted;      // every counted value was a number
};
using ValueSink = void (*)(void* context, unsigned int index /*1-based*/, double value);
// Reads values from `text` (up to its NUL, LF or CR); the first
// `fieldCount` of them go to sink (when given), in order.
ObservationParse parseObservation(const char* text, unsigned int fieldCount, ValueSink sink,
                                  void* sinkContext);
// An observation is accepted when it holds exactly fieldCount numbers.
bool observationAccepted(const ObservationParse& parse, unsigned int fieldCount);

// Which observations are refused like those that are not numbers, as
// prediction in R refuses them: for a lasso forest, those holding an
// infinite value (its scores sum over the covariates and would be infinite
// or undefined), and from hcut = 2 on, whose designs hold the squares,
// those with a covariate beyond sqrt(DBL_MAX).  None until set; a NaN (a
// missing value) is taken either way.
enum class ObservationRule { Any, Finite, FiniteSquares };
void setObservationRule(ObservationRule rule);

// Results of ConnectionIO::receive besides a byte count (> 0) or 0 for a
// peer that closed.
constexpr long kReceiveWouldBlock = -1;
constexpr long kReceiveFailed = -2;

struct ConnectionIO {
  void* context;
  long (*receive)(void* context, SocketHandle socket, unsigned char* into, std::size_t count);
  // Bytes sent, or < 0 on failure.
  long (*send)(void* context, SocketHandle socket, const unsigned char* from, std::size_t count);
  int (*lastError)(void* context);
};
// The ConnectionIO of the socket layer.
ConnectionIO socketConnectionIO();

enum class ConnectionEnd {
  Drained,  // nothing more to read for now, or this pass's receives are spent
  Closed,   // the connection is to be closed (peer gone, error, command 6 or 7)
};

// Runs the connection steps of `record` until a receive would block, the
// connection has had its few receives of this pass, or it must close.
// `head` is the list head (its state is the shutdown flag); `fieldCount`
// the values per observation.
ConnectionEnd runConnectionSteps(DescriptorObj* record, DescriptorObj* head,
                                 unsigned int fieldCount, const ConnectionIO& io);

// The 8-byte result record of accepted observation k (1-based): its
// sequence number, then its prediction as a single-precision bit pattern,
// both in network byte order.
void encodeResult(const DescriptorObj* record, unsigned int k, unsigned char* into);
