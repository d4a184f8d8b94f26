// The framed exchange of the real-time service on a scripted byte stream:
// the observation parser, headers and replies, every command in and out of
// its state, batches, results, and messages that arrive in pieces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "runtime/host.h"
#include "service/descriptor.h"
#include "service/exchange_states.h"
#include "service/prediction_loop.h"
#include "service/wire_protocol.h"
#include "support/console_capture.h"

#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using Bytes = std::vector<unsigned char>;

// -------------------------------------------------------------------------
// Parser

struct ParseCase {
  const char* text;
  unsigned int fieldCount;
  // Fields the parser counted, which need not equal the stored values: "1,2,3,4" read for 3 fields
  // counts 4 but stores 3.
  unsigned int count;
  bool accepted;
  std::vector<double> stored;  // what the sink received, in order
};

// Sink for the parser. The index is 1-based and has to arrive in step with the values already
// held, so a skipped or repeated index fails here even if the values look right.
void collect(void* context, unsigned int index, double value) {
  auto* into = static_cast<std::vector<double>*>(context);
  EXPECT_EQ(index, into->size() + 1);
  into->push_back(value);
}

TEST(ObservationParser, CountsAndStoresAsTheProtocolReadsText) {
  // In "1,,3" the empty field is stored as 0 and ends the parse, so the count is 2 and the 3 is
  // not seen. A trailing comma adds no field, and a newline ends the text. "1,2,NA" reaches the
  // full count and is still refused, so acceptance takes more than a matching count.
  const std::vector<ParseCase> cases = {
      {"1, 2,3", 3, 3, true, {1, 2, 3}},
      {"1,2,3,", 3, 3, true, {1, 2, 3}},
      {"1 2 3", 3, 3, true, {1, 2, 3}},
      {"1,,3", 3, 2, false, {1, 0}},
      {"-1.5e2 ,  2,3\n9,9", 3, 3, true, {-150, 2, 3}},
      {"1,2,3\r", 3, 3, true, {1, 2, 3}},
      {"1,2", 3, 2, false, {1, 2}},
      {"1,2,3,4", 3, 4, false, {1, 2, 3}},  // only fieldCount values are stored
      {"5,", 1, 1, true, {5}},
      {"1,2,NA", 3, 3, false, {1, 2, 0}},  // an unreadable last field is refused
      {"x", 1, 1, false, {0}},
      {"", 2, 0, false, {}},
      {"\n1,2", 2, 0, false, {}},
  };
  for (const ParseCase& c : cases) {
    std::vector<double> stored;
    const ObservationParse parse = parseObservation(c.text, c.fieldCount, collect, &stored);
    EXPECT_EQ(parse.count, c.count) << c.text;
    EXPECT_EQ(observationAccepted(parse, c.fieldCount), c.accepted) << c.text;
    EXPECT_EQ(stored, c.stored) << c.text;
  }
}

// -------------------------------------------------------------------------
// A scripted connection: each chunk is what one readable event delivers;
// the end of a chunk reads as would-block.

struct ScriptedPeer {
  std::deque<Bytes> chunks;
  // Position within the front chunk; it goes back to 0 when that chunk is popped.
  std::size_t offset = 0;
  // Turns the end of the script into an end of stream (0) instead of would-block.
  bool closedAfterChunks = false;
  Bytes sent;
  int failSendsAfter = -1;  // sends allowed before sending fails; -1 never
  int receives = 0;
};

// Hands out the front chunk in pieces of at most count bytes. A 3-byte chunk read with count 2
// gives 2, then 1, and the call after that pops it and reports would-block. The socket handle is
// ignored, so the number in the record is just a label.
long scriptedReceive(void* context, SocketHandle, unsigned char* into, std::size_t count) {
  auto* peer = static_cast<ScriptedPeer*>(context);
  // Counted before any return, so calls that end in would-block or end of stream count towards the
  // limits the tests set.
  ++peer->receives;
  if (peer->chunks.empty()) return peer->closedAfterChunks ? 0 : kReceiveWouldBlock;
  Bytes& chunk = peer->chunks.front();
  // A used-up chunk is popped by the receive after its last byte, not by the one that took that
  // byte. An empty chunk queue therefore means the server has also seen the would-block.
  if (peer->offset == chunk.size()) {
    peer->chunks.pop_front();
    peer->offset = 0;
    return peer->chunks.empty() && peer->closedAfterChunks ? 0 : kReceiveWouldBlock;
  }
  const std::size_t n = std::min(count, chunk.size() - peer->offset);
  std::memcpy(into, chunk.data() + peer->offset, n);
  peer->offset += n;
  return static_cast<long>(n);
}

// Accepts the whole buffer or fails; partial sends are not simulated.
long scriptedSend(void* context, SocketHandle, const unsigned char* from, std::size_t count) {
  auto* peer = static_cast<ScriptedPeer*>(context);
  // Tested before the countdown, so a value of 2 lets two sends through, reaches 0 and then fails
  // from there on. A value of -1 passes both tests unchanged.
  if (peer->failSendsAfter == 0) return -1;
  if (peer->failSendsAfter > 0) --peer->failSendsAfter;
  peer->sent.insert(peer->sent.end(), from, from + count);
  return static_cast<long>(count);
}

// Fixed error number, which turns up again in the console text
// FailedSendIsReportedAndTheCommandStillTakesEffect expects.
int scriptedError(void*) { return 32; }

// A command is an ordinary message whose length header says 1.
Bytes command(unsigned char byte) { return {0, 1, byte}; }

// Two-byte length, high byte first, then the body: 300 characters give the header 1, 44. The
// header holds 16 bits, so the body must not exceed 65535 bytes.
Bytes message(const std::string& body) {
  Bytes out = {static_cast<unsigned char>(body.size() >> 8),
               static_cast<unsigned char>(body.size() & 0xFF)};
  for (char c : body) out.push_back(static_cast<unsigned char>(c));
  return out;
}

// Laid out like a length header but with no body behind it, because after an open command the
// header itself is the batch size. 400 becomes 1, 144.
Bytes batchSize(unsigned int b) {
  return {static_cast<unsigned char>(b >> 8), static_cast<unsigned char>(b & 0xFF)};
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// One client record linked behind a list head and driven through scripted callbacks. The record
// keeps its state between feed calls, so a test can walk it through several events.
class Exchange : public ::testing::Test {
 protected:
  void SetUp() override {
    initDescriptorLock();
    resetServiceSignal();
    // The head stands for no client: it has no socket and anchors the list. A shutdown command
    // leaves its mark in the head's state.
    head = makeDescriptorObj(0, 0, kClosedSocket, kIoHeader);
    record = makeDescriptorObj(2, 3, 7, kIoHeader);  // two covariates, one augmentation value
    head->next = record;
    record->prev = head;
    // The callbacks get the peer as their context, so changing its fields between feeds changes
    // how the connection behaves.
    io = ConnectionIO{&peer, scriptedReceive, scriptedSend, scriptedError};
  }
  void TearDown() override {
    // Frees the records behind the head but not the head, which needs its own call. The lock goes
    // last, in reverse of SetUp.
    freeAllDescriptors(head);
    freeDescriptorObj(head);
    deinitDescriptorLock();
  }

  // Feeds one readable event and returns what the server sent for it.
  Bytes feed(const Bytes& bytes, ConnectionEnd expected = ConnectionEnd::Drained) {
    peer.chunks.clear();
    peer.offset = 0;
    // With no bytes no chunk is queued, so the first receive already reports would-block, or end
    // of stream if the peer has closed.
    if (!bytes.empty()) peer.chunks.push_back(bytes);
    peer.sent.clear();
    // The 3 is the number of fields in an observation, two covariates and one augmentation value,
    // and has to agree with the sizes the record was made with.
    EXPECT_EQ(runConnectionSteps(record, head, 3, io), expected);
    return peer.sent;
  }

  // Stands in for the prediction loop: predictions 10 * k for accepted k.
  void predictAndMarkReady() {
    // Predictions may be written only once the batch is closed, when the accepted count is final.
    ASSERT_EQ(record->state, kStateClosed);
    // Predictions are indexed by position among the accepted observations, from 1, not by sequence
    // number.
    for (unsigned int k = 1; k <= record->acceptedCount; ++k) record->prediction[k] = 10.0 * k;
    record->state = kStateReady;
  }

  ScriptedPeer peer;
  ConnectionIO io{};
  DescriptorObj* head = nullptr;
  DescriptorObj* record = nullptr;
};

// Reads four bytes, high byte first; the caller must make sure they exist. The casts come before
// the shifts because a byte of 128 or more, promoted to int, would not fit when shifted by 24.
std::uint32_t big32(const Bytes& b, std::size_t at) {
  return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) |
         (std::uint32_t(b[at + 2]) << 8) | std::uint32_t(b[at + 3]);
}

float floatAt(const Bytes& b, std::size_t at) {
  const std::uint32_t bits = big32(b, at);
  float value;
  // Copying the bits reinterprets them as a float without breaking the aliasing rules, as a
  // pointer cast would.
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

TEST_F(Exchange, HeadersAreAcknowledgedAndEmptyHeadersRefused) {
  // A header announcing length 0 is answered 0 and no body is awaited, so the next bytes are read
  // as a header again.
  EXPECT_EQ(feed({0, 0}), (Bytes{0}));
  EXPECT_EQ(record->ioState, kIoHeader);
  EXPECT_EQ(feed({0, 1}), (Bytes{1}));
  EXPECT_EQ(record->ioState, kIoBody);
  // The header was acknowledged in the previous event, so the body brings just the status byte.
  EXPECT_EQ(feed({kCommandStatus}), (Bytes{kStateIdle}));
  EXPECT_EQ(record->ioState, kIoHeader);
}

TEST_F(Exchange, WholeBatchWithGapsInTheSequenceNumbers) {
  // Five observations in order: "1, 2,3" accepted, line feed rejected, "1,,3" rejected, "4 5 6"
  // accepted, carriage return rejected. The bare line feed and carriage return take up a sequence
  // number and are still answered with the receiving state, while the unreadable row is answered
  // 0.
  const Bytes replies = feed(join({command(kCommandOpen), batchSize(5), message("1, 2,3"),
                                   command(kCommandLineFeed), message("1,,3"), message("4 5 6"),
                                   command(kCommandCarriageReturn), command(kCommandClose)}));
  EXPECT_EQ(replies, (Bytes{1, kStateOpened, kStateReceiving, 1, kStateReceiving, 1,
                            kStateReceiving, 1, 0, 1, kStateReceiving, 1, kStateReceiving, 1,
                            kStateClosed}));
  EXPECT_EQ(record->receivedCount, 5);
  ASSERT_EQ(record->acceptedCount, 2);
  // The accepted rows keep their places in the client's sequence, 1 and 4, so the client can match
  // results to what it sent.
  EXPECT_EQ(record->acceptedIndex[1], 1u);
  EXPECT_EQ(record->acceptedIndex[2], 4u);
  ASSERT_EQ(record->rejectedCount, 3);
  EXPECT_EQ(record->rejectedIndex[1], 2);
  EXPECT_EQ(record->rejectedIndex[2], 3);
  EXPECT_EQ(record->rejectedIndex[3], 5);
  // Values are stored as [covariate][accepted position], so the second accepted row, sequence
  // number 4, sits in column 2.
  EXPECT_EQ(record->xValues[1][2], 4.0);
  EXPECT_EQ(record->xValues[2][2], 5.0);
  EXPECT_EQ(record->augmValues[1][2], 6.0);

  // Not ready yet: the count is refused and the status tells why.
  EXPECT_EQ(feed(join({command(kCommandCount), command(kCommandStatus)})),
            (Bytes{1, 0, 1, kStateClosed}));
  predictAndMarkReady();
  const Bytes count = feed(command(kCommandCount));
  // The reply names the state in which the count was asked for, then the count in two bytes, high
  // byte first. The record has moved on to fetching by then.
  EXPECT_EQ(count, (Bytes{1, kStateReady, 0, 2}));
  EXPECT_EQ(record->state, kStateFetching);

  const Bytes results = feed(join({command(kCommandNext), command(kCommandNext)}));
  // Two results of 10 bytes: acknowledgement, state, four bytes of sequence number, four of
  // prediction. The second starts at byte 10, so its number is at 12 and its value at 16. The size
  // is asserted first because the readers below do not check bounds.
  ASSERT_EQ(results.size(), 20u);
  EXPECT_EQ(results[0], 1);
  EXPECT_EQ(results[1], kStateFetching);
  EXPECT_EQ(big32(results, 2), 1u);
  EXPECT_EQ(floatAt(results, 6), 10.0f);
  EXPECT_EQ(results[11], kStateFetching);
  EXPECT_EQ(big32(results, 12), 4u);
  EXPECT_EQ(floatAt(results, 16), 20.0f);
  // After the last result the record is idle and holds no batch.
  EXPECT_EQ(record->state, kStateIdle);
  EXPECT_EQ(record->batchSize, 0u);
  EXPECT_EQ(record->xValues, nullptr);

  // The same connection takes a second batch.
  EXPECT_EQ(feed(join({command(kCommandOpen), batchSize(1), message("7,8,9"),
                       command(kCommandClose)})),
            (Bytes{1, kStateOpened, kStateReceiving, 1, kStateReceiving, 1, kStateClosed}));
  EXPECT_EQ(record->xValues[1][1], 7.0);
}

TEST_F(Exchange, CommandsOutsideTheirStateAreRefusedAndChangeNothing) {
  struct Case {
    unsigned char state;
    unsigned char command;
  };
  // A line feed counts as an observation while receiving but is refused when idle. Disconnect is
  // refused during a batch and when results are ready.
  const std::vector<Case> cases = {
      {kStateIdle, kCommandCount},        {kStateIdle, kCommandClose},
      {kStateIdle, kCommandNext},         {kStateIdle, kCommandLineFeed},
      {kStateIdle, 99},                   {kStateIdle, '5'},
      {kStateReceiving, kCommandOpen},    {kStateReceiving, kCommandDisconnect},
      {kStateReceiving, kCommandCount},   {kStateClosed, kCommandClose},
      {kStateClosed, kCommandCount},      {kStatePredicting, kCommandNext},
      {kStateReady, kCommandOpen},        {kStateReady, kCommandDisconnect},
  };
  for (const Case& c : cases) {
    // Each case starts from an idle record without a batch, so nothing from the case before can
    // affect the result.
    resetDescriptorObj(record, kIoHeader);
    // States past idle get storage for two rows, so a command wrongly let through would find
    // arrays to work on.
    if (c.state != kStateIdle) setDescriptorObj(record, 2, 0);
    record->state = c.state;
    // The 1 acknowledges the header and the 0 refuses the command: the framing was fine, the
    // request was not.
    EXPECT_EQ(feed(command(c.command)), (Bytes{1, 0})) << int(c.state) << " " << int(c.command);
    EXPECT_EQ(record->state, c.state);
    EXPECT_EQ(record->receivedCount, 0);
  }
  // An observation outside state 35 is refused too.
  resetDescriptorObj(record, kIoHeader);
  EXPECT_EQ(feed(message("1,2,3")), (Bytes{1, 0}));
  EXPECT_EQ(record->state, kStateIdle);
}

TEST_F(Exchange, StatusReportsEveryState) {
  // (In state 34 a header is the batch size, so no command can be read.)
  for (unsigned char state : {kStateIdle, kStateReceiving, kStateClosed,
                              kStatePredicting, kStateReady, kStateFetching}) {
    // The state is set by hand with no batch behind it, as a status request needs none.
    record->state = state;
    EXPECT_EQ(feed(command(kCommandStatus)), (Bytes{1, state}));
    EXPECT_EQ(record->state, state);
  }
}

TEST_F(Exchange, DisconnectAndShutdownCloseTheConnection) {
  EXPECT_EQ(feed(command(kCommandDisconnect), ConnectionEnd::Closed), (Bytes{1, 1}));
  // A disconnect concerns this client alone, so the head stays idle; the shutdown below is
  // recorded on the head.
  EXPECT_EQ(head->state, kStateIdle);
  // The record is used again after its connection ended, so its header phase is put back by hand.
  // The receiving state shows that shutdown works in the middle of a batch, where disconnect is
  // refused.
  record->ioState = kIoHeader;
  record->state = kStateReceiving;
  EXPECT_EQ(feed(command(kCommandShutdown), ConnectionEnd::Closed), (Bytes{1, 1}));
  EXPECT_EQ(head->state, kStateShutdown);
}

TEST_F(Exchange, HeaderAndBodyArrivingInPiecesAreKeptUntilComplete) {
  EXPECT_EQ(feed({0}), Bytes{});
  EXPECT_EQ(feed({1}), (Bytes{1}));
  EXPECT_EQ(feed({kCommandOpen}), (Bytes{kStateOpened}));
  // The batch size may be split as well; half of it gets no answer.
  EXPECT_EQ(feed({0}), Bytes{});
  EXPECT_EQ(feed({2}), (Bytes{kStateReceiving}));
  EXPECT_EQ(feed({0}), Bytes{});
  // The header says 7 bytes, the length of "10,20,3". Its acknowledgement goes out at once, but
  // the row is answered only when the seventh byte arrives.
  EXPECT_EQ(feed({7, '1', '0'}), (Bytes{1}));
  EXPECT_EQ(feed({',', '2', '0', ','}), Bytes{});
  EXPECT_EQ(feed({'3'}), (Bytes{kStateReceiving}));
  ASSERT_EQ(record->acceptedCount, 1);
  EXPECT_EQ(record->xValues[1][1], 10.0);
  EXPECT_EQ(record->xValues[2][1], 20.0);
  EXPECT_EQ(record->augmValues[1][1], 3.0);
  // Every byte on its own.
  for (unsigned char byte : message("4,5,6")) feed({byte});
  EXPECT_EQ(record->acceptedCount, 2);
  EXPECT_EQ(record->augmValues[1][2], 6.0);
}

TEST_F(Exchange, PipelinedMessagesAreReadAheadInFewReceives) {
  // 400 observations and the close, about 3.5 KB, in one readable event.
  Bytes batch = join({command(kCommandOpen), batchSize(400)});
  for (int k = 1; k <= 400; ++k) {
    const Bytes one = message(std::to_string(k) + ",2,3");
    batch.insert(batch.end(), one.begin(), one.end());
  }
  const Bytes closing = command(kCommandClose);
  batch.insert(batch.end(), closing.begin(), closing.end());
  peer.receives = 0;
  const Bytes replies = feed(batch);
  // One receive for the data and one that finds the stream empty would do; separate receives for
  // headers and bodies would run to hundreds.
  EXPECT_LE(peer.receives, 3);
  // Open and batch size bring 3 bytes, each observation 2 and the close 2, which makes 805.
  ASSERT_EQ(replies.size(), 3u + 2u * 400u + 2u);
  EXPECT_EQ(replies.back(), kStateClosed);
  ASSERT_EQ(record->acceptedCount, 400);
  EXPECT_EQ(record->xValues[1][400], 400.0);
  // A message cut at the end of what was read ahead is completed by the
  // next event.
  const Bytes status = command(kCommandStatus);
  EXPECT_EQ(feed({status[0], status[1]}), (Bytes{1}));
  EXPECT_EQ(feed({status[2]}), (Bytes{kStateClosed}));
}

TEST_F(Exchange, AClientThatKeepsSendingGetsAFewReceivesAPass) {
  // 40000 status commands, 120 KB, all in the socket at once: one pass
  // takes a bounded share and leaves the rest for the next passes, so the
  // server gets back to its other connections in between.
  Bytes flood;
  for (int k = 0; k < 40000; ++k) {
    const Bytes one = command(kCommandStatus);
    flood.insert(flood.end(), one.begin(), one.end());
  }
  // Queued directly because feed would discard the unread rest of the chunk on the next pass.
  peer.chunks.push_back(flood);
  peer.offset = 0;
  std::size_t replies = 0;
  int passes = 0;
  // The limit of 100 keeps the test from looping forever if a pass reads nothing.
  while (!peer.chunks.empty() && passes < 100) {
    const std::size_t before = peer.offset;
    peer.sent.clear();
    peer.receives = 0;
    ASSERT_EQ(runConnectionSteps(record, head, 3, io), ConnectionEnd::Drained);
    EXPECT_LE(peer.receives, 4);
    // Checked only while the chunk is still queued: once it is popped the offset is 0 and the
    // unsigned difference would wrap.
    if (!peer.chunks.empty()) EXPECT_LE(peer.offset - before, 4u * kInboxSize);
    replies += peer.sent.size();
    ++passes;
  }
  EXPECT_GE(passes, 3);
  EXPECT_EQ(replies, 2u * 40000u);  // every command answered once, in whichever pass
}

TEST_F(Exchange, BatchSizeZeroIsRefusedAndTheConnectionIsIdleAgain) {
  EXPECT_EQ(feed(join({command(kCommandOpen), batchSize(0)})), (Bytes{1, kStateOpened, 0}));
  EXPECT_EQ(record->state, kStateIdle);
  EXPECT_EQ(record->batchSize, 0u);
  EXPECT_EQ(feed(join({command(kCommandOpen), batchSize(1)})),
            (Bytes{1, kStateOpened, kStateReceiving}));
}

TEST_F(Exchange, ObservationsBeyondTheBatchSizeAreRefusedAndNotStored) {
  // The line feed uses up the second place although it is rejected. With the batch full, the next
  // row and the next line feed are both answered 0 and leave the counts alone.
  const Bytes replies = feed(join({command(kCommandOpen), batchSize(2), message("1,2,3"),
                                   command(kCommandLineFeed), message("4,5,6"),
                                   command(kCommandLineFeed)}));
  EXPECT_EQ(replies, (Bytes{1, kStateOpened, kStateReceiving, 1, kStateReceiving, 1,
                            kStateReceiving, 1, 0, 1, 0}));
  EXPECT_EQ(record->receivedCount, 2);
  EXPECT_EQ(record->acceptedCount, 1);
  EXPECT_EQ(record->rejectedCount, 1);
}

TEST_F(Exchange, InfiniteValuesAreRefusedOnlyWhenTheServiceSaysSo) {
  const Bytes batch = join({command(kCommandOpen), batchSize(3), message("inf,2,3"),
                            message("1,-Inf,nan"), message("1,nan,3")});
  const Bytes taken = {1, kStateOpened, kStateReceiving, 1, kStateReceiving, 1, kStateReceiving,
                       1, kStateReceiving};
  EXPECT_EQ(feed(batch), taken);
  EXPECT_EQ(record->acceptedCount, 3);
  resetDescriptorObj(record, kIoHeader);
  // A lasso forest's service: the two rows with an infinite value are
  // refused, the one with a NaN (a missing value) taken.
  setObservationRule(ObservationRule::Finite);
  const Bytes replies = feed(batch);
  EXPECT_EQ(replies, (Bytes{1, kStateOpened, kStateReceiving, 1, 0, 1, 0, 1, kStateReceiving}));
  ASSERT_EQ(record->acceptedCount, 1);
  EXPECT_EQ(record->acceptedIndex[1], 3u);
  EXPECT_EQ(record->xValues[1][1], 1.0);
  EXPECT_TRUE(std::isnan(record->xValues[2][1]));
  resetDescriptorObj(record, kIoHeader);
  // From hcut = 2: also a covariate whose square overflows; the custom
  // (augmentation) value is not squared and may be that large.
  const Bytes large = join({command(kCommandOpen), batchSize(3), message("1e200,2,3"),
                            message("1e150,2,1e300"), message("1,2,inf")});
  EXPECT_EQ(feed(large), (Bytes{1, kStateOpened, kStateReceiving, 1, kStateReceiving, 1,
                                kStateReceiving, 1, 0}));
  resetDescriptorObj(record, kIoHeader);
  setObservationRule(ObservationRule::FiniteSquares);
  EXPECT_EQ(feed(large), (Bytes{1, kStateOpened, kStateReceiving, 1, 0, 1, kStateReceiving, 1,
                                0}));
  // Put back to the value the other tests expect, since the rule is not reset by the fixture.
  setObservationRule(ObservationRule::Any);
  EXPECT_EQ(record->acceptedCount, 1);
}

TEST_F(Exchange, BatchWithoutAcceptedObservationsEndsAfterItsCount) {
  // One row is a field short and the other unreadable, so the batch closes with two received and
  // none accepted.
  feed(join({command(kCommandOpen), batchSize(2), message("1,2"), message("a,b,c"),
             command(kCommandClose)}));
  ASSERT_EQ(record->acceptedCount, 0);
  DescriptorObj* probe = nullptr;
  // The hook fails the test when called: a batch with nothing accepted must not reach the
  // predictor.
  PredictionHook hook{[](void*, const BatchView&, int, double*) { FAIL(); }, &probe, 1};
  predictBatchRT(record, hook);
  record->state = kStateReady;
  // With a count of 0 there is no result to fetch that could end the batch, so the record goes
  // straight to idle instead of fetching.
  EXPECT_EQ(feed(command(kCommandCount)), (Bytes{1, kStateReady, 0, 0}));
  EXPECT_EQ(record->state, kStateIdle);
  EXPECT_EQ(feed(command(kCommandOpen)), (Bytes{1, kStateOpened}));
}

TEST_F(Exchange, PeerClosingOrFailingSendsCloseTheConnection) {
  peer.closedAfterChunks = true;
  // A peer that closes between messages is still sent a 0, unlike one that closes within a body.
  EXPECT_EQ(feed({}, ConnectionEnd::Closed), (Bytes{0}));

  // A peer gone in the middle of a body gets no reply.
  peer.closedAfterChunks = false;
  record->ioState = kIoHeader;
  // Announces nine bytes and delivers one; two more follow before the stream ends, so the body
  // stays incomplete.
  feed({0, 9, '1'});
  peer.closedAfterChunks = true;
  EXPECT_EQ(feed({',', '2'}, ConnectionEnd::Closed), Bytes{});
}

TEST_F(Exchange, FailedSendIsReportedAndTheCommandStillTakesEffect) {
  ConsoleCapture console;
  record->state = kStateReceiving;
  setDescriptorObj(record, 1, 0);
  peer.failSendsAfter = 0;  // the acknowledgement and the reply go in one send, which fails
  // The connection ends because the reply could not be sent, yet the batch is closed, as the next
  // check shows.
  feed(command(kCommandClose), ConnectionEnd::Closed);
  EXPECT_EQ(record->state, kStateClosed);
  EXPECT_EQ(console.text(),
            "\nMELDRA:  *** ERROR *** "
            "\nMELDRA:  Unsuccessful send to client          7 with errno         32."
            "\nMELDRA:  Please Contact Technical Support.");
}

#if (defined(__unix__) || defined(__APPLE__)) && !defined(__SANITIZE_ADDRESS__)
// The batch size is the client's: a batch whose storage the process cannot
// have (here 20000 covariates x 65535 rows, 10 GB, with 64 MB to spare) is
// refused like an empty one, and the connection and the service go on.
// Run in a child process whose address space is capped (the sanitizer's
// shadow memory would not fit under such a cap).
TEST(ClientRecords, BatchBeyondTheMemoryAllowanceIsRefusedAndTheServiceGoesOn) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child reports through its exit code: 0 for success, 1 for wrong behaviour, 2 when the cap
  // could not be set. It leaves by _exit so that the output buffers and exit handlers inherited
  // from the parent do not run twice.
  if (child == 0) {
    long pages = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    const bool measured = statm != nullptr && std::fscanf(statm, "%ld", &pages) == 1;
    if (statm != nullptr) std::fclose(statm);
    if (!measured) _exit(2);
    // The first statm field is the total program size in pages, so the cap is the present size
    // plus 64 MB: 10000 pages of 4096 bytes would give 108068864 bytes.
    const rlim_t cap = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (64u << 20);
    const rlimit limit{cap, cap};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
    initDescriptorLock();
    resetServiceSignal();
    DescriptorObj* head = makeDescriptorObj(0, 0, kClosedSocket, kIoHeader);
    DescriptorObj* record = makeDescriptorObj(20000, 20000, 7, kIoHeader);
    head->next = record;
    record->prev = head;
    ScriptedPeer peer;
    const ConnectionIO io{&peer, scriptedReceive, scriptedSend, scriptedError};
    peer.chunks.push_back(join({command(kCommandOpen), batchSize(65535)}));
    // Collected in a flag because a test failure recorded in the child would not reach the parent.
    bool fine = runConnectionSteps(record, head, 20000, io) == ConnectionEnd::Drained &&
                peer.sent == Bytes({1, kStateOpened, 0}) && record->state == kStateIdle &&
                record->batchSize == 0 && record->xValues == nullptr;
    peer.sent.clear();
    // 100 rows of 20000 doubles take 16 MB, which fits under the cap, so the same connection can
    // go on with a smaller batch.
    peer.chunks.push_back(join({command(kCommandOpen), batchSize(100)}));
    fine = fine && runConnectionSteps(record, head, 20000, io) == ConnectionEnd::Drained &&
           peer.sent == Bytes({1, kStateOpened, kStateReceiving}) &&
           record->batchSize == 100 && record->xValues != nullptr;
    freeAllDescriptors(head);
    freeDescriptorObj(head);
    _exit(fine ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child ended by a signal, as after an abort, has no exit code to read, so this comes first.
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_NE(WEXITSTATUS(status), 2) << "could not cap the child's address space";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The allocators for client-chosen sizes report a size beyond the address
// space instead of ending the call.
TEST(ClientRecords, AllocatorsForClientSizesGiveNullWhenNothingCanBeHad) {
  // 2^61 doubles of 8 bytes make 2^64 bytes, one more than a 64-bit byte count can express.
  const Index huge = Index(1) << 61;
  EXPECT_EQ(dvectorOrNull(1, huge), nullptr);
  EXPECT_EQ(uivectorOrNull(1, ~Index(0) - 1), nullptr);
  EXPECT_EQ(dmatrixOrNull(1, 2, 1, huge), nullptr);
  double** small = dmatrixOrNull(1, 3, 1, 5);
  ASSERT_NE(small, nullptr);
  // Writes the last element of the last row, to show that both index ranges reach their upper
  // bounds.
  small[3][5] = 1.0;
  free_dmatrix(small, 1, 3, 1, 5);
}
#endif

TEST(ResultRecord, SequenceNumberThenSinglePrecisionBitsInNetworkOrder) {
  DescriptorObj* record = makeDescriptorObj(1, 1, 3, kIoHeader);
  setDescriptorObj(record, 1, 0);
  // Four different bytes, so any wrong order shows.
  record->acceptedIndex[1] = 0x01020304;
  record->prediction[1] = -2.5;
  unsigned char bytes[8];
  encodeResult(record, 1, bytes);
  EXPECT_EQ(Bytes(bytes, bytes + 4), (Bytes{1, 2, 3, 4}));
  // -2.5 is -1.25 x 2: sign bit 1, exponent 127 + 1 = 128 and fraction 0.25, which gives the bits
  // C0200000.
  EXPECT_EQ(Bytes(bytes + 4, bytes + 8), (Bytes{0xC0, 0x20, 0, 0}));
  freeDescriptorObj(record);
}

// -------------------------------------------------------------------------
// Client records

TEST(ClientRecords, ReleasePassKeepsOpenConnectionsAndBatchesBeingPredicted) {
  DescriptorObj* head = makeDescriptorObj(0, 0, kClosedSocket, kIoHeader);
  struct Entry {
    SocketHandle socket;
    unsigned char state;
    // Expected outcome of the first pass, in which open sockets are kept.
    bool released;
  };
  const std::vector<Entry> entries = {
      {kClosedSocket, kStateIdle, true},        {kClosedSocket, kStateReceiving, true},
      {kClosedSocket, kStateClosed, true},      {kClosedSocket, kStatePredicting, false},
      {kClosedSocket, kStateReady, true},       {kClosedSocket, kStateFetching, true},
      {5, kStateIdle, false},                   {6, kStateClosed, false},
  };
  DescriptorObj* last = head;
  std::vector<DescriptorObj*> records;
  for (const Entry& e : entries) {
    DescriptorObj* r = makeDescriptorObj(1, 1, e.socket, kIoHeader);
    // Records past idle hold a real batch, so releasing them covers its storage too.
    if (e.state != kStateIdle) setDescriptorObj(r, 3, 0);
    r->state = e.state;
    r->prev = last;
    last->next = r;
    last = r;
    records.push_back(r);
  }
  unsigned int remaining = 0;
  EXPECT_EQ(unlinkUnheldDescriptors(head, &last, 0, &remaining), 5u);
  EXPECT_EQ(remaining, 3u);
  std::vector<DescriptorObj*> kept;
  for (DescriptorObj* r = head->next; r != nullptr; r = r->next) {
    // Unlinking from the middle has to mend the backward links as well as the forward ones.
    EXPECT_EQ(r->prev->next, r);
    kept.push_back(r);
  }
  EXPECT_EQ(kept, (std::vector<DescriptorObj*>{records[3], records[6], records[7]}));
  EXPECT_EQ(last, records[7]);
  // The final pass closes everything; only the batch in prediction stays.
  EXPECT_EQ(unlinkUnheldDescriptors(head, &last, 1, &remaining), 2u);
  EXPECT_EQ(remaining, 1u);
  EXPECT_EQ(head->next, records[3]);
  EXPECT_EQ(last, records[3]);
  freeAllDescriptors(head);
  EXPECT_EQ(head->next, nullptr);
  freeDescriptorObj(head);
}

TEST(ClientRecords, SizingGivesMissingPredictionsAndResetReleasesTheBatch) {
  DescriptorObj* record = makeDescriptorObj(2, 5, 4, kIoHeader);
  // The difference of the two sizes given: 5 fields less 2 covariates.
  EXPECT_EQ(record->augmSize, 3u);
  EXPECT_EQ(record->state, kStateIdle);
  setDescriptorObj(record, 4, 1);
  EXPECT_NE(record->responseValues, nullptr);
  EXPECT_NE(record->augmValues, nullptr);
  for (unsigned int k = 1; k <= 4; ++k) {
    // Predictions start as missing values, so a row the predictor never filled cannot pass for a
    // result.
    EXPECT_TRUE(isNA(record->prediction[k]));
    EXPECT_EQ(record->acceptedIndex[k], 0u);
  }
  // Set by hand to show that a reset returns to idle even in the middle of fetching.
  record->state = kStateFetching;
  resetDescriptorObj(record, kIoHeader);
  EXPECT_EQ(record->state, kStateIdle);
  EXPECT_EQ(record->prediction, nullptr);
  EXPECT_EQ(record->responseValues, nullptr);
  freeDescriptorObj(record);
}

}  // namespace
