// A real forest behind the real-time service: grown in-process, served on
// loopback through vskMainRT, and asked by a client over TCP for the
// predictions that restoring and predicting (PRED) gives for the same rows.
#include <gtest/gtest.h>

#include <malloc.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "growth_fixture.h"
#include "lasso_node_fixture.h"
#include "saved_forest_fixture.h"
#include "service/exchange_states.h"
#include "service/service_driver.h"
#include "support/console_capture.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A loopback port nobody listens on at the moment of asking.
std::uint16_t freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A blocking client speaking just enough of the protocol for whole batches.
class Client {
 public:
  explicit Client(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval wait{20, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }

  void put(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  Bytes take(std::size_t n) {
    Bytes out(n);
    std::size_t done = 0;
    while (done < n) {
      const ssize_t got = ::recv(fd_, out.data() + done, n - done, 0);
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    out.resize(done);
    return out;
  }
  int ask(unsigned char byte) {
    put({0, 1, byte});
    const Bytes reply = take(2);
    return reply.size() == 2 && reply[0] == 1 ? reply[1] : -1;
  }

  // One batch of observation texts; the predictions by sequence number
  // (NaN for rows the service refused).
  std::vector<float> predict(const std::vector<std::string>& rows) {
    std::vector<float> out(rows.size(), std::nanf(""));
    if (ask(kCommandOpen) != kStateOpened) return {};
    put({static_cast<unsigned char>(rows.size() >> 8), static_cast<unsigned char>(rows.size())});
    if (take(1) != Bytes{kStateReceiving}) return {};
    Bytes bytes;
    for (const std::string& row : rows) {
      bytes.push_back(static_cast<unsigned char>(row.size() >> 8));
      bytes.push_back(static_cast<unsigned char>(row.size()));
      bytes.insert(bytes.end(), row.begin(), row.end());
    }
    put(bytes);
    if (take(2 * rows.size()).size() != 2 * rows.size()) return {};
    if (ask(kCommandClose) != kStateClosed) return {};
    int state = -1;
    for (int tries = 0; tries < 100000; ++tries) {
      state = ask(kCommandStatus);
      if (state != kStateClosed && state != kStatePredicting) break;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (state != kStateReady) return {};
    put({0, 1, kCommandCount});
    const Bytes count = take(4);
    if (count.size() != 4 || count[1] != kStateReady) return {};
    const unsigned int accepted = (count[2] << 8) | count[3];
    for (unsigned int k = 0; k < accepted; ++k) {
      put({0, 1, kCommandNext});
      const Bytes r = take(10);
      if (r.size() != 10 || r[1] != kStateFetching) return {};
      const std::uint32_t sequence = (std::uint32_t(r[2]) << 24) | (std::uint32_t(r[3]) << 16) |
                                     (std::uint32_t(r[4]) << 8) | std::uint32_t(r[5]);
      const std::uint32_t bits = (std::uint32_t(r[6]) << 24) | (std::uint32_t(r[7]) << 16) |
                                 (std::uint32_t(r[8]) << 8) | std::uint32_t(r[9]);
      float value;
      std::memcpy(&value, &bits, sizeof value);
      if (sequence >= 1 && sequence <= rows.size()) out[sequence - 1] = value;
    }
    return out;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// vskMainRT on a thread of its own, as entryPred runs it.
class ServedCall {
 public:
  ServedCall(std::uint16_t port, int timeoutSeconds, int seed) {
    VK_tcpPort = port;
    VK_tcpTimeOut = timeoutSeconds;
    VK_tcpHost[0] = '\0';
    thread_ = std::thread([this, seed] {
      try {
        result_ = vskMainRT(RF_REAL, seed);
      } catch (...) {
        failure_ = std::current_exception();
      }
    });
  }
  ~ServedCall() {
    if (thread_.joinable()) thread_.join();
  }
  // True when the call returned true without an error.
  bool join() {
    thread_.join();
    return !failure_ && result_;
  }

 private:
  std::thread thread_;
  bool result_ = false;
  std::exception_ptr failure_;
};

std::unique_ptr<Client> connectTo(std::uint16_t port) {
  for (int tries = 0; tries < 3000; ++tries) {
    auto client = std::make_unique<Client>(port);
    if (client->connected()) return client;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return nullptr;
}

std::string rowText(const std::vector<double>& values) {
  std::string text;
  char number[40];
  for (double v : values) {
    std::snprintf(number, sizeof number, "%.17g,", v);
    text += number;
  }
  return text;
}

struct ServedForestFixture : GrowthFixture {
  LassoRunStateGuard lasso;
  SavedForest forest;
  std::vector<double> newCases;  // column-major, m x p
  std::vector<double*> newColumns;
  unsigned int m = 0;
  std::uint32_t basisBits = 0;  // centered or restricted lasso fits
  std::vector<unsigned int> termOffset, parentIndex, parentPower;
  std::vector<char> centerMask;

  // The design's own dictionary at level 1: term j is covariate j.
  void useOwnDictionary(std::uint32_t bits) {
    basisBits = bits;
    VK_basisSourceSize = p;
    VK_basisTermSize = p;
    VK_basisSource = TK_observationIn;
    termOffset.assign(p + 3, 0);
    parentIndex.assign(p + 2, 0);
    parentPower.assign(p + 2, 0);
    centerMask.assign(p + 2, 1);
    for (unsigned int j = 1; j <= p + 1; ++j) termOffset[j] = j;
    for (unsigned int j = 1; j <= p; ++j) {
      parentIndex[j] = j;
      parentPower[j] = 1;
    }
    VK_basisTermOffset = termOffset.data();
    VK_basisParentIndex = parentIndex.data();
    VK_basisParentPower = parentPower.data();
    VK_basisCenterMask = centerMask.data();
  }

  // A forest of `ntree` trees grown with design level `hcut` (0: CART).
  void growForest(unsigned int n, unsigned int ntree, unsigned int hcut) {
    design(n, ntree);
    VK_hcut = hcut;
    VK_splitRule = 1;
    VK_lotSize = hcut == 0 ? n : 6;
    TK_nodeSize = hcut == 0 ? 1 : 5;
    TK_numThreads = 4;
    VK_optLocal = OPTL_THREADS | basisBits;
    if (basisBits != 0) VK_basisSource = TK_observationIn;
    ASSERT_TRUE(grow(kFullGrow | OPT_TREE, OPTH_TERM_MEMB));
    forest = savedForestOfGrowCall();
    endFakeCall();
  }

  // New cases: fresh draws, a training case's covariates and, when asked,
  // a row with a missing value.
  void drawNewCases(unsigned int count, bool withMissing) {
    m = count;
    std::mt19937 gen(77);
    std::uniform_real_distribution<double> unit(-0.1, 1.1);
    newCases.assign(static_cast<std::size_t>(m) * p, 0.0);
    for (unsigned int j = 0; j < p; ++j)
      for (unsigned int i = 0; i < m; ++i) newCases[j * m + i] = unit(gen);
    for (unsigned int j = 0; j < p; ++j) newCases[j * m + 1] = state.covariates[j * state.n + 4];
    if (withMissing) newCases[1 * m + 2] = std::nan("");
    newColumns.assign(p + 1, nullptr);
    for (unsigned int j = 1; j <= p; ++j) newColumns[j] = newCases.data() + (j - 1) * m - 1;
  }

  std::string row(unsigned int i) const {
    std::vector<double> values;
    for (unsigned int j = 0; j < p; ++j) values.push_back(newCases[j * m + i]);
    return rowText(values);
  }

  // The run state entryPred lays for the saved forest, before its mode
  // defaults.
  void layRestore() {
    const unsigned int hcut = VK_hcut;
    state.apply();
    TK_fresponse = nullptr;
    TK_fobservation = nullptr;
    VK_hcut = hcut;
    VK_splitRule = 1;
    TK_numThreads = 4;
    TK_opt = OPT_FENS | OPT_BOOT_RANDOM;
    TK_optHigh = 0;
    VK_optLocal = OPTL_THREADS | basisBits;
    if (basisBits != 0) VK_basisSource = TK_observationIn;
    forest.apply();
  }

  std::vector<double> predictInProcess() {
    layRestore();
    setNativeGlobalEnv(&TK_nativeIndex, &TK_stackCount);
    TK_fobservationSize = m;
    TK_fobservationIn = newColumns.data();
    VK_fbasisSource = basisBits != 0 ? newColumns.data() : nullptr;
    EXPECT_EQ(processDefaultPredict(), RF_PRED);
    EXPECT_TRUE(vskMain(RF_PRED, -3));
    std::vector<double> all = reals("allEnsbRGR");
    endFakeCall();
    VK_fbasisSource = nullptr;
    TK_fobservationIn = nullptr;
    TK_fobservationSize = 0;
    return all;
  }

  void layService() {
    layRestore();
    VK_optLocal |= OPTL_REALTIME;
    ASSERT_EQ(processDefaultPredict(), RF_REAL);
  }

  // Serves the forest, predicts the new cases twice over the wire (in two
  // batches on two connections), then `rounds` more times each alternating
  // with a small batch, and shuts the service down.
  void expectServedEqualsInProcess(const std::vector<double>& expected, int rounds = 0) {
    std::vector<std::string> rows;
    for (unsigned int i = 0; i < m; ++i) rows.push_back(row(i));
    layService();
    const std::uint16_t port = freePort();
    ServedCall call(port, 30, -5);
    std::unique_ptr<Client> client = connectTo(port);
    ASSERT_NE(client, nullptr);
    std::unique_ptr<Client> second = connectTo(port);
    ASSERT_NE(second, nullptr);
    const std::vector<float> served = client->predict(rows);
    const std::vector<std::string> tail(rows.begin() + 1, rows.begin() + 4);
    const std::vector<float> again = second->predict(tail);
    ASSERT_EQ(served.size(), m);
    ASSERT_EQ(again.size(), 3u);
    for (unsigned int i = 0; i < m; ++i) {
      const float want = static_cast<float>(expected[i]);
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(served[i])) << "row " << i + 1;
        continue;
      }
      EXPECT_NEAR(served[i], want, 1e-6 * (1.0 + std::fabs(want))) << "row " << i + 1;
    }
    for (unsigned int k = 0; k < 3; ++k)
      EXPECT_TRUE(again[k] == served[k + 1] || (std::isnan(again[k]) && std::isnan(served[k + 1])));
    // Small batches after large ones: a thread that comes in after the
    // others have taken all of a small batch's trees must add nothing, not
    // what it summed for the batch before.
    for (int round = 0; round < rounds; ++round) {
      client->predict(rows);
      const std::vector<float> small = second->predict(tail);
      ASSERT_EQ(small.size(), 3u);
      for (unsigned int k = 0; k < 3; ++k)
        EXPECT_TRUE(std::fabs(small[k] - served[k + 1]) <= 1e-6f * (1.0f + std::fabs(served[k + 1])) ||
                    (std::isnan(small[k]) && std::isnan(served[k + 1])))
            << "round " << round << " row " << k + 2;
    }
    EXPECT_EQ(client->ask(kCommandShutdown), 1);
    client.reset();
    second.reset();
    EXPECT_TRUE(call.join());
  }
};

}  // namespace

TEST_F(ServedForestFixture, ServedCartForestPredictsWhatPredictionGives) {
  growForest(60, 12, 0);
  // Enough rows for the batch to be shared by more than one thread.
  drawNewCases(900, true);
  const std::vector<double> expected = predictInProcess();
  ASSERT_EQ(expected.size(), m);
  // The training case's row lands where growth put it: a fixed point.
  EXPECT_TRUE(std::isfinite(expected[2]));
  expectServedEqualsInProcess(expected);
}

// With every value finite, CART trees are walked from their steps alone.
TEST_F(ServedForestFixture, ServedCartForestPredictsWhatPredictionGivesOnFiniteRows) {
  growForest(60, 12, 0);
  drawNewCases(900, false);
  const std::vector<double> expected = predictInProcess();
  ASSERT_EQ(expected.size(), m);
  expectServedEqualsInProcess(expected, 12);
}

TEST_F(ServedForestFixture, ServedLassoForestPredictsWhatPredictionGives) {
  growForest(80, 6, 2);
  // The lasso leaves and splits are what this test is about.
  unsigned int lassoLeaves = 0, lassoSplits = 0;
  for (std::size_t k = 0; k < forest.treeID.size(); ++k) {
    if (forest.brnodeID[k] == 0 && isNA(forest.yBar[k])) ++lassoLeaves;
    if (forest.brnodeID[k] != 0 && !isNA(forest.yStar[k])) ++lassoSplits;
  }
  EXPECT_GT(lassoLeaves + lassoSplits, 0u);
  drawNewCases(20, true);
  const std::vector<double> expected = predictInProcess();
  ASSERT_EQ(expected.size(), m);
  expectServedEqualsInProcess(expected);
}

// Bytes the heap has handed out and not taken back.
std::size_t heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Lasso fits through the dictionary whose sources are the covariates: the
// service lays each batch's covariates as its basis source values.
TEST_F(ServedForestFixture, ServedCenteredAndRestrictedForestsPredictWhatPredictionGives) {
  // With both kinds of split tried at every node, CART splits grow below
  // the lasso splits at the top.
  for (const std::uint32_t bits : {OPTL_RESTRICT, OPTL_CENTER, OPTL_CENTER | OPTL_RESTRICT,
                                   OPTL_RESTRICT | OPTL_SPLIT_BOTH}) {
    SCOPED_TRACE(bits);
    design(80, 5);
    useOwnDictionary(bits);
    growForest(80, 5, 1);
    unsigned int lassoLeaves = 0, lassoSplits = 0, cartSplits = 0;
    for (std::size_t k = 0; k < forest.treeID.size(); ++k) {
      if (forest.brnodeID[k] == 0 && isNA(forest.yBar[k])) ++lassoLeaves;
      if (forest.brnodeID[k] != 0) ++(isNA(forest.yStar[k]) ? cartSplits : lassoSplits);
    }
    if (bits & OPTL_SPLIT_BOTH) {
      EXPECT_GT(lassoSplits, 0u);
      EXPECT_GT(cartSplits, 0u);
    } else {
      EXPECT_GT(lassoLeaves, 0u);
    }
    drawNewCases(900, false);
    const std::vector<double> expected = predictInProcess();
    ASSERT_EQ(expected.size(), m);
    expectServedEqualsInProcess(expected);
  }
}

TEST_F(ServedForestFixture, TheServiceEndsOnTimeOutOrShutdownWithEverythingReleased) {
  growForest(40, 4, 0);
  // An idle service ends after its time-out; a served batch and a
  // shutdown end the other.  The first round of each also starts the
  // thread pools and runtime state that outlive a service (the OpenMP
  // runtime keeps the last team it made), so only the later rounds are
  // weighed.  The heap's figure also moves with the allocator's own
  // bookkeeping of other threads, so a leak shows as growth in every
  // weighed round of its kind, not in one.  Up to a few kilobytes also
  // move from one round to the next and back (the C library's caches of
  // the blocks the trees' records are carved from), so growth counts only
  // beyond a slack; the sanitizer run of these tests weighs every byte.
  constexpr std::size_t kHeapSlack = 4096;
  const bool batches[] = {false, true, true, false, true, false, true,
                          false, true, false, true, false, true, false};
  int grew[2] = {0, 0};
  for (int round = 1; round <= 14; ++round) {
    const bool withBatch = batches[round - 1];
    layService();
    const std::size_t before = heapInUse();
    {
      const std::uint16_t port = freePort();
      ServedCall call(port, withBatch ? 30 : 0, -5);
      if (withBatch) {
        std::unique_ptr<Client> client = connectTo(port);
        ASSERT_NE(client, nullptr);
        EXPECT_EQ(client->predict({rowText({0.2, 0.3, 0.4}), rowText({0.9, 0.1, 0.5})}).size(), 2u);
        EXPECT_EQ(client->ask(kCommandShutdown), 1);
      }
      EXPECT_TRUE(call.join());
    }
    const std::size_t after = heapInUse();
    if (round >= 3 && after > before + kHeapSlack) ++grew[withBatch ? 1 : 0];
  }
  // Nothing the service made is left.
  EXPECT_LT(grew[0], 6) << "idle services";
  EXPECT_LT(grew[1], 6) << "services that served a batch";
}

// A service that cannot listen (another socket holds its port) stops with
// the library's fatal error once the forest is restored; the restored
// forest goes with it, round after round.
TEST_F(ServedForestFixture, AServiceThatCannotListenReleasesTheRestoredForest) {
  growForest(40, 4, 0);
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  const std::uint16_t port = ntohs(address.sin_port);
  constexpr std::size_t kHeapSlack = 4096;
  // A leak grows the heap every round; a thread's first allocations (a
  // new arena) may grow it once in a while, so some rounds may.
  int grew = 0;
  for (int round = 1; round <= 8; ++round) {
    layService();
    ConsoleCapture console;
    const std::size_t before = heapInUse();
    {
      ServedCall call(port, 30, -5);
      EXPECT_FALSE(call.join());
    }
    const std::size_t after = heapInUse();
    flushConsoleQueue();
    EXPECT_NE(console.text().find("bind() failed"), std::string::npos) << console.text();
    if (round >= 2 && after > before + kHeapSlack) ++grew;
  }
  ::close(holder);
  EXPECT_LT(grew, 4);
}

TEST_F(ServedForestFixture, CenteredOrRestrictedForestsWithoutTheirBasisAreRefusedBeforeServing) {
  growForest(40, 3, 0);
  // Basis variables that are not the covariates, and none at all.
  std::vector<double> other(static_cast<std::size_t>(p) * 40, 0.5);
  std::vector<double*> otherColumns(p + 1, nullptr);
  for (unsigned int j = 1; j <= p; ++j) otherColumns[j] = other.data() + (j - 1) * 40 - 1;
  for (double** source : {otherColumns.data(), static_cast<double**>(nullptr)}) {
    for (const std::uint32_t bit : {OPTL_CENTER, OPTL_RESTRICT}) {
      layService();
      VK_optLocal |= bit;
      useOwnDictionary(bit);
      VK_basisSource = source;
      VK_tcpPort = freePort();
      VK_tcpTimeOut = 1;
      ConsoleCapture console;
      EXPECT_FALSE(vskMainRT(RF_REAL, -5));
      EXPECT_NE(console.text().find("with basis variables other than the covariates"),
                std::string::npos) << console.text();
    }
  }
}
