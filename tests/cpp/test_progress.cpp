#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "forest_run_state.h"
#include "frame/mode_defaults.h"
#include "frame/option_bits.h"
#include "grow/forest_driver.h"
#include "grow/per_tree_work.h"
#include "runtime/host.h"
#include "runtime/loop_progress.h"
#include "runtime/parallel_for.h"
#include "support/console_capture.h"

namespace {

std::atomic<int> g_checks(0);
bool interruptAtOnce() {
  ++g_checks;
  return true;
}
bool neverInterrupt() {
  ++g_checks;
  return false;
}

// Every test leaves the host as it found it: nothing pending, no check,
// the default interval.
struct HostPollingFixture : ::testing::Test {
  double interval = progressInterval();
  void SetUp() override {
    g_checks = 0;
    clearCallInterrupted();
  }
  void TearDown() override {
    setInterruptCheck(nullptr);
    clearCallInterrupted();
    setProgressInterval(interval);
  }
};

}  // namespace

TEST(ProgressText, DurationsReadAsPeopleSayThem) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0.0, "0 seconds"},          {0.6, "1 second"},
      {42.0, "42 seconds"},        {60.0, "1 minute, 0 seconds"},
      {65.2, "1 minute, 5 seconds"}, {3600.0 + 7.0, "1 hour, 0 minutes, 7 seconds"},
      {2 * 3600.0 + 61.0, "2 hours, 1 minute, 1 second"}, {-3.0, "0 seconds"}};
  for (const auto& c : cases) EXPECT_EQ(durationText(c.first), c.second) << c.first;
}

TEST(ProgressText, TheLineShowsTheShareDoneAndTheTimeLeftAtTheRateSoFar) {
  EXPECT_EQ(progressLine("Growing trees", 42, 100, 6.0),
            "Growing trees.. Progress: 42%. Estimated remaining time: 8 seconds.\n");
  // The share is cut down, never rounded up to a finished loop.
  EXPECT_EQ(progressLine("Predicting", 199, 200, 199.0),
            "Predicting.. Progress: 99%. Estimated remaining time: 1 second.\n");
}

TEST_F(HostPollingFixture, AnInterruptStopsEveryThreadBeforeItsNextPosition) {
  ConsoleCapture console;  // this thread is the host thread
  setInterruptCheck(interruptAtOnce);
  const int threads = openmpMaxThreads() >= 4 ? 4 : openmpMaxThreads();
  const std::size_t n = 400;
  std::vector<std::atomic<int>> ran(n + 1);
  std::vector<int> owner(n + 1, -1);
  const bool complete = trackedParallelFor(threads, n, LoopTracking{nullptr},
                                           [&](std::size_t position, int thread) {
                                             // The other threads' first positions wait for
                                             // the first poll, so the stop finds them busy.
                                             if (thread != 0 && position == staticBlock(n, threads, thread).first)
                                               while (g_checks.load() == 0) std::this_thread::yield();
                                             ++ran[position];
                                             owner[position] = thread;
                                           });
  EXPECT_FALSE(complete);
  EXPECT_TRUE(callInterrupted());
  EXPECT_EQ(g_checks.load(), 1);  // an interrupt seen is remembered, not asked again
  std::size_t total = 0;
  for (int t = 0; t < threads; ++t) {
    const BlockRange block = staticBlock(n, threads, t);
    // What ran of a block is a prefix of it, on its own thread.
    bool prefix = true;
    std::size_t count = 0;
    for (std::size_t k = 0; k < block.count; ++k) {
      const int times = ran[block.first + k].load();
      EXPECT_LE(times, 1);
      if (times == 1) {
        EXPECT_TRUE(prefix) << "thread " << t << " skipped ahead to " << block.first + k;
        EXPECT_EQ(owner[block.first + k], t);
        ++count;
      } else {
        prefix = false;
      }
    }
    if (t == 0) EXPECT_EQ(count, 1u);
    total += count;
  }
  EXPECT_LT(total, n);
  EXPECT_EQ(console.text(), "");
}

TEST_F(HostPollingFixture, WithoutAnInterruptEveryPositionRunsAndProgressIsReported) {
  ConsoleCapture console;
  setInterruptCheck(neverInterrupt);
  setProgressInterval(0.0);  // a line whenever a poll finds more done
  std::vector<int> ran(41, 0);
  EXPECT_TRUE(trackedParallelFor(1, 40, LoopTracking{"Growing trees"},
                                 [&](std::size_t position, int) { ++ran[position]; }));
  for (std::size_t k = 1; k <= 40; ++k) EXPECT_EQ(ran[k], 1);
  EXPECT_GT(g_checks.load(), 0);
  const std::string& text = console.text();
  EXPECT_EQ(text.rfind("Growing trees.. Progress: 2%. Estimated remaining time: ", 0), 0u) << text;
  EXPECT_NE(text.find("Growing trees.. Progress: 97%."), std::string::npos) << text;
  // The finished loop says nothing more.
  EXPECT_EQ(text.find("Progress: 100%"), std::string::npos);
}

TEST_F(HostPollingFixture, ASilentLoopPrintsNothingButStillListens) {
  ConsoleCapture console;
  setInterruptCheck(neverInterrupt);
  setProgressInterval(0.0);
  EXPECT_TRUE(trackedParallelFor(2, 20, LoopTracking{nullptr}, [](std::size_t, int) {}));
  EXPECT_EQ(console.text(), "");
  EXPECT_GT(g_checks.load(), 0);
}

TEST_F(HostPollingFixture, OnlyTheHostThreadAsksTheHost) {
  ConsoleCapture console;
  setInterruptCheck(interruptAtOnce);
  setProgressInterval(0.0);
  bool complete = false;
  std::thread other([&] {
    complete = trackedParallelFor(2, 10, LoopTracking{"Growing trees"}, [](std::size_t, int) {});
  });
  other.join();
  EXPECT_TRUE(complete);
  EXPECT_EQ(g_checks.load(), 0);
  EXPECT_EQ(console.text(), "");
}

TEST_F(HostPollingFixture, PlainLoopsIgnoreAnInterrupt) {
  ConsoleCapture console;
  setInterruptCheck(interruptAtOnce);
  int ran = 0;
  parallelFor(1, 5, [&](std::size_t, int) { ++ran; });
  EXPECT_EQ(ran, 5);
  EXPECT_EQ(g_checks.load(), 0);
}

namespace {

std::vector<unsigned int> g_grown;
void recordTree(unsigned int tree, int) {
#pragma omp critical(progress_test)
  g_grown.push_back(tree);
}

struct InterruptedGrowthFixture : HostPollingFixture {
  ForestRunState state;
  void SetUp() override {
    HostPollingFixture::SetUp();
    g_grown.clear();
    acquireTreeObserver = recordTree;
    state.n = 12;
    state.ntree = 6;
  }
  void TearDown() override {
    acquireTreeObserver = nullptr;
    endFakeCall();
    HostPollingFixture::TearDown();
  }
  bool grow() {
    state.apply();
    TK_opt = OPT_FENS | OPT_OENS | OPT_PERF | OPT_TREE | OPT_BOOT_RANDOM;
    TK_optHigh = OPTH_MEMB | OPTH_TERM_MEMB;
    VK_optLocal = OPTL_PROGRESS;
    processDefaultGrow();
    return vskMain(RF_GROW, -13);
  }
  std::vector<int> seeds() {
    for (std::size_t k = 0; k < madeList()->names.size(); ++k)
      if (madeList()->names[k] == "seed") return madeList()->elements[k].ints;
    return {};
  }
};

}  // namespace

// Under the leak checker this also shows that an interrupted call frees
// everything it made.
TEST_F(InterruptedGrowthFixture, AnInterruptedGrowEndsCleanAndTheNextGrowIsWhole) {
  ConsoleCapture console;
  ASSERT_TRUE(grow());
  const std::vector<int> fresh = seeds();
  ASSERT_EQ(fresh.size(), 6u);
  endFakeCall();

  g_grown.clear();
  setInterruptCheck(interruptAtOnce);
  EXPECT_FALSE(grow());
  EXPECT_TRUE(callInterrupted());
  EXPECT_EQ(g_grown, std::vector<unsigned int>{1});
  endFakeCall();

  clearCallInterrupted();
  setInterruptCheck(neverInterrupt);
  g_grown.clear();
  ASSERT_TRUE(grow());
  EXPECT_EQ(g_grown.size(), 6u);
  EXPECT_EQ(seeds(), fresh);
  EXPECT_EQ(TK_stackCount, TK_nativeIndex);
  EXPECT_EQ(console.text(), "");
}
