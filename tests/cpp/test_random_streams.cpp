#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "runtime/random_streams.h"
#include "runtime/stream_seeding.h"

namespace {

// First values of the 48271 generator started from 1.
constexpr int kLehmer[] = {48271, 182605794, 1291394886, 1914720637};

constexpr float kCappedDraw = static_cast<float>(1.0 - 1.2e-7);

// Stream state outside the run-state vectors, for driving ran1_generic
// directly.  The table row is used at positions 0..31.
struct LooseStream {
  int seed;
  int outputWord = 0;
  std::vector<int> table = std::vector<int>(34, 0);
  explicit LooseStream(int s) : seed(s) {}
  float draw() { return ran1_generic(&outputWord, table.data() + 1, &seed); }
};

class ForestStreams : public ::testing::Test {
 protected:
  void stack(unsigned int ntree) {
    ntree_ = ntree;
    stackRandom(ntree, ntree, 0, 0);
    bindRandomChainsAB();
  }
  void TearDown() override {
    if (ntree_ > 0) unstackRandom(ntree_, ntree_, 0, 0);
  }
  unsigned int ntree_ = 0;
};

}  // namespace

TEST(Lcgenerator, InitialiseAndStep) {
  struct Case {
    unsigned int in;
    unsigned int initialised;
  };
  for (const Case& c : {Case{0u, 1u}, Case{2147483647u, 1u}, Case{5u, 5u},
                        Case{4294967295u, 1u}, Case{2147483648u, 1u}, Case{2147483649u, 2u}}) {
    unsigned int x = c.in;
    lcgeneratorWide(&x, true);
    EXPECT_EQ(x, c.initialised) << c.in;
  }
  unsigned int x = 1;
  for (int expected : kLehmer) {
    lcgeneratorWide(&x, false);
    EXPECT_EQ(x, static_cast<unsigned int>(expected));
  }
  // The product needs 64 bits.
  x = 2147483646u;
  lcgeneratorWide(&x, false);
  EXPECT_EQ(x, static_cast<unsigned int>((2147483646ULL * 48271ULL) % 2147483647ULL));
}

// Reference values from an independent implementation of the shuffled
// minimal-standard generator with the output word taken from slot 1.
TEST(Ran1Generic, KnownSequenceFromSeedMinusOne) {
  LooseStream s(-1);
  const float expected[] = {0.6792964339256287f, 0.3834156394004822f, 0.653918981552124f,
                            0.06684223562479019f, 0.7564104795455933f};
  for (float e : expected) EXPECT_EQ(s.draw(), e);
  EXPECT_EQ(s.seed, 1399125485);
  EXPECT_EQ(s.outputWord, 1624379149);
}

TEST(Ran1Generic, InitialisationFillsTheTableAfterEightWarmUpSteps) {
  LooseStream s(-1);
  s.draw();
  // Slot 31 takes the ninth step from 1, slot 0 the fortieth; the draw
  // itself replaced one slot with the forty-first.
  std::int64_t v = 1;
  std::vector<int> steps(42);
  for (int i = 1; i <= 41; ++i) {
    v = (v * 16807) % 2147483647;
    steps[i] = static_cast<int>(v);
  }
  int replaced = 0;
  for (int j = 0; j < 32; ++j) {
    const int fresh = steps[40 - j];
    if (s.table[j + 1] != fresh) {
      ++replaced;
      EXPECT_EQ(s.table[j + 1], steps[41]);
    }
  }
  EXPECT_EQ(replaced, 1);
  EXPECT_EQ(s.seed, steps[41]);
  EXPECT_EQ(s.table[0], 0) << "position -1 of the row is never touched";
  EXPECT_EQ(s.table[33], 0) << "position 32 of the row is never touched";
}

TEST(Ran1Generic, DrawsAreStrictlyInsideTheUnitInterval) {
  LooseStream s(-20261218);
  float lo = 1.0f, hi = 0.0f;
  for (int i = 0; i < 2000000; ++i) {
    const float u = s.draw();
    ASSERT_GT(u, 0.0f);
    ASSERT_LT(u, 1.0f);
    lo = std::min(lo, u);
    hi = std::max(hi, u);
  }
  EXPECT_LT(lo, 1e-5f);
  EXPECT_GT(hi, 1.0f - 1e-5f);
}

TEST(Ran1Generic, LargeOutputWordIsCapped) {
  // Every slot holds the largest word; seed and output word are positive,
  // so no initialisation happens and the next output is that word.
  LooseStream s(1);
  s.outputWord = 1;
  for (int j = 1; j <= 32; ++j) s.table[j] = 2147483646;
  EXPECT_EQ(s.draw(), kCappedDraw);
  // A word just under the cap passes through unchanged.
  for (int j = 1; j <= 32; ++j) s.table[j] = 2147483000;
  const float below = s.draw();
  EXPECT_EQ(below, static_cast<float>(2147483000.0 / 2147483647.0));
  EXPECT_LT(static_cast<double>(below), 1.0 - 1.2e-7);
}

TEST(Ran1Generic, ZeroOrPositiveSeedOverUnusedTableRestartsFromOne) {
  // -(2^31 - 1) as well: the step would take it to 0, where every draw is 0.
  LooseStream reference(-1);
  LooseStream positive(987654);
  LooseStream zero(0);
  LooseStream modulus(-2147483647);
  for (int i = 0; i < 50; ++i) {
    const float r = reference.draw();
    EXPECT_EQ(positive.draw(), r) << i;
    EXPECT_EQ(zero.draw(), r) << i;
    EXPECT_EQ(modulus.draw(), r) << i;
  }
}

TEST(Ran1Generic, PositiveSeedOverUsedTableKeepsTheTable) {
  LooseStream s(-5);
  s.draw();
  s.seed = 12345;
  const std::vector<int> table = s.table;
  const int slot = s.outputWord / 67108864;
  const float u = s.draw();
  EXPECT_EQ(u, static_cast<float>(table[slot + 1] * (1.0 / 2147483647.0)));
  EXPECT_EQ(s.seed, static_cast<int>((12345LL * 16807LL) % 2147483647LL));
  EXPECT_EQ(s.table[slot + 1], s.seed);
}

TEST(Ran1Generic, MostNegativeSeedIsWellDefined) {
  LooseStream s(INT_MIN);
  for (int i = 0; i < 1000; ++i) {
    const float u = s.draw();
    ASSERT_GT(u, 0.0f);
    ASSERT_LT(u, 1.0f);
  }
  EXPECT_GT(s.seed, 0);
}

TEST_F(ForestStreams, StackingClearsOutputWords) {
  stack(3);
  for (unsigned int k = 1; k <= 3; ++k) {
    EXPECT_EQ(ran1A_iy[k], 0);
    EXPECT_EQ(ran1B_iy[k], 0);
  }
  EXPECT_EQ(ran1A, &randomChainParallelA);
  EXPECT_EQ(randomSetChainB, &randomSetChainParallelB);
  EXPECT_EQ(randomGetChainB, &randomGetChainParallelB);
}

TEST_F(ForestStreams, GrowthSeedsForSeedMinusOneAndTwoTrees) {
  stack(2);
  std::vector<int> recorded(4, 0);
  seedForestStreamsForGrowth(-1, 2, recorded.data());
  EXPECT_EQ(randomGetChainA(1), -kLehmer[0]);
  EXPECT_EQ(randomGetChainA(2), -kLehmer[1]);
  EXPECT_EQ(randomGetChainB(1), -kLehmer[2]);
  EXPECT_EQ(randomGetChainB(2), -kLehmer[3]);
  EXPECT_EQ(recorded, (std::vector<int>{0, -kLehmer[0], -kLehmer[1], 0}));
}

TEST_F(ForestStreams, GrowthWithoutRecordingLeavesNothingElse) {
  stack(2);
  seedForestStreamsForGrowth(-1, 2, nullptr);
  EXPECT_EQ(seed1AValue[2], -kLehmer[1]);
  EXPECT_EQ(seed1BValue[1], -kLehmer[2]);
}

TEST_F(ForestStreams, FirstDrawOfATreeInitialisesFromItsSeed) {
  stack(2);
  seedForestStreamsForGrowth(-1, 2, nullptr);
  // From an independent implementation, seed word -48271.
  EXPECT_EQ(ran1A(1), 0.7049545645713806f);
  EXPECT_EQ(ran1A(1), 0.5991466045379639f);
  EXPECT_EQ(ran1A(1), 0.4654730558395386f);
  LooseStream reference(-kLehmer[3]);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ran1B(2), reference.draw());
}

TEST_F(ForestStreams, StreamsOfDifferentTreesAreIndependent) {
  stack(3);
  seedForestStreamsForGrowth(-42, 3, nullptr);
  std::vector<float> alone;
  for (int i = 0; i < 20; ++i) alone.push_back(ran1B(2));
  unstackRandom(3, 3, 0, 0);
  stackRandom(3, 3, 0, 0);
  seedForestStreamsForGrowth(-42, 3, nullptr);
  for (int i = 0; i < 20; ++i) {
    ran1B(1);
    ran1A(2);
    EXPECT_EQ(ran1B(2), alone[i]) << i;
    ran1B(3);
  }
}

TEST_F(ForestStreams, RestoringWithSavedSeedsRepeatsChainA) {
  constexpr unsigned int ntree = 4;
  stack(ntree);
  std::vector<int> saved(ntree + 1, 0);
  seedForestStreamsForGrowth(-7, ntree, saved.data());
  std::vector<std::vector<float>> grown(ntree + 1);
  for (unsigned int t = 1; t <= ntree; ++t)
    for (int i = 0; i < 25; ++i) grown[t].push_back(ran1A(t));
  unstackRandom(ntree, ntree, 0, 0);

  stackRandom(ntree, ntree, 0, 0);
  seedForestStreamsForRestore(-99, ntree, saved.data());
  for (unsigned int t = 1; t <= ntree; ++t) {
    EXPECT_EQ(randomGetChainA(t), saved[t]);
    for (int i = 0; i < 25; ++i) EXPECT_EQ(ran1A(t), grown[t][i]) << t << " " << i;
  }
  // Chain B restarts the 48271 sequence from the (new) run seed.
  unsigned int x = 99;
  lcgeneratorWide(&x, true);
  for (unsigned int t = 1; t <= ntree; ++t) {
    lcgeneratorWide(&x, false);
    EXPECT_EQ(randomGetChainB(t), -static_cast<int>(x));
  }
}

TEST(StandaloneLassoStream, OneChainAStream) {
  stackRandom(1, 0, 0, 0);
  bindRandomChainA();
  seedStandaloneLassoStream(-1);
  EXPECT_EQ(randomGetChainA(1), -kLehmer[0]);
  EXPECT_EQ(ran1A_iy[1], 0);
  LooseStream reference(-kLehmer[0]);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ran1A(1), reference.draw());
  unstackRandom(1, 0, 0, 0);
  EXPECT_EQ(seed1AValue, nullptr);
  EXPECT_EQ(seed1BValue, nullptr);
}

TEST(IdleChains, ChainsCAndDBehaveLikeTheOthers) {
  stackRandom(0, 0, 2, 1);
  randomSetChainParallelC(2, -3);
  randomSetChainParallelD(1, -3);
  EXPECT_EQ(randomGetChainParallelC(2), -3);
  LooseStream reference(-3);
  for (int i = 0; i < 5; ++i) {
    const float r = reference.draw();
    EXPECT_EQ(randomChainParallelC(2), r);
    EXPECT_EQ(randomChainParallelD(1), r);
  }
  unstackRandom(0, 0, 2, 1);
}
