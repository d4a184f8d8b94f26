// The real-time service over loopback: real clients on real sockets
// against the server and prediction loop, with fake predictors standing in
// for the forest.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <omp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame/run_state.h"
#include "runtime/host.h"
#include "runtime/parallel_for.h"
#include "service/batch_client.h"
#include "service/exchange_states.h"
#include "service/server_loop.h"
#include "service/socket_layer.h"
#include "service/service_driver.h"
#include "service/service_run.h"
#include "support/console_capture.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A message on the wire is a two-byte big-endian length and then a body. A command is the message
// whose body is one byte, hence the fixed 0, 1 in front.
Bytes command(unsigned char byte) { return {0, 1, byte}; }

// The row "1,2" becomes 0, 3, '1', ',', '2'. A body of one character would have the same bytes as
// a command, so rows of a single value are written with a trailing comma, as in "8,". The length
// has 16 bits, so a body must stay below 65536 bytes.
Bytes message(const std::string& body) {
  Bytes out = {static_cast<unsigned char>(body.size() >> 8),
               static_cast<unsigned char>(body.size() & 0xFF)};
  for (char c : body) out.push_back(static_cast<unsigned char>(c));
  return out;
}

// The batch size follows the open command as two bare bytes, with no length in front, so it must
// not go through message(). A size of 40 is sent as 0, 40.
Bytes sizeHeader(unsigned int b) {
  return {static_cast<unsigned char>(b >> 8), static_cast<unsigned char>(b & 0xFF)};
}

void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// The bytes are widened before the shift, because an unsigned char promotes to int and a first
// byte of 128 or more shifted by 24 would not fit one. The caller must see to it that four bytes
// exist from `at` on.
std::uint32_t big32(const Bytes& b, std::size_t at) {
  return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) |
         (std::uint32_t(b[at + 2]) << 8) | std::uint32_t(b[at + 3]);
}

// The prediction travels as the bit pattern of a float in big-endian order. memcpy moves the bits
// without breaking the aliasing rules, as a cast pointer would.
float floatAt(const Bytes& b, std::size_t at) {
  const std::uint32_t bits = big32(b, at);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// A blocking test client; every read gives up after a few seconds so that
// a broken server fails the test instead of hanging it.
class Client {
 public:
  // A failed connect is not reported here; it is kept for connected(), and later reads come back
  // empty.
  explicit Client(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Seconds, then microseconds. When the time runs out recv returns -1, which take() treats like
    // a closed connection.
    timeval wait{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    int on = 1;
    // Small writes go out at once. With Nagle's algorithm on, a short write could be held back
    // until the one before it is acknowledged, which would slow the command round trips and the
    // test that sends single bytes.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Success means that the kernel finished the handshake, not that the server has accepted the
    // connection. Tests that depend on the server knowing a client therefore ask for its status
    // first.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { close(); }
  // Two copies would close the same descriptor, the second time perhaps after its number had gone
  // to another socket.
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    // Forgetting the descriptor lets a test close early and the destructor run later without
    // closing a number that may have been reused.
    fd_ = -1;
  }

  // Loops because send may take just a part of the bytes. An error ends the loop silently; the
  // test notices it when the reply it then reads is too short.
  void put(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      // Writing to a connection the server has closed must give an error here. Without
      // MSG_NOSIGNAL it would raise SIGPIPE and end the whole test program.
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

  // Exactly n bytes, or fewer when the peer closed or time ran out.
  Bytes take(std::size_t n) {
    Bytes out(n);
    std::size_t done = 0;
    while (done < n) {
      const ssize_t got = ::recv(fd_, out.data() + done, n - done, 0);
      // 0 is a close by the peer and -1 an error or a timeout. Both end the read, and the result
      // is cut to the bytes that did arrive.
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    out.resize(done);
    return out;
  }

  // Sends a one-byte command and returns its reply byte (after the
  // header's acknowledgement).
  int ask(unsigned char byte) {
    put(command(byte));
    const Bytes reply = take(2);
    // A full reply is 1, for the accepted header, and then the state byte. -1 stands for no such
    // reply and cannot be mistaken for a state, which lies between 0 and 255.
    if (reply.size() != 2 || reply[0] != 1) return -1;
    return reply[1];
  }

  // Sends one row. The reply byte is kStateReceiving when the row was taken and 0 when it was
  // refused.
  int observe(const std::string& text) {
    put(message(text));
    const Bytes reply = take(2);
    if (reply.size() != 2 || reply[0] != 1) return -1;
    return reply[1];
  }

  // Opening takes two exchanges: the command, with its two-byte reply, and then the size, answered
  // by a single byte without the leading 1. Hence take(1) here, where ask() takes 2.
  int openBatch(unsigned int size) {
    if (ask(kCommandOpen) != kStateOpened) return -1;
    put(sizeHeader(size));
    const Bytes reply = take(1);
    return reply.empty() ? -1 : reply[0];
  }

  // Waits (by status queries) until the batch is ready.
  bool awaitReady() {
    // 20000 tries with 200 microseconds of sleep make at least four seconds before the wait is
    // given up, and more with the round trips.
    for (int tries = 0; tries < 20000; ++tries) {
      const int state = ask(kCommandStatus);
      if (state == kStateReady) return true;
      // A closed batch waits its turn and is then predicted, so these two states can still lead to
      // ready. Another state, or -1 for a lost connection, cannot, and polling on would just hide
      // the failure.
      if (state != kStateClosed && state != kStatePredicting) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }

  // The sequence is the row's place in the batch as sent, counted from 1. Refused rows use up a
  // number too, so the sequences of the results can have gaps.
  struct Result {
    std::uint32_t sequence;
    float prediction;
  };

  // Counts and fetches every result of a ready batch, pipelined.
  std::vector<Result> fetch() {
    put(command(kCommandCount));
    const Bytes count = take(4);
    // The count reply is 1, the state, and the number of results in two big-endian bytes: 1,
    // kStateReady, 0, 3 means three results. A refused count is two bytes long and fails the size
    // check, after the read has timed out.
    if (count.size() != 4 || count[1] != kStateReady) return {};
    const unsigned int a = (count[2] << 8) | count[3];
    Bytes requests;
    // The requests go out in one write before a reply is read, so the replies can be taken as one
    // block.
    for (unsigned int k = 0; k < a; ++k) append(requests, command(kCommandNext));
    put(requests);
    // A reply has 10 bytes: 1 and the state at offsets 0 and 1, the sequence at 2 to 5 and the
    // float at 6 to 9. The second result of a batch thus starts at byte 10, its prediction at byte
    // 16.
    const Bytes replies = take(10 * a);
    std::vector<Result> results;
    // The second condition stops at the first incomplete reply, so a broken connection gives fewer
    // results and not a read past the end.
    for (unsigned int k = 0; k + 1 <= a && replies.size() >= 10 * (k + 1); ++k) {
      EXPECT_EQ(replies[10 * k], 1);
      EXPECT_EQ(replies[10 * k + 1], kStateFetching);
      results.push_back({big32(replies, 10 * k + 2), floatAt(replies, 10 * k + 6)});
    }
    return results;
  }

  // The peer closed the connection: a read ends with nothing.
  bool closedByServer() {
    unsigned char byte;
    // recv returns 0 for an orderly close. A timeout or a reset gives -1 and an unread byte gives
    // 1, so both count as not closed; replies still due must be read before this is asked.
    return ::recv(fd_, &byte, 1, 0) == 0;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Prediction = the sum of the row's values (covariates and augmentation).
void sumPredictor(void*, const BatchView& batch, int, double* prediction) {
  // Rows and columns are counted from 1, with the column as the first index and the row as the
  // second. Element 0 of prediction is left alone.
  for (unsigned int k = 1; k <= batch.rows; ++k) {
    double sum = 0;
    for (unsigned int j = 1; j <= batch.xSize; ++j) sum += batch.xValues[j][k];
    for (unsigned int j = 1; j <= batch.augmSize; ++j) sum += batch.augmValues[j][k];
    prediction[k] = sum;
  }
}

// The same sum, with the rows spread over the batch team; notes the largest
// thread number that took part.
std::atomic<int> g_largestBatchThread{-1};
void teamSumPredictor(void*, const BatchView& batch, int threads, double* prediction) {
  // A thread writes just the prediction of the row it was given, so the sums need no lock; the
  // largest thread number is the one thing the threads share.
  parallelFor(threads, batch.rows, [&](std::size_t k, int thread) {
    int seen = g_largestBatchThread.load();
    // A compare-exchange loop that keeps the maximum. When the exchange fails, `seen` is reloaded
    // with the current value, so the loop ends as soon as another thread has stored a number at
    // least as large.
    while (thread > seen && !g_largestBatchThread.compare_exchange_weak(seen, thread)) {
    }
    double sum = 0;
    for (unsigned int j = 1; j <= batch.xSize; ++j) sum += batch.xValues[j][k];
    for (unsigned int j = 1; j <= batch.augmSize; ++j) sum += batch.augmValues[j][k];
    prediction[k] = sum;
  });
}

// Holds each batch until the test opens the gate, and notes the order in
// which batches came (by the first value of their first row).
struct Gate {
  // Guards `open` and `order`. `waiting` is atomic and can be read without it.
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  std::vector<double> order;
  std::atomic<int> waiting{0};

  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    // Set under the mutex, so that a predictor between testing `open` and going to sleep cannot
    // miss the notification. The gate stays open from then on, and later batches pass straight
    // through.
    open = true;
    opened.notify_all();
  }
};

void gatedPredictor(void* context, const BatchView& batch, int threads, double* prediction) {
  auto* gate = static_cast<Gate*>(context);
  std::unique_lock<std::mutex> lock(gate->mutex);
  // Noted before the wait, so the list shows the order in which batches were taken up, not the
  // order in which they were finished. It needs a batch with at least one row and one covariate.
  gate->order.push_back(batch.xValues[1][1]);
  ++gate->waiting;
  // The wait gives the mutex back while it sleeps, which is what lets release() take it. The
  // condition is tested again after a wake-up, so a spurious one does not let the batch through.
  gate->opened.wait(lock, [gate] { return gate->open; });
  --gate->waiting;
  lock.unlock();
  sumPredictor(nullptr, batch, threads, prediction);
}

// Leaves the predictions unwritten and ends the call through exit2R; the test that uses it expects
// the service to stop with a FatalError.
void failingPredictor(void*, const BatchView&, int, double*) {
  printR("\nVOSKAR:  *** ERROR *** ");
  exit2R();
}

// Runs the service on its own thread, on a free loopback port.
class Service {
 public:
  Service(unsigned int xSize, unsigned int fieldCount, int timeoutSeconds,
          BatchPredictor predictor, void* context = nullptr, const char* host = "")
      : settings_{0, timeoutSeconds, xSize, fieldCount}, hook_{predictor, context, 2} {
    // strncpy fills the rest of the buffer with zeros, so a shorter host leaves nothing behind of
    // the one an earlier service set in this global.
    std::strncpy(VK_tcpHost, host, sizeof VK_tcpHost - 1);
    // The thread is started in the constructor's body and not in the initializer list, because
    // failure_, ended_ and port_ are declared after thread_ and would not exist yet.
    thread_ = std::thread([this] {
      try {
        runServiceRT(settings_, hook_);
      } catch (...) {
        // An exception that left the thread's function would end the whole program, so it is kept
        // and looked at after the join.
        failure_ = std::current_exception();
      }
      ended_.store(true);
    });
    // The settings ask for port 0, so the system picks a free port and the number is known only
    // once the server is bound. The wait is about ten seconds at most and stops early when the
    // service has already ended, as after a failed bind; port() then stays 0.
    for (int tries = 0; tries < 10000 && port_ == 0 && !ended_.load(); ++tries) {
      port_ = serverBoundPort();
      if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~Service() {
    // A thread still joinable at its destruction would end the program. When a failed ASSERT
    // leaves a test early, the clients declared after the service are destroyed first, so their
    // connections are closed before this waits.
    if (thread_.joinable()) thread_.join();
  }

  std::uint16_t port() const { return port_; }
  // Waits for the service to end; true when it ended without an error.
  bool join() {
    // May be called once per service, since joining a thread a second time throws. The join also
    // makes failure_ readable here without a lock.
    thread_.join();
    return !failure_;
  }
  // Meaningful after join(), because the service's thread writes failure_ without synchronization.
  // The null test comes first since `matches` rethrows the exception.
  bool failedWith(bool (*matches)(std::exception_ptr)) { return failure_ && matches(failure_); }
  bool ended() const { return ended_.load(); }

 private:
  // In order: port, timeout in seconds, number of covariates and number of fields in a row.
  ServiceSettings settings_;
  // The predictor, the context handed back to it, and a team of two threads per batch.
  PredictionHook hook_;
  std::thread thread_;
  std::exception_ptr failure_;
  // Atomic because the constructor and the tests poll it while the service's thread is still
  // running.
  std::atomic<bool> ended_{false};
  std::uint16_t port_ = 0;
};

bool isFatalError(std::exception_ptr failure) {
  try {
    // Rethrowing is how the type behind an exception_ptr is found out. The pointer must not be
    // null.
    std::rethrow_exception(failure);
  } catch (const FatalError&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Sends the shutdown command; a connection that found the socket set still
// full is closed at once, so it tries again.
void shutDown(std::uint16_t port) {
  int reply = -1;
  for (int tries = 0; tries < 200 && reply != 1; ++tries) {
    // Made anew for each try, since a connection the server has closed cannot be used again; ask()
    // then gives -1 and the loop goes on. It closes at the end of the pass, so it does not hold
    // the service open.
    Client closer(port);
    reply = closer.ask(kCommandShutdown);
  }
  EXPECT_EQ(reply, 1);
}

TEST(ServiceLoopback, OneClientRunsEveryCommandAndASecondBatch) {
  // Rows have three fields for two covariates; the third reaches the predictor as an augmentation
  // value, so the sums run over all three.
  Service service(2, 3, 30, sumPredictor);
  ASSERT_NE(service.port(), 0);
  Client client(service.port());
  ASSERT_TRUE(client.connected());

  EXPECT_EQ(client.ask(kCommandStatus), kStateIdle);
  // A message of length 0 has no body to act on and is answered by the single byte 0.
  client.put({0, 0});
  EXPECT_EQ(client.take(1), (Bytes{0}));
  EXPECT_EQ(client.ask(kCommandCount), 0);
  // The six places are used up by a row, a line feed, a refused row, a row, a carriage return and
  // a row. The accepted rows are therefore numbers 1, 4 and 6, as the results below show.
  EXPECT_EQ(client.openBatch(6), kStateReceiving);
  EXPECT_EQ(client.observe("1, 2,3"), kStateReceiving);
  EXPECT_EQ(client.ask(kCommandLineFeed), kStateReceiving);
  // An empty field between two commas refuses the row, whereas blanks alone may separate fields
  // and one trailing comma is accepted, as the next rows show.
  EXPECT_EQ(client.observe("1,,3"), 0);
  EXPECT_EQ(client.observe("1 2 3.5"), kStateReceiving);
  EXPECT_EQ(client.ask(kCommandCarriageReturn), kStateReceiving);
  EXPECT_EQ(client.observe("10,20,30,"), kStateReceiving);
  // The batch is full now but stays in the receiving state until the client closes it.
  EXPECT_EQ(client.ask(kCommandStatus), kStateReceiving);
  EXPECT_EQ(client.ask(kCommandClose), kStateClosed);
  ASSERT_TRUE(client.awaitReady());
  const std::vector<Client::Result> results = client.fetch();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].sequence, 1u);
  EXPECT_EQ(results[0].prediction, 6.0f);
  EXPECT_EQ(results[1].sequence, 4u);
  EXPECT_EQ(results[1].prediction, 6.5f);
  EXPECT_EQ(results[2].sequence, 6u);
  EXPECT_EQ(results[2].prediction, 60.0f);
  // Fetching the last result puts the connection back to idle without a further command.
  EXPECT_EQ(client.ask(kCommandStatus), kStateIdle);

  // The connection is ready for another batch.
  EXPECT_EQ(client.openBatch(1), kStateReceiving);
  EXPECT_EQ(client.observe("-1,-2,-3"), kStateReceiving);
  EXPECT_EQ(client.ask(kCommandClose), kStateClosed);
  ASSERT_TRUE(client.awaitReady());
  const std::vector<Client::Result> second = client.fetch();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].prediction, -6.0f);

  EXPECT_EQ(client.ask(kCommandDisconnect), 1);
  EXPECT_TRUE(client.closedByServer());
  shutDown(service.port());
  EXPECT_TRUE(service.join());
}

TEST(ServiceLoopback, ManyClientsPipelineWholeBatchesAtOnce) {
  // The maximum is a global, so it is set back before the service starts. -1 lies below the first
  // thread's number, 0.
  g_largestBatchThread.store(-1);
  Service service(2, 2, 30, teamSumPredictor);
  ASSERT_NE(service.port(), 0);
  constexpr int kClients = 8;
  constexpr unsigned int kRows = 40;
  std::vector<std::unique_ptr<Client>> clients;
  for (int c = 0; c < kClients; ++c) clients.emplace_back(new Client(service.port()));
  // Every client sends its whole batch in one write before reading a byte.
  for (int c = 0; c < kClients; ++c) {
    Bytes batch = command(kCommandOpen);
    append(batch, sizeHeader(kRows));
    for (unsigned int k = 1; k <= kRows; ++k)
      append(batch, message(std::to_string(c) + "," + std::to_string(k)));
    append(batch, command(kCommandClose));
    clients[c]->put(batch);
  }
  for (int c = 0; c < kClients; ++c) {
    // The replies come in the order of the requests: three bytes for the opening, two per row and
    // two for the close, 3 + 80 + 2 = 85 bytes in all.
    Bytes expected = {1, kStateOpened, kStateReceiving};
    for (unsigned int k = 1; k <= kRows; ++k) append(expected, {1, kStateReceiving});
    append(expected, {1, kStateClosed});
    EXPECT_EQ(clients[c]->take(expected.size()), expected) << c;
  }
  for (int c = 0; c < kClients; ++c) {
    ASSERT_TRUE(clients[c]->awaitReady()) << c;
    const std::vector<Client::Result> results = clients[c]->fetch();
    ASSERT_EQ(results.size(), kRows) << c;
    for (unsigned int k = 1; k <= kRows; ++k) {
      EXPECT_EQ(results[k - 1].sequence, k);
      // Row k of client c holds the values c and k, so client 3's row 5 must give 8. A row that
      // strayed into another client's batch would show.
      EXPECT_EQ(results[k - 1].prediction, static_cast<float>(c + k));
    }
  }
  // The service ends once its last client has gone, so the clients are closed before the shutdown;
  // otherwise the join would have to wait for the timeout.
  clients.clear();
  shutDown(service.port());
  EXPECT_TRUE(service.join());
  // Each batch is predicted by a team of the hook's thread count.
  if (openmpMaxThreads() >= 2 && omp_get_thread_limit() >= 3)
    EXPECT_EQ(g_largestBatchThread.load(), 1);
}

TEST(ServiceLoopback, MessagesCutIntoSingleBytesArriveWhole) {
  Service service(1, 2, 30, sumPredictor);
  ASSERT_NE(service.port(), 0);
  Client client(service.port());
  Bytes batch = command(kCommandOpen);
  append(batch, sizeHeader(2));
  append(batch, message("1.25,2"));
  append(batch, message("3, 4"));
  append(batch, command(kCommandClose));
  // The pauses make it likely that the server reads even the two bytes of a length apart, so it
  // has to keep a half-read message between reads.
  for (unsigned char byte : batch) {
    client.put({byte});
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Nine bytes answer the batch: three for the opening, two for each of the two rows and two for
  // the close. The first eight end with the 1 that acknowledges the close, and its state byte is
  // read next.
  EXPECT_EQ(client.take(8), (Bytes{1, kStateOpened, kStateReceiving, 1, kStateReceiving, 1,
                                   kStateReceiving, 1}));
  EXPECT_EQ(client.take(1), (Bytes{kStateClosed}));
  ASSERT_TRUE(client.awaitReady());
  const std::vector<Client::Result> results = client.fetch();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].prediction, 3.25f);
  EXPECT_EQ(results[1].prediction, 7.0f);
  client.close();
  shutDown(service.port());
  EXPECT_TRUE(service.join());
}

TEST(ServiceLoopback, WaitingBatchesReport36And37AndGoInConnectionOrder) {
  Gate gate;
  Service service(1, 1, 30, gatedPredictor, &gate);
  ASSERT_NE(service.port(), 0);
  Client first(service.port());   // connected first: ahead in the list
  Client second(service.port());
  Client busy(service.port());
  // The status replies show that the server has accepted both connections before the busy client's
  // batch is sent.
  ASSERT_EQ(first.ask(kCommandStatus), kStateIdle);
  ASSERT_EQ(second.ask(kCommandStatus), kStateIdle);

  // The busy client's batch occupies the prediction loop.
  ASSERT_EQ(busy.openBatch(1), kStateReceiving);
  ASSERT_EQ(busy.observe("100,"), kStateReceiving);
  ASSERT_EQ(busy.ask(kCommandClose), kStateClosed);
  // A closed batch is taken up by another thread a little later, so the state is polled. The
  // others must not be closed before this one holds the loop, or they might be predicted first.
  for (int tries = 0; tries < 5000 && busy.ask(kCommandStatus) != kStatePredicting; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(busy.ask(kCommandStatus), kStatePredicting);
  EXPECT_EQ(busy.ask(kCommandCount), 0);

  // Closed later, the other connection first: both wait in 36.
  ASSERT_EQ(second.openBatch(1), kStateReceiving);
  ASSERT_EQ(second.observe("2,"), kStateReceiving);
  ASSERT_EQ(second.ask(kCommandClose), kStateClosed);
  ASSERT_EQ(first.openBatch(1), kStateReceiving);
  ASSERT_EQ(first.observe("1,"), kStateReceiving);
  ASSERT_EQ(first.ask(kCommandClose), kStateClosed);
  EXPECT_EQ(first.ask(kCommandStatus), kStateClosed);
  EXPECT_EQ(second.ask(kCommandStatus), kStateClosed);
  EXPECT_EQ(second.ask(kCommandCount), 0);

  gate.release();
  for (Client* client : {&busy, &first, &second}) ASSERT_TRUE(client->awaitReady());
  // The batch holding 2 was closed before the one holding 1 but is predicted after it, since its
  // connection came later. The list is read without the mutex because the three batches are ready
  // and no predictor is running.
  EXPECT_EQ(gate.order, (std::vector<double>{100, 1, 2}));
  EXPECT_EQ(first.fetch()[0].prediction, 1.0f);
  EXPECT_EQ(second.fetch()[0].prediction, 2.0f);
  EXPECT_EQ(busy.fetch()[0].prediction, 100.0f);
  for (Client* client : {&busy, &first, &second}) client->close();
  shutDown(service.port());
  EXPECT_TRUE(service.join());
}

TEST(ServiceLoopback, BatchOfAConnectionGoneBeforeItWasTakenIsNeverPredicted) {
  Gate gate;
  Service service(1, 1, 30, gatedPredictor, &gate);
  ASSERT_NE(service.port(), 0);
  Client busy(service.port());
  ASSERT_EQ(busy.openBatch(1), kStateReceiving);
  ASSERT_EQ(busy.observe("100,"), kStateReceiving);
  ASSERT_EQ(busy.ask(kCommandClose), kStateClosed);
  for (int tries = 0; tries < 5000 && busy.ask(kCommandStatus) != kStatePredicting; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  {
    // This client goes at the end of the block while its closed batch is still waiting behind the
    // gate.
    Client leaves(service.port());
    ASSERT_EQ(leaves.openBatch(1), kStateReceiving);
    ASSERT_EQ(leaves.observe("7,"), kStateReceiving);
    ASSERT_EQ(leaves.ask(kCommandClose), kStateClosed);
  }
  // A round trip of a third client shows the server has seen it go.
  Client later(service.port());
  EXPECT_EQ(later.ask(kCommandStatus), kStateIdle);
  gate.release();
  ASSERT_TRUE(busy.awaitReady());
  ASSERT_EQ(later.openBatch(1), kStateReceiving);
  ASSERT_EQ(later.observe("3,"), kStateReceiving);
  ASSERT_EQ(later.ask(kCommandClose), kStateClosed);
  ASSERT_TRUE(later.awaitReady());
  // 7 is missing: the batch was dropped with its connection and did not reach the predictor.
  EXPECT_EQ(gate.order, (std::vector<double>{100, 3}));
  busy.close();
  later.close();
  shutDown(service.port());
  EXPECT_TRUE(service.join());
}

TEST(ServiceLoopback, SoundFormsForOddBatches) {
  Service service(1, 1, 30, sumPredictor);
  ASSERT_NE(service.port(), 0);
  Client client(service.port());

  // Batch size 0 is refused; the connection is idle again.
  ASSERT_EQ(client.ask(kCommandOpen), kStateOpened);
  client.put(sizeHeader(0));
  // A refused size gets one byte, 0, in the place where kStateReceiving would stand.
  EXPECT_EQ(client.take(1), (Bytes{0}));
  EXPECT_EQ(client.ask(kCommandStatus), kStateIdle);

  // Observations beyond the announced size are refused and not stored.
  ASSERT_EQ(client.openBatch(2), kStateReceiving);
  EXPECT_EQ(client.observe("1,"), kStateReceiving);
  EXPECT_EQ(client.observe("2,"), kStateReceiving);
  EXPECT_EQ(client.observe("3,"), 0);
  // A line feed takes up a place in the batch like a row does, so it is refused too once the two
  // announced places are gone.
  EXPECT_EQ(client.ask(kCommandLineFeed), 0);
  ASSERT_EQ(client.ask(kCommandClose), kStateClosed);
  ASSERT_TRUE(client.awaitReady());
  const std::vector<Client::Result> results = client.fetch();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].sequence, 2u);

  // A batch without an accepted observation is ready with no results.
  ASSERT_EQ(client.openBatch(2), kStateReceiving);
  // The text is no number and is refused, and the line feed is accepted but holds no values, so
  // nothing is left to predict.
  EXPECT_EQ(client.observe("x,"), 0);
  EXPECT_EQ(client.ask(kCommandLineFeed), kStateReceiving);
  ASSERT_EQ(client.ask(kCommandClose), kStateClosed);
  ASSERT_TRUE(client.awaitReady());
  client.put(command(kCommandCount));
  // The count is zero in both of its bytes. There is no result to fetch, so reading the count is
  // what makes the connection idle again.
  EXPECT_EQ(client.take(4), (Bytes{1, kStateReady, 0, 0}));
  EXPECT_EQ(client.ask(kCommandStatus), kStateIdle);

  client.close();
  shutDown(service.port());
  EXPECT_TRUE(service.join());
}

TEST(ServiceLoopback, ConnectionBeyondTheSocketSetIsClosedAtOnce) {
  Service service(1, 1, 30, sumPredictor);
  ASSERT_NE(service.port(), 0);
  // The listening socket and 63 connections fill the set of 64.
  std::vector<std::unique_ptr<Client>> clients;
  for (int c = 0; c < 63; ++c) {
    clients.emplace_back(new Client(service.port()));
    // The round trip makes sure that this connection has its place in the set before the next one
    // comes, so the extra client below is certainly the one too many.
    ASSERT_EQ(clients.back()->ask(kCommandStatus), kStateIdle) << c;
  }
  Client extra(service.port());
  EXPECT_TRUE(extra.closedByServer());
  for (auto& client : clients) EXPECT_EQ(client->ask(kCommandStatus), kStateIdle);

  // Room again once one connection has gone.
  clients[0]->close();
  bool served = false;
  // The server may not have noticed the close yet and may turn the next connection away, so a new
  // one is tried until one is served.
  for (int tries = 0; tries < 200 && !served; ++tries) {
    Client again(service.port());
    served = again.ask(kCommandStatus) == kStateIdle;
  }
  EXPECT_TRUE(served);
  clients.clear();
  shutDown(service.port());
  EXPECT_TRUE(service.join());
}

// A host process with more than a thousand files open: the listening
// socket and the connections sit on descriptors past select's fd_set, which
// was written out of bounds and every connection closed at once.
TEST(ServiceLoopback, SocketsOnDescriptorsPastAThousandAreServed) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // Enough for the 1100 files held open below, the files the process already has and the sockets
  // of the service and its client.
  const rlim_t wanted = 1400;
  if (limit.rlim_cur < wanted) {
    if (limit.rlim_max < wanted) GTEST_SKIP() << "the descriptor limit is below " << wanted;
    rlimit raised = limit;
    // A process may raise its soft limit up to the hard limit without special rights, which is why
    // a hard limit below the wanted number skips the test.
    raised.rlim_cur = wanted;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
  }
  std::vector<int> held;
  // The system hands out the lowest free descriptor. With 1100 files held, the sockets opened next
  // get numbers beyond 1023, the last one an fd_set of the usual size can hold.
  while (held.size() < 1100) {
    const int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    held.push_back(fd);
  }
  {
    Service service(2, 2, 30, sumPredictor);
    ASSERT_NE(service.port(), 0);
    Client client(service.port());
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.ask(kCommandStatus), kStateIdle);
    EXPECT_EQ(client.openBatch(1), kStateReceiving);
    EXPECT_EQ(client.observe("1,2"), kStateReceiving);
    EXPECT_EQ(client.ask(kCommandClose), kStateClosed);
    ASSERT_TRUE(client.awaitReady());
    const std::vector<Client::Result> results = client.fetch();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].prediction, 3.0f);
    shutDown(service.port());
    EXPECT_TRUE(service.join());
  }
  for (const int fd : held) close(fd);
  // The limit belongs to the whole process, so it is put back for the tests that follow.
  setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(ServiceLoopback, MisbehavingClientsEndOnlyTheirOwnConnection) {
  Service service(2, 2, 30, sumPredictor);
  ASSERT_NE(service.port(), 0);
  {
    Client noise(service.port());
    Bytes junk;
    // Junk that is the same in every run. It starts with 0 and 138 (7919 % 251), which reads as
    // the length of a 138-byte body.
    for (int k = 0; k < 5000; ++k) junk.push_back(static_cast<unsigned char>((k * 7919) % 251));
    noise.put(junk);
  }
  {
    Client halfway(service.port());
    halfway.put({0x01, 0x00, '1', ','});  // a 256-byte body cut short
  }
  {
    Client abandons(service.port());
    ASSERT_EQ(abandons.openBatch(3), kStateReceiving);
    abandons.observe("1,2");
    abandons.ask(kCommandClose);  // closed, then gone before fetching
  }
  Client client(service.port());
  EXPECT_EQ(client.openBatch(1), kStateReceiving);
  EXPECT_EQ(client.observe("4,5"), kStateReceiving);
  EXPECT_EQ(client.ask(kCommandClose), kStateClosed);
  ASSERT_TRUE(client.awaitReady());
  // 4 + 5: a newcomer is still served after the three broken connections.
  EXPECT_EQ(client.fetch()[0].prediction, 9.0f);
  client.close();
  shutDown(service.port());
  EXPECT_TRUE(service.join());
}

TEST(ServiceLoopback, ShutdownRefusesNewcomersAndEndsWhenTheLastClientLeaves) {
  Service service(1, 1, 30, sumPredictor);
  ASSERT_NE(service.port(), 0);
  Client stays(service.port());
  ASSERT_EQ(stays.ask(kCommandStatus), kStateIdle);
  shutDown(service.port());
  // The client still connected is served to the end of its batch.
  ASSERT_EQ(stays.openBatch(1), kStateReceiving);
  ASSERT_EQ(stays.observe("8,"), kStateReceiving);
  ASSERT_EQ(stays.ask(kCommandClose), kStateClosed);
  ASSERT_TRUE(stays.awaitReady());
  EXPECT_EQ(stays.fetch()[0].prediction, 8.0f);
  Client late(service.port());
  // Both outcomes count as a refusal: the connect itself fails, or the connection is made and then
  // closed by the server.
  EXPECT_TRUE(!late.connected() || late.closedByServer());
  // The shutdown was accepted long before, but `stays` is still connected and keeps the service
  // going until it closes.
  EXPECT_FALSE(service.ended());
  stays.close();
  EXPECT_TRUE(service.join());
}

TEST(ServiceLoopback, TimeOutEndsAnIdleService) {
  {
    Service service(1, 1, 0, sumPredictor);
    // With a timeout of 0 the service can be over before the constructor sees a port, so the port
    // is not checked here.
    EXPECT_TRUE(service.join());
  }
  {
    Service service(1, 1, 1, sumPredictor);
    ASSERT_NE(service.port(), 0);
    Client idle(service.port());
    ASSERT_EQ(idle.ask(kCommandStatus), kStateIdle);
    ASSERT_EQ(idle.openBatch(2), kStateReceiving);  // left half-way
    // Neither the open connection nor its unfinished batch keeps the service alive once a second
    // has passed without traffic.
    EXPECT_TRUE(service.join());
    EXPECT_TRUE(idle.closedByServer());
  }
}

// A global, because the interrupt check takes no arguments through which the test could hand it a
// flag.
std::atomic<bool> g_userInterrupts{false};
bool interruptWhenAsked() { return g_userInterrupts.load(); }

TEST(ServiceLoopback, AnInterruptEndsTheServiceThoughClientsStayConnected) {
  // The service runs where R would run it: its prediction loop on the
  // thread the host's interrupt check belongs to.
  std::atomic<bool> ended{false};
  std::atomic<std::uint16_t> port{0};
  std::thread host([&] {
    // Called on this thread, which goes on to run the prediction loop, because the interrupt check
    // belongs to the thread marked here. The Service helper does not mark its thread, so the test
    // starts its own.
    markHostThread();
    setInterruptCheck(interruptWhenAsked);
    ServiceSettings settings{0, 60, 1, 1};
    PredictionHook hook{sumPredictor, nullptr, 2};
    VK_tcpHost[0] = '\0';
    runServiceRT(settings, hook);
    ended.store(true);
  });
  for (int tries = 0; tries < 10000 && port.load() == 0; ++tries) {
    port.store(serverBoundPort());
    if (port.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_NE(port.load(), 0);
  Client stays(port.load());
  ASSERT_EQ(stays.ask(kCommandStatus), kStateIdle);
  g_userInterrupts.store(true);
  // Waits about three seconds at most, far less than the timeout of 60, so an end seen here must
  // come from the interrupt.
  for (int i = 0; i < 3000 && !ended.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Well within the 60-second time-out, with a client still connected.
  EXPECT_TRUE(ended.load());
  host.join();
  EXPECT_TRUE(callInterrupted());
  EXPECT_TRUE(stays.closedByServer());
  // The interrupt mark, the check, the flag and the host thread are global state. They are set
  // back, with the host mark returned to the test's own thread, or later tests would appear
  // interrupted.
  clearCallInterrupted();
  setInterruptCheck(nullptr);
  g_userInterrupts.store(false);
  markHostThread();
}

TEST(ServiceLoopback, PredictionErrorEndsTheServiceWithTheAbort) {
  // The abort's message block is queued on the service's threads: it is
  // printed here, not into a later test's console.
  ConsoleCapture console;
  Service service(1, 1, 30, failingPredictor);
  ASSERT_NE(service.port(), 0);
  Client client(service.port());
  ASSERT_EQ(client.openBatch(1), kStateReceiving);
  ASSERT_EQ(client.observe("1,"), kStateReceiving);
  ASSERT_EQ(client.ask(kCommandClose), kStateClosed);
  EXPECT_FALSE(service.join());
  // Comes after the join, which makes the stored exception readable.
  EXPECT_TRUE(service.failedWith(isFatalError));
  EXPECT_TRUE(client.closedByServer());
  // The messages were queued on other threads and reach the captured console through this flush,
  // so it must come before the text is searched.
  flushConsoleQueue();
  EXPECT_NE(console.text().find("The application will now exit."), std::string::npos);
}

TEST(ServiceLoopback, AddressThatIsNotLocalAbortsWithTheBindMessage) {
  ConsoleCapture console;
  // The address belongs to a block reserved for documentation, so no interface of the machine
  // should have it and the bind fails.
  Service service(1, 1, 30, sumPredictor, nullptr, "192.0.2.1");
  EXPECT_FALSE(service.join());
  EXPECT_TRUE(service.failedWith(isFatalError));
  flushConsoleQueue();
  EXPECT_NE(console.text().find("\nMELDRA:  *** ERROR *** \nMELDRA:  bind() failed with errno"),
            std::string::npos);
  EXPECT_NE(console.text().find("\nMELDRA:  Please Contact Technical Support."
                                "\nMELDRA:  The application will now exit.\n"),
            std::string::npos);
}

TEST(ServiceLoopback, NamedAddressIsServed) {
  Service service(1, 1, 30, sumPredictor, nullptr, "localhost");
  ASSERT_NE(service.port(), 0);
  Client client(service.port());
  EXPECT_EQ(client.ask(kCommandStatus), kStateIdle);
  client.close();
  shutDown(service.port());
  EXPECT_TRUE(service.join());
}

TEST(SocketLayer, EmptyHostMeansLoopbackOnly) {
  ASSERT_TRUE(socketLayerStart());
  const SocketHandle socket = socketOpenStream();
  ASSERT_NE(socket, kClosedSocket);
  ASSERT_TRUE(socketBind(socket, "", 0));
  sockaddr_in address{};
  socklen_t length = sizeof address;
  // Asks the system for the address actually bound, so the check does not rely on what the socket
  // layer reports about itself.
  ASSERT_EQ(getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length), 0);
  EXPECT_EQ(ntohl(address.sin_addr.s_addr), INADDR_LOOPBACK);
  socketClose(socket);
  socketLayerStop();
}

TEST(SocketLayer, ByteOrderIsBigEndianOnTheWire) {
  const std::uint16_t shortValue = hostToNet16(0x0102);
  const std::uint32_t longValue = hostToNet32(0x01020304);
  // Looking at the bytes in memory gives the order on the wire whatever the order of the host:
  // 0x0102 must lie there as 1, 2.
  const auto* s = reinterpret_cast<const unsigned char*>(&shortValue);
  const auto* l = reinterpret_cast<const unsigned char*>(&longValue);
  EXPECT_EQ(s[0], 1);
  EXPECT_EQ(s[1], 2);
  EXPECT_EQ(l[0], 1);
  EXPECT_EQ(l[3], 4);
  EXPECT_EQ(netToHost16(shortValue), 0x0102);
  EXPECT_EQ(netToHost32(longValue), 0x01020304u);
}

TEST(ServiceDriver, ChecksArePrintedAndNothingIsServed) {
  ConsoleCapture console;
  // The checks read global run state, so the values are kept and put back at the end of the test.
  const unsigned int n = TK_observationSize, x = TK_xSize, block = TK_perfBlock,
                     trees = TK_ntree;
  const int threads = TK_numThreads, port = VK_tcpPort;
  TK_observationSize = 1;
  TK_xSize = 3;
  TK_ntree = 4;
  // Five blocks for four trees are one too many. The other bad values are the single observation,
  // the port above 65535 and the seed of 1, which is not negative.
  TK_perfBlock = 5;
  TK_numThreads = 2;
  VK_tcpPort = 70000;
  EXPECT_FALSE(vskMainRT(16, 1));
  // The four messages come in one call, in this order: a failed check does not stop the ones after
  // it. The numbers are right-aligned, so the spaces count.
  EXPECT_EQ(console.text(),
            "\nMELDRA:  *** ERROR *** \nMELDRA:  Parameter verification failed."
            "\nMELDRA:  Random seed must be less than zero.  \n"
            "\nMELDRA:  *** ERROR *** \nMELDRA:  Parameter verification failed."
            "\nMELDRA:  Number of individuals must be greater than one:           1 \n"
            "\nMELDRA:  *** ERROR *** \nMELDRA:  Parameter verification failed."
            "\nMELDRA:  Invalid value specified for error block count:           5 \n"
            "\nMELDRA:  *** ERROR *** \nMELDRA:  Parameter verification failed."
            "\nMELDRA:  Real-time service port must lie between 1 and 65535:       70000 \n");
  TK_observationSize = n;
  TK_xSize = x;
  TK_perfBlock = block;
  TK_ntree = trees;
  TK_numThreads = threads;
  VK_tcpPort = port;
}

}  // namespace

namespace {

// Not a test: a service with the summing predictor for clients written in
// other languages (the R and Python clients' tests start it).  Run with
// The host's client: whole batches through clientPredict, against the
// summing service.
TEST(BatchClient, PredictsBatchesWithRefusedRowsAndSecondBatches) {
  Service service(3, 3, 30, sumPredictor);
  ASSERT_NE(service.port(), 0);
  ClientLink link;
  ClientError error;
  ASSERT_TRUE(clientConnect(&link, "127.0.0.1", service.port(), 10, &error)) << error.text;
  int reply = -1;
  ASSERT_TRUE(clientAsk(&link, kCommandStatus, &reply, &error));
  EXPECT_EQ(reply, kStateIdle);

  // 1201 rows, column-major: three writes of rows, one with a refused row
  // (a missing value), one with an infinity and one with a subnormal.
  const std::size_t m = 1201, p = 3;
  // Column-major: row i of column j is at i + j * m. Row 2 holds 0.5, -0.5 and -1.5.
  std::vector<double> x(m * p);
  for (std::size_t i = 0; i < m; ++i)
    for (std::size_t j = 0; j < p; ++j) x[i + j * m] = 0.25 * static_cast<double>(i) - static_cast<double>(j);
  x[700 + 1 * m] = naReal();
  x[5 + 2 * m] = std::numeric_limits<double>::infinity();
  // The rest of row 6 is 0.5 and -0.5, so the subnormal vanishes in the sum, which is 0. What the
  // row shows is that such a value is accepted and not refused.
  x[6 + 0 * m] = 4.9e-324;
  std::vector<double> out(m, 0.0);
  ASSERT_TRUE(clientPredict(&link, x.data(), m, p, m, 10, out.data(), &error)) << error.text;
  for (std::size_t i = 0; i < m; ++i) {
    // The refused row keeps its place in the output as NA, and the rows after it are not shifted.
    if (i == 700) {
      EXPECT_TRUE(isNA(out[i]));
      continue;
    }
    const double sum = x[i] + x[i + m] + x[i + 2 * m];
    // Predictions travel as floats, so the expected sum is rounded to float in the same way before
    // the exact comparison. The infinite sum of row 5 compares equal as well.
    EXPECT_EQ(out[i], static_cast<double>(static_cast<float>(sum))) << "row " << i;
  }
  // The same connection takes another batch, one row of a wider matrix.
  std::vector<double> wide(2 * p, 1.5);
  double one = 0;
  // One row is predicted from a matrix of two, so the number of rows is 1 but the step from column
  // to column is 2.
  ASSERT_TRUE(clientPredict(&link, wide.data(), 1, p, 2, 10, &one, &error)) << error.text;
  EXPECT_EQ(one, 4.5);
  ASSERT_TRUE(clientAsk(&link, kCommandStatus, &reply, &error));
  EXPECT_EQ(reply, kStateIdle);
  clientClose(&link);
  // The link can still be passed in after its close; the call fails with a message and sends no
  // batch.
  EXPECT_FALSE(clientPredict(&link, wide.data(), 1, p, 2, 10, &one, &error));
  EXPECT_STREQ(error.text, "talvoro: the client is closed");
  shutDown(service.port());
  EXPECT_TRUE(service.join());
}

TEST(BatchClient, RowsWiderThanFixedFieldsGoAsDecimalText) {
  // One field more than the fixed-width form allows, the smallest width that goes as decimal text.
  const unsigned int p = static_cast<unsigned int>(kMostFixedFields) + 1;
  Service service(p, p, 30, sumPredictor);
  ASSERT_NE(service.port(), 0);
  ClientLink link;
  ClientError error;
  ASSERT_TRUE(clientConnect(&link, "", service.port(), 10, &error)) << error.text;
  std::vector<double> x(2 * p, 0.125);
  x[1] = naReal();  // the second row is refused
  double out[2] = {0, 0};
  ASSERT_TRUE(clientPredict(&link, x.data(), 2, p, 2, 10, out, &error)) << error.text;
  // 0.125 is a power of two, so neither the sum nor the rounding to float loses anything and the
  // comparison can be exact.
  EXPECT_EQ(out[0], 0.125 * p);
  EXPECT_TRUE(isNA(out[1]));
  clientClose(&link);
  shutDown(service.port());
  EXPECT_TRUE(service.join());
}

TEST(BatchClient, FailuresSayWhatWentWrong) {
  ClientLink link;
  ClientError error;
  // A port nobody listens on: connection refused.
  SocketHandle probe = socketOpenStream();
  // Binding to port 0 finds a free port. The probe is closed again without listening, so a connect
  // to that number is refused.
  ASSERT_TRUE(socketBind(probe, "127.0.0.1", 0));
  const std::uint16_t port = socketLocalPort(probe);
  socketClose(probe);
  EXPECT_FALSE(clientConnect(&link, "127.0.0.1", port, 5, &error));
  EXPECT_NE(std::string(error.text).find("cannot connect to 127.0.0.1:"), std::string::npos)
      << error.text;

  // A batch whose predictions never come: the wait runs out.
  Gate gate;
  {
    Service service(1, 1, 30, gatedPredictor, &gate);
    ASSERT_TRUE(clientConnect(&link, "127.0.0.1", service.port(), 10, &error)) << error.text;
    const double x = 2.0;
    double out = 0;
    // The gate is still shut, so the batch stays in prediction and the wait of 0.05 seconds runs
    // out.
    EXPECT_FALSE(clientPredict(&link, &x, 1, 1, 1, 0.05, &out, &error));
    EXPECT_STREQ(error.text, "talvoro: no predictions within 'wait' seconds; the client is closed");
    clientClose(&link);
    // Must come before the join: the prediction loop is still held in the gate, and the service
    // could not end.
    gate.release();
    shutDown(service.port());
    EXPECT_TRUE(service.join());
  }
}

TEST(BatchClient, FixedFieldsReadBackExactly) {
  const double values[] = {1.0, 0.1, -2.5, 0.0, -0.0, 4.9e-324, -2.2250738585072009e-308,
                           2.2250738585072014e-308, 1.7976931348623157e308, 1e-300, 3e300,
                           -123456.789, 0.3333333333333333};
  for (double v : values) {
    // One byte more than the field, kept at zero, so that the text ends there for strlen and
    // strtod.
    char field[kFieldWidth + 1] = {0};
    writeValueField(v, field);
    EXPECT_EQ(std::strlen(field), kFieldWidth);
    EXPECT_EQ(field[kFieldWidth - 1], ',');
    char* end = nullptr;
    const double back = std::strtod(field, &end);
    // strtod must stop at the comma in the field's last place, having read the leading blanks and
    // the number completely.
    EXPECT_EQ(end, field + kFieldWidth - 1) << field;
    // Comparing the bytes asks for the value back to the last bit. For the zeros the second half
    // allows either sign.
    EXPECT_EQ(std::memcmp(&back, &v, sizeof v) == 0 || (v == 0 && back == 0), true) << field;
  }
  char field[kFieldWidth + 1] = {0};
  writeValueField(1.0, field);
  // Hexadecimal digits give the 52 fraction bits exactly in 13 places. With a place for the sign,
  // four exponent digits and the comma the field has 25 characters.
  EXPECT_STREQ(field, " 0x1.0000000000000p+0000,");
  writeValueField(-0.1, field);
  // 0.1 is 1.6 times 2 to the power -4, and 1.6 is 1.999999999999a in hexadecimal after rounding.
  // The minus sign takes the place of the leading blank.
  EXPECT_STREQ(field, "-0x1.999999999999ap-0004,");
  writeValueField(naReal(), field);
  // NA and the infinities have no digits and are padded with blanks on the left to the same width.
  EXPECT_STREQ(field, "                      NA,");
  writeValueField(-std::numeric_limits<double>::infinity(), field);
  EXPECT_STREQ(field, "                    -Inf,");
}

//   TALVORO_FAKE_SERVICE_PORT_FILE=path [TALVORO_FAKE_SERVICE_FIELDS=p]
//   talvoro_tests --gtest_also_run_disabled_tests
//                 --gtest_filter=ExternalClients.DISABLED_ServeWithSummingPredictor
// It writes the port it listens on into the file and serves until a client
// shuts it down or 30 idle seconds pass.
TEST(ExternalClients, DISABLED_ServeWithSummingPredictor) {
  const char* portFile = std::getenv("TALVORO_FAKE_SERVICE_PORT_FILE");
  if (portFile == nullptr) GTEST_SKIP() << "TALVORO_FAKE_SERVICE_PORT_FILE not set";
  const char* fields = std::getenv("TALVORO_FAKE_SERVICE_FIELDS");
  // Without the variable, rows have three fields, all of them covariates.
  const unsigned int p = fields != nullptr ? static_cast<unsigned int>(std::atoi(fields)) : 3;
  Service service(p, p, 30, teamSumPredictor);
  ASSERT_NE(service.port(), 0);
  // The port is written under another name and then renamed. The rename puts the finished file in
  // place in one step, so a program waiting for the file does not find it empty or half written.
  const std::string partial = std::string(portFile) + ".partial";
  if (FILE* out = std::fopen(partial.c_str(), "w")) {
    std::fprintf(out, "%u\n", static_cast<unsigned int>(service.port()));
    std::fclose(out);
    std::rename(partial.c_str(), portFile);
  }
  EXPECT_TRUE(service.join());
}

}  // namespace
