#include "service/wire_protocol.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "runtime/host.h"
#include "service/exchange_states.h"
#include "service/field_numbers.h"
#include "service/prediction_loop.h"

namespace {

long socketReceiveIO(void*, SocketHandle socket, unsigned char* into, std::size_t count) {
  const long got = socketReceive(socket, into, count);
  if (got >= 0) return got;
  return socketErrorWouldBlock(socketLastError()) ? kReceiveWouldBlock : kReceiveFailed;
}

long socketSendIO(void*, SocketHandle socket, const unsigned char* from, std::size_t count) {
  return socketSend(socket, from, count);
}

int socketLastErrorIO(void*) { return socketLastError(); }

// A reply byte and the payload that follows it.
struct Reply {
  unsigned char bytes[1 + 8];
  std::size_t length;
  bool closeAfter;
};

Reply replyWith(unsigned char byte) { return Reply{{byte}, 1, false}; }

void putBig16(unsigned char* into, std::uint16_t value) {
  into[0] = static_cast<unsigned char>(value >> 8);
  into[1] = static_cast<unsigned char>(value & 0xFF);
}

void putBig32(unsigned char* into, std::uint32_t value) {
  into[0] = static_cast<unsigned char>(value >> 24);
  into[1] = static_cast<unsigned char>((value >> 16) & 0xFF);
  into[2] = static_cast<unsigned char>((value >> 8) & 0xFF);
  into[3] = static_cast<unsigned char>(value & 0xFF);
}

// Where the values of one observation go: covariates first, then the
// augmentation columns, all in batch column `column`.
struct BatchColumn {
  DescriptorObj* record;
  unsigned int column;
  bool infinite;          // a stored value was infinite
  double largestCovariate;  // the largest |covariate| stored (NaN left out)
};

// Set before the server starts and read by it only.
ObservationRule g_rule = ObservationRule::Any;

// Beyond this a covariate's square overflows.
const double kLargestSquarable = std::sqrt(DBL_MAX);

void storeInBatch(void* context, unsigned int index, double value) {
  auto* target = static_cast<BatchColumn*>(context);
  if (std::isinf(value)) target->infinite = true;
  DescriptorObj* record = target->record;
  if (index <= record->xSize) {
    if (std::fabs(value) > target->largestCovariate) target->largestCovariate = std::fabs(value);
    record->xValues[index][target->column] = value;
  } else {
    record->augmValues[index - record->xSize][target->column] = value;
  }
}

// Room is left in the batch for one more observation or empty line.
// Whatever arrives beyond the announced size is refused and not stored.
bool batchHasRoom(const DescriptorObj* record) {
  return record->receivedCount < record->batchSize;
}

Reply takeEmptyLine(DescriptorObj* record) {
  if (!batchHasRoom(record)) return replyWith(kReplyRefused);
  const unsigned int sequence = ++record->receivedCount;
  record->rejectedIndex[++record->rejectedCount] = static_cast<int>(sequence);
  return replyWith(kStateReceiving);
}

bool ruleAccepts(const BatchColumn& target) {
  switch (g_rule) {
    case ObservationRule::Any:
      return true;
    case ObservationRule::Finite:
      return !target.infinite;
    case ObservationRule::FiniteSquares:
      return !target.infinite && !(target.largestCovariate > kLargestSquarable);
  }
  return true;
}

Reply takeObservation(DescriptorObj* record, unsigned int fieldCount) {
  if (!batchHasRoom(record)) return replyWith(kReplyRefused);
  const unsigned int sequence = ++record->receivedCount;
  BatchColumn target{record, static_cast<unsigned int>(record->acceptedCount) + 1, false, 0.0};
  const ObservationParse parse =
      parseObservation(record->buffer, fieldCount, storeInBatch, &target);
  if (observationAccepted(parse, fieldCount) && ruleAccepts(target)) {
    record->acceptedIndex[++record->acceptedCount] = sequence;
    return replyWith(kStateReceiving);
  }
  record->rejectedIndex[++record->rejectedCount] = static_cast<int>(sequence);
  return replyWith(kReplyRefused);
}

Reply takeCommand(DescriptorObj* record, DescriptorObj* head, unsigned char command,
                  unsigned char state) {
  switch (command) {
    case kCommandStatus:
      return replyWith(state);
    case kCommandOpen:
      if (state != kStateIdle) break;
      writeDescriptorState(record, kStateOpened);
      return replyWith(kStateOpened);
    case kCommandCount: {
      if (state != kStateReady) break;
      Reply reply = replyWith(kStateReady);
      putBig16(reply.bytes + 1, record->acceptedCount);
      reply.length = 3;
      if (record->acceptedCount == 0) {
        // Nothing to fetch: the batch is over, and the connection may open
        // the next one.
        DescriptorLock lock;
        resetDescriptorObj(record, kIoHeader);
      } else {
        writeDescriptorState(record, kStateFetching);
      }
      return reply;
    }
    case kCommandClose:
      if (state != kStateReceiving) break;
      layClosedBatch(record);
      writeDescriptorState(record, kStateClosed);
      notifyPredictionLoop();
      return replyWith(kStateClosed);
    case kCommandDisconnect:
      if (state != kStateIdle) break;
      return Reply{{kReplyAcknowledged}, 1, true};
    case kCommandShutdown:
      writeDescriptorState(head, kStateShutdown);
      notifyPredictionLoop();
      return Reply{{kReplyAcknowledged}, 1, true};
    case kCommandNext: {
      if (state != kStateFetching || record->sentCount >= record->acceptedCount) break;
      Reply reply = replyWith(kStateFetching);
      const unsigned int k = ++record->sentCount;
      encodeResult(record, k, record->reply);
      std::memcpy(reply.bytes + 1, record->reply, 8);
      reply.length = 9;
      if (record->sentCount == record->acceptedCount) {
        DescriptorLock lock;
        resetDescriptorObj(record, kIoHeader);
      }
      return reply;
    }
    case kCommandLineFeed:
    case kCommandCarriageReturn:
      if (state != kStateReceiving) break;
      return takeEmptyLine(record);
    default:
      break;
  }
  return replyWith(kReplyRefused);
}

Reply takeMessage(DescriptorObj* record, DescriptorObj* head, unsigned int fieldCount) {
  const unsigned char state = readDescriptorState(record);
  if (record->messageSize == 1) {
    return takeCommand(record, head, static_cast<unsigned char>(record->buffer[0]), state);
  }
  if (state != kStateReceiving) return replyWith(kReplyRefused);
  return takeObservation(record, fieldCount);
}

// Replies waiting to go out.  A connection that pipelines its messages
// gets all the replies of one readable event in one send, not one send per
// reply byte.
struct Outbox {
  DescriptorObj* record;
  const ConnectionIO* io;
  std::size_t used;
  bool failed;
  unsigned char bytes[4096];
};

// Sends what waits; false (after the message) when the send failed.
bool flush(Outbox& out) {
  if (out.failed) return false;
  if (out.used == 0) return true;
  const long sent = out.io->send(out.io->context, out.record->socketID, out.bytes, out.used);
  if (sent == static_cast<long>(out.used)) {
    out.used = 0;
    return true;
  }
  out.failed = true;
  printR("\nMELDRA:  *** ERROR *** ");
  printR("\nMELDRA:  Unsuccessful send to client %10d with errno %10d.",
         static_cast<int>(out.record->socketID), out.io->lastError(out.io->context));
  printR("\nMELDRA:  Please Contact Technical Support.");
  return false;
}

bool sendReply(Outbox& out, const unsigned char* bytes, std::size_t length) {
  if (out.used + length > sizeof out.bytes && !flush(out)) return false;
  std::memcpy(out.bytes + out.used, bytes, length);
  out.used += length;
  return !out.failed;
}

bool sendByte(Outbox& out, unsigned char byte) { return sendReply(out, &byte, 1); }

// A complete 2-byte header: a batch size in state 34, else a body length.
bool takeHeader(DescriptorObj* record, Outbox& out, std::uint16_t value) {
  if (readDescriptorState(record) == kStateOpened) {
    // An empty batch, or one whose storage cannot be had, is refused and
    // the connection is idle again.
    if (value == 0 || !setDescriptorObj(record, value, 0)) {
      writeDescriptorState(record, kStateIdle);
      return sendByte(out, kReplyRefused);
    }
    writeDescriptorState(record, kStateReceiving);
    return sendByte(out, kStateReceiving);
  }
  if (value == 0) return sendByte(out, kReplyRefused);
  record->messageSize = value;
  record->ioState = kIoBody;
  return sendByte(out, kReplyAcknowledged);
}

// Receives from the socket one connection may make in one pass of the
// server: a client that keeps sending would otherwise keep the server on
// its connection and every other client waiting.  What it sent beyond
// them stays in the socket, which select reports again at the next pass.
constexpr int kReceivesPerPass = 4;

// Receives up to `count` bytes of the connection, from what was read ahead
// or else with one receive of as much as the socket holds.  Same results as
// the receive itself: bytes taken, 0 when the peer closed, or an error;
// would-block once the pass's receives are spent.
long receiveAhead(DescriptorObj* record, const ConnectionIO& io, unsigned char* into,
                  std::size_t count, int& receivesLeft) {
  if (record->inboxStart == record->inboxEnd) {
    if (receivesLeft == 0) return kReceiveWouldBlock;
    --receivesLeft;
    const long got = io.receive(io.context, record->socketID, record->inbox, kInboxSize);
    if (got <= 0) return got;
    record->inboxStart = 0;
    record->inboxEnd = static_cast<std::uint32_t>(got);
  }
  const std::size_t ready = record->inboxEnd - record->inboxStart;
  const std::size_t take = count < ready ? count : ready;
  std::memcpy(into, record->inbox + record->inboxStart, take);
  record->inboxStart += static_cast<std::uint32_t>(take);
  return static_cast<long>(take);
}

// The connection steps proper; replies go to the outbox.
ConnectionEnd connectionSteps(DescriptorObj* record, DescriptorObj* head, unsigned int fieldCount,
                              const ConnectionIO& io, Outbox& out) {
  int receivesLeft = kReceivesPerPass;
  for (;;) {
    if (record->ioState == kIoHeader) {
      const long got = receiveAhead(record, io, record->header + record->partialCount,
                                    2u - record->partialCount, receivesLeft);
      if (got == kReceiveWouldBlock) return ConnectionEnd::Drained;
      if (got < 0) return ConnectionEnd::Closed;
      if (got == 0) {
        sendByte(out, kReplyRefused);
        return ConnectionEnd::Closed;
      }
      record->partialCount = static_cast<std::uint16_t>(record->partialCount + got);
      if (record->partialCount < 2) continue;
      record->partialCount = 0;
      const std::uint16_t value =
          static_cast<std::uint16_t>((record->header[0] << 8) | record->header[1]);
      if (!takeHeader(record, out, value)) return ConnectionEnd::Closed;
    } else if (record->ioState == kIoBody) {
      const long got = receiveAhead(record, io,
                                    reinterpret_cast<unsigned char*>(record->buffer) +
                                        record->partialCount,
                                    static_cast<std::size_t>(record->messageSize) -
                                        record->partialCount,
                                    receivesLeft);
      if (got == kReceiveWouldBlock) return ConnectionEnd::Drained;
      if (got <= 0) return ConnectionEnd::Closed;
      record->partialCount = static_cast<std::uint16_t>(record->partialCount + got);
      if (record->partialCount < record->messageSize) continue;
      record->partialCount = 0;
      record->buffer[record->messageSize] = '\0';
      record->ioState = kIoComplete;
    } else {
      const Reply reply = takeMessage(record, head, fieldCount);
      record->ioState = kIoHeader;
      if (!sendReply(out, reply.bytes, reply.length)) return ConnectionEnd::Closed;
      if (reply.closeAfter) return ConnectionEnd::Closed;
    }
  }
}

}  // namespace

ObservationParse parseObservation(const char* text, unsigned int fieldCount, ValueSink sink,
                                  void* sinkContext) {
  ObservationParse parse{0, true};
  const char* position = text;
  while (*position != '\0' && *position != '\n' && *position != '\r') {
    ++parse.count;
    char* end = nullptr;
    const double value = readFieldNumber(position, &end);
    const bool consumed = end != position;
    if (!consumed) parse.converted = false;
    if (sink != nullptr && parse.count <= fieldCount) sink(sinkContext, parse.count, value);
    if (!consumed) break;
    position = end;
    while (*position == ' ') ++position;
    if (*position == ',') ++position;
  }
  return parse;
}

bool observationAccepted(const ObservationParse& parse, unsigned int fieldCount) {
  return parse.count == fieldCount && parse.converted;
}

void setObservationRule(ObservationRule rule) { g_rule = rule; }

ConnectionIO socketConnectionIO() {
  return ConnectionIO{nullptr, socketReceiveIO, socketSendIO, socketLastErrorIO};
}

void encodeResult(const DescriptorObj* record, unsigned int k, unsigned char* into) {
  putBig32(into, record->acceptedIndex[k]);
  const float single = static_cast<float>(record->prediction[k]);
  std::uint32_t bits;
  std::memcpy(&bits, &single, sizeof bits);
  putBig32(into + 4, bits);
}

ConnectionEnd runConnectionSteps(DescriptorObj* record, DescriptorObj* head,
                                 unsigned int fieldCount, const ConnectionIO& io) {
  Outbox out;
  out.record = record;
  out.io = &io;
  out.used = 0;
  out.failed = false;
  const ConnectionEnd end = connectionSteps(record, head, fieldCount, io, out);
  return flush(out) ? end : ConnectionEnd::Closed;
}
