/*
 * Checks the bootstrap of one tree: which cases are drawn, how often, and whether flags, counts
 * and index lists agree with the sample. BootstrapBench owns the vectors, seeds the random streams
 * and packs everything into a request. A test sets the option bits, adds weights or given counts
 * if it needs them, then calls run and compares the outputs. The option bits are globals, which
 * OptionGuard restores. Case and sample vectors count from 1, with entry 0 as padding.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "data/incoming_arrays.h"
#include "frame/option_bits.h"
#include "frame/run_state.h"
#include "grow/bootstrap.h"
#include "runtime/host.h"
#include "runtime/indexed_arrays.h"
#include "runtime/random_streams.h"
#include "runtime/stream_seeding.h"
#include "support/console_capture.h"

namespace {

// One tree's bootstrap over n cases with owned membership vectors.
struct BootstrapBench {
  // n is the number of cases and s the sample size; they differ where a sample is smaller or
  // larger than the data.
  unsigned int n;
  unsigned int s;
  std::vector<unsigned int> all, sample, bootCount, ibg, oob, oobSize, ibgSize;
  std::vector<char> bootFlag, oobFlag;
  std::vector<int> countOut;
  std::vector<double> weights;
  // Type 1 stands until setWeights is called. stackWeights then writes the type it finds, which is
  // 2 for the whole-number weights and 3 for the fractional ones in the tests below.
  unsigned int weightType = 1;
  unsigned int* sorted = nullptr;
  unsigned int density = 0;
  std::vector<std::vector<int>> given;
  std::vector<int*> givenViews;

  BootstrapBench(unsigned int cases, unsigned int size, int seed = -11) : n(cases), s(size) {
    all.resize(n + 1);
    std::iota(all.begin(), all.end(), 0u);
    sample.assign(s + 1, 0);
    // Counts start at 99 and flags at 7, so an entry that bootstrap leaves unwritten shows up in
    // the comparison instead of passing as a 0.
    bootCount.assign(n + 1, 99);
    ibg.assign(n + 1, 0);
    oob.assign(n + 1, 0);
    oobSize.assign(2, 0);
    ibgSize.assign(2, 0);
    bootFlag.assign(n + 1, 7);
    oobFlag.assign(n + 1, 7);
    countOut.assign(n + 1, 0);
    // The same seed gives the same draws, which is how a test replays the stream of one bench with
    // another.
    stackRandom(1, 1, 0, 0);
    bindRandomChainsAB();
    seedForestStreamsForGrowth(seed, 1, nullptr);
  }
  // The streams are shared by all benches, so the tests that need two let the first one end in an
  // inner block before they build the second. sorted stays null unless weights were set.
  ~BootstrapBench() {
    unstackRandom(1, 1, 0, 0);
    if (sorted != nullptr) free_uivector(sorted, 1, n);
  }
  // Takes the weights of cases 1 to n and puts a 0 in front, so that weights[i] belongs to case i.
  // It has to come before run, which passes on the type and the sorted index found here.
  void setWeights(std::vector<double> w) {
    weights = std::move(w);
    weights.insert(weights.begin(), 0.0);
    stackWeights(weights.data(), n, &weightType, &sorted, &density);
  }
  // Tree 1 needs row 1, so row 0 stays empty with a null view. The view points into given[1], so
  // the leading 0 is inserted first and the row must not change size afterwards.
  void setGiven(std::vector<int> counts) {
    given = {std::vector<int>(), std::move(counts)};
    given[1].insert(given[1].begin(), 0);
    givenViews = {nullptr, given[1].data()};
  }
  // An empty vector becomes a null pointer in the request, meaning no weights or no given matrix.
  // The kind of bootstrap comes from the option globals as they stand at this call.
  void run() {
    BootstrapRequest r{};
    r.tree = 1;
    r.allIndex = all.data();
    r.allSize = n;
    r.sampleSize = s;
    r.bootstrapIn = givenViews.empty() ? nullptr : givenViews.data();
    r.subjSize = n;
    r.subjWeight = weights.empty() ? nullptr : weights.data();
    r.subjWeightType = weightType;
    r.subjWeightSorted = sorted;
    r.subjWeightDensitySize = density;
    r.sample = sample.data();
    r.bootFlag = bootFlag.data();
    r.oobFlag = oobFlag.data();
    r.bootCount = bootCount.data();
    r.ibgIndex = ibg.data();
    r.oobIndex = oob.data();
    r.oobSize = oobSize.data();
    r.ibgSize = ibgSize.data();
    r.bootCountOut = countOut.data();
    ASSERT_TRUE(bootstrap(r));
  }
  std::vector<unsigned int> drawn() const { return {sample.begin() + 1, sample.end()}; }
  std::vector<unsigned int> sortedDraws() const {
    auto d = drawn();
    std::sort(d.begin(), d.end());
    return d;
  }
  // The membership vectors must agree with the sample whatever drew it.
  void expectConsistentMembership() const {
    // Rebuilds the membership from the sample alone. For five cases the sample {1, 1, 3, 3, 3, 5}
    // gives the counts 2, 0, 3, 0, 1, the in-bag list {1, 3, 5} and the out-of-bag list {2, 4}.
    std::vector<unsigned int> counts(n + 1, 0);
    for (unsigned int b = 1; b <= s; ++b) {
      // The range is asserted first because the draw then serves as an index into counts.
      ASSERT_GE(sample[b], 1u);
      ASSERT_LE(sample[b], n);
      counts[sample[b]] += 1;
    }
    std::vector<unsigned int> inBag, outOfBag;
    for (unsigned int i = 1; i <= n; ++i) {
      EXPECT_EQ(bootCount[i], counts[i]);
      EXPECT_EQ(bootFlag[i], counts[i] > 0 ? 1 : 0);
      EXPECT_EQ(oobFlag[i], counts[i] > 0 ? 0 : 1);
      (counts[i] > 0 ? inBag : outOfBag).push_back(i);
    }
    // The lists are compared in order, so they must be ascending, and a case drawn several times
    // is listed once.
    EXPECT_EQ(std::vector<unsigned int>(ibg.begin() + 1, ibg.begin() + 1 + ibgSize[1]), inBag);
    EXPECT_EQ(std::vector<unsigned int>(oob.begin() + 1, oob.begin() + 1 + oobSize[1]), outOfBag);
    EXPECT_EQ(ibgSize[1] + oobSize[1], n);
  }
};

// Saves both option words when it is built, so a test declares it before changing them. The
// destructor restores them even when an assertion ends the test early.
struct OptionGuard {
  std::uint32_t opt = TK_opt, optHigh = TK_optHigh;
  ~OptionGuard() {
    TK_opt = opt;
    TK_optHigh = optHigh;
  }
};

std::vector<unsigned int> identity(unsigned int n) {
  std::vector<unsigned int> v(n);
  std::iota(v.begin(), v.end(), 1u);
  return v;
}

TEST(Bootstrap, WithoutABootstrapBitEveryCaseIsInBagOnce) {
  OptionGuard guard;
  TK_opt = 0;
  TK_optHigh = OPTH_MEMB;
  BootstrapBench b(8, 8);
  b.run();
  EXPECT_EQ(b.drawn(), identity(8));
  EXPECT_EQ(b.oobSize[1], 0u);
  b.expectConsistentMembership();
  EXPECT_EQ(std::vector<int>(b.countOut.begin() + 1, b.countOut.end()), std::vector<int>(8, 1));
}

TEST(Bootstrap, UniformWithReplacementTakesCeilingOfAU) {
  OptionGuard guard;
  TK_opt = OPT_BOOT_RANDOM;
  TK_optHigh = 0;
  std::vector<unsigned int> expected;
  {
    // Draws one number per position from the seed that the tested bench uses later. With u = 0.234
    // the case is ceil(2.34) = 3.
    BootstrapBench reference(10, 10, -23);
    for (int k = 0; k < 10; ++k) {
      const float u = ran1A(1);
      expected.push_back(static_cast<unsigned int>(std::ceil(10.0 * static_cast<double>(u))));
    }
  }
  BootstrapBench b(10, 10, -23);
  b.run();
  EXPECT_EQ(b.drawn(), expected);
  b.expectConsistentMembership();
  // Without the membership bit the "bootstrapCount" row is left alone.
  EXPECT_EQ(std::count(b.countOut.begin(), b.countOut.end(), 0), 11);
}

TEST(Bootstrap, PositionsBeyondOneDrawsReachAreDrawnUniformly) {
  // One draw: ceil(m u), as ever, just below 2^23 positions, where the
  // largest draw still reaches position m.
  {
    std::vector<unsigned int> expected;
    {
      BootstrapBench reference(1, 1, -29);
      for (int k = 0; k < 1000; ++k)
        expected.push_back(static_cast<unsigned int>(std::ceil(8388607.0 * ran1A(1))));
    }
    BootstrapBench b(1, 1, -29);
    // 8388607 is 2^23 - 1. An extra draw for one position would shift the stream for those after
    // it, so the comparison also pins one draw per position.
    for (int k = 0; k < 1000; ++k) EXPECT_EQ(drawUniformPosition(8388607, 1), expected[k]);
  }
  // 3 x 2^23 positions: one draw of the upper half, a multiple of 2^-24,
  // times m is a multiple of 1.5, so the positions 2 mod 3 above the middle
  // were never drawn, nor the last 2^-23 m of them.
  const unsigned int m = 3u << 23;
  BootstrapBench b(1, 1, -31);
  std::vector<double> upper(3, 0.0);
  unsigned int top = 0, draws = 300000;
  for (unsigned int k = 0; k < draws; ++k) {
    const unsigned int position = drawUniformPosition(m, 1);
    ASSERT_GE(position, 1u);
    ASSERT_LE(position, m);
    // The upper half has 3 * 2^22 positions, a multiple of 3, so each remainder should take a
    // third of half the draws, which is 1/6.
    if (position > m / 2) upper[position % 3] += 1.0;
    if (position > m - m / 64) ++top;
  }
  // With 300000 draws the standard error is about 0.0007 for a share of 1/6 and 0.0002 for 1/64,
  // so the tolerances leave room for chance but not for a remainder that is never drawn.
  for (int r = 0; r < 3; ++r) EXPECT_NEAR(upper[r] / draws, 1.0 / 6, 0.005) << r;
  EXPECT_NEAR(static_cast<double>(top) / draws, 1.0 / 64, 0.002);
}

TEST(Bootstrap, WithoutReplacementOfSizeNIsARandomPermutation) {
  OptionGuard guard;
  TK_opt = OPT_BOOT_RANDOM;
  TK_optHigh = OPTH_SWOR | OPTH_MEMB;
  BootstrapBench b(30, 30);
  b.run();
  EXPECT_EQ(b.sortedDraws(), identity(30));
  // An unshuffled list would also pass the sorted check; a random order equals the identity with a
  // chance of only 1 in 30!.
  EXPECT_NE(b.drawn(), identity(30));
  EXPECT_EQ(b.oobSize[1], 0u);
  b.expectConsistentMembership();
}

TEST(Bootstrap, WithoutReplacementBelowNDrawsDistinctCases) {
  OptionGuard guard;
  TK_opt = OPT_BOOT_RANDOM;
  TK_optHigh = OPTH_SWOR;
  BootstrapBench b(40, 25);
  b.run();
  auto d = b.sortedDraws();
  // std::unique sees only equal neighbours, so it needs the sorted draws; it returns the end when
  // nothing repeats. The 25 distinct cases leave 40 - 25 = 15 out of bag.
  EXPECT_EQ(std::unique(d.begin(), d.end()), d.end());
  EXPECT_EQ(b.oobSize[1], 15u);
  b.expectConsistentMembership();
}

TEST(Bootstrap, WithoutReplacementBeyondTheCasesStops) {
  OptionGuard guard;
  TK_opt = OPT_BOOT_RANDOM;
  TK_optHigh = OPTH_SWOR;
  // The five cases are used up when the sixth is wanted.
  BootstrapBench b(5, 6);
  ConsoleCapture console;
  EXPECT_THROW(b.run(), FatalError);
  EXPECT_NE(console.text().find("\nMELDRA:  No cases left to select for bootstrap SWOR of size:           6"),
            std::string::npos);
}

TEST(Bootstrap, GeneralWeightsNeverDrawAZeroWeightCase) {
  OptionGuard guard;
  TK_opt = OPT_BOOT_RANDOM;
  TK_optHigh = 0;
  // With 600 draws the expected counts are about 273 for case 5, 164 for case 3 and 27 for case 4,
  // far enough apart for strict comparisons.
  BootstrapBench b(6, 600);
  b.setWeights({0.5, 0.0, 1.5, 0.25, 2.5, 0.75});
  ASSERT_EQ(b.weightType, 3u);
  b.run();
  b.expectConsistentMembership();
  EXPECT_EQ(b.bootCount[2], 0u);
  // The heaviest case is drawn most often (2.5 of 5.5 of the weight).
  EXPECT_GT(b.bootCount[5], b.bootCount[3]);
  EXPECT_GT(b.bootCount[3], b.bootCount[4]);
}

TEST(Bootstrap, IntegerWeightsWithoutReplacementTakeEveryDrawableCaseOnce) {
  OptionGuard guard;
  TK_opt = OPT_BOOT_RANDOM;
  TK_optHigh = OPTH_SWOR;
  // Four cases have a weight above 0 and four draws are asked for, so each must appear once
  // whatever its weight; case 3 is the one left out of bag.
  BootstrapBench b(5, 4);
  b.setWeights({1, 3, 0, 2, 1});
  ASSERT_EQ(b.weightType, 2u);
  b.run();
  EXPECT_EQ(b.sortedDraws(), (std::vector<unsigned int>{1, 2, 4, 5}));
  b.expectConsistentMembership();
}

TEST(Bootstrap, AGivenMatrixListsEachCaseAsOftenAsItsCount) {
  OptionGuard guard;
  // Both bits are set, which shows that the given counts win over random drawing. They add up to
  // 6, the sample size.
  TK_opt = OPT_BOOT_GIVEN | OPT_BOOT_RANDOM;
  TK_optHigh = OPTH_MEMB;
  BootstrapBench b(5, 6);
  b.setGiven({2, 0, 3, 0, 1});
  b.run();
  EXPECT_EQ(b.drawn(), (std::vector<unsigned int>{1, 1, 3, 3, 3, 5}));
  b.expectConsistentMembership();
  EXPECT_EQ(std::vector<int>(b.countOut.begin() + 1, b.countOut.end()),
            (std::vector<int>{2, 0, 3, 0, 1}));
}

TEST(Bootstrap, AGivenMatrixThatOverflowsTheSampleStops) {
  OptionGuard guard;
  TK_opt = OPT_BOOT_GIVEN;
  TK_optHigh = 0;
  // The counts add up to the sample size only through a negative entry.
  BootstrapBench b(3, 3);
  // 4 - 1 + 0 equals the sample size of 3, so a check of the total alone would pass, yet listing
  // case 1 four times would run past the sample.
  b.setGiven({4, -1, 0});
  ConsoleCapture console;
  EXPECT_THROW(b.run(), FatalError);
  EXPECT_NE(console.text().find("Bootstrap size implied by samp matrix inconsistent"),
            std::string::npos);
}

}  // namespace
