/*
 * Checks factor splitting from the bottom up: counting and listing the ways to divide a factor's
 * levels, storing a set of levels as bits in 32-bit words, and building the candidate sets a split
 * search tries. A set and its complement are the same split, so only sets of up to half the levels
 * are counted. The candidate tests need random streams and a factor table for tree 1 in place
 * before stackFactorSplitVector runs, and hand its words back through unstackFactorSplitVector.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "data/factor_arrays.h"
#include "data/factor_work.h"
#include "frame/run_state.h"
#include "runtime/host.h"
#include "split/factor_split.h"
#include "support/console_capture.h"
#include "tree/factor_levels.h"
#include "tree_split_fixture.h"

namespace {

// Both the list of sizes and the codes within one size are 1-based. The count is held as a double,
// so it is cast before use.
std::vector<unsigned int> codesOf(const Factor* factor, unsigned int k) {
  const unsigned int count = static_cast<unsigned int>(factorSizeCount(factor, k));
  return std::vector<unsigned int>(factor->codes[k] + 1, factor->codes[k] + 1 + count);
}

// The levels of a one-word level set, ascending.
std::vector<unsigned int> levelsIn(const unsigned int* words, unsigned int wordCount) {
  // Asks splitOnFactor about each level the words can hold, 32 per word, so it reads sets of two
  // words as well. The words start at index 1.
  std::vector<unsigned int> levels;
  for (unsigned int l = 1; l <= 32 * wordCount; ++l)
    if (splitOnFactor(l, words, wordCount) == 1) levels.push_back(l);
  return levels;
}

// Tree 1's factor table, entries 1..maxLevel, as the per-tree set-up
// leaves it (empty here: the split search makes what it needs).
struct FactorTable {
  // Points the global factor list at its own members for as long as it lives. The destructor frees
  // the factors that the code under test put in the entries, then clears the globals so that no
  // pointer to this object remains.
  std::vector<Factor*> entries;
  Factor** trees[2] = {nullptr, nullptr};
  explicit FactorTable(unsigned int maxLevel) : entries(maxLevel + 1, nullptr) {
    trees[1] = entries.data();
    TK_factorList = trees;
    TK_maxFactorLevel = maxLevel;
  }
  ~FactorTable() {
    for (Factor* f : entries)
      if (f != nullptr) freeFactor(f);
    TK_factorList = nullptr;
    TK_maxFactorLevel = 0;
  }
};

}  // namespace

TEST(FactorWork, FourLevelsCountAndEnumerateEveryPartitionOnce) {
  Factor* factor = makeFactor(4, 1);
  EXPECT_EQ(factor->halfCount, 2u);
  EXPECT_EQ(factor->wordCount, 1u);
  EXPECT_EQ(factorSizeCount(factor, 1), 4.0);
  // There are C(4, 2) = 6 pairs, but each has another pair as its complement, so 3 remain. With
  // the 4 single levels that makes 7 = 2^3 - 1.
  EXPECT_EQ(factorSizeCount(factor, 2), 3.0);
  EXPECT_EQ(factorTotalCount(factor), 7.0);
  ASSERT_NE(factor->codes, nullptr);
  EXPECT_EQ(codesOf(factor, 1), (std::vector<unsigned int>{1, 2, 4, 8}));
  // As bits these are levels {1,2}, {1,3} and {1,4}: each holds level 1, so no complement is
  // listed.
  EXPECT_EQ(codesOf(factor, 2), (std::vector<unsigned int>{3, 5, 9}));
  EXPECT_FALSE(bookFactor(factor));  // already booked
  EXPECT_TRUE(unbookFactor(factor));
  EXPECT_FALSE(unbookFactor(factor));
  freeFactor(factor);
}

TEST(FactorWork, EnumeratedCodesAreDistinctPartitionsOfEveryEvenAndOddCount) {
  for (unsigned int v = 2; v <= 9; ++v) {
    Factor* factor = makeFactor(v, 1);
    std::set<unsigned int> partitions;
    const unsigned int all = (1u << v) - 1;
    for (unsigned int k = 1; k <= factor->halfCount; ++k)
      for (unsigned int code : codesOf(factor, k)) {
        EXPECT_EQ(static_cast<unsigned int>(__builtin_popcount(code)), k);
        // A partition and its complement are the same split.
        partitions.insert(std::min(code, all & ~code));
      }
    // Of the 2^v subsets, pairing complements leaves half, and dropping the empty one against the
    // full one takes off one more: 15 for v = 5.
    EXPECT_EQ(partitions.size(), (1u << (v - 1)) - 1) << "v = " << v;
    EXPECT_EQ(factorTotalCount(factor), static_cast<double>(partitions.size()));
    freeFactor(factor);
  }
  Factor* two = makeFactor(2, 1);
  EXPECT_EQ(codesOf(two, 1), (std::vector<unsigned int>{1}));
  freeFactor(two);
}

TEST(FactorWork, ThirtyThreeLevelsAreCountedInDoublesAndNeverBooked) {
  Factor* factor = makeFactor(33, 1);
  // A listed code is a single 32-bit word, so 33 levels get no list even though one was asked for.
  EXPECT_EQ(factor->codes, nullptr);
  EXPECT_EQ(factor->wordCount, 2u);
  EXPECT_EQ(factorTotalCount(factor), std::pow(2.0, 32) - 1);
  EXPECT_DOUBLE_EQ(factorSizeCount(factor, 16), 1166803110.0);  // C(33, 16)
  ConsoleCapture console;
  EXPECT_THROW(bookFactor(factor), FatalError);
  EXPECT_NE(console.text().find("\nMELDRA:  Requested         33, Minimum Allowed          2, "
                                "Maximum Allowed         32 "),
            std::string::npos);
  freeFactor(factor);
}

TEST(FactorWork, CountsInDoublesAreNChooseKsBitForBit) {
  // Taken as one running product, not each from scratch: the same values,
  // rounding included, for the even halved count and past double's range.
  for (unsigned int v : {33u, 34u, 257u, 1500u, 4001u}) {
    // The second argument 0 asks for no list of codes; only the counts matter here.
    Factor* factor = makeFactor(v, 0);
    for (unsigned int k = 1; k <= v / 2; ++k) {
      double expected = 0.0;
      nChooseK(v, k, false, nullptr, &expected);
      // For an even v the middle size pairs sets with complements of the same size, so its count
      // is halved.
      if (v % 2 == 0 && k == v / 2) expected /= 2.0;
      // Exact equality is intended. Where the count passes the range of double both sides must be
      // infinity, and a NaN on either side would fail.
      ASSERT_EQ(factorSizeCount(factor, k), expected) << v << " " << k;
    }
    freeFactor(factor);
  }
}

// The flag selects the result: true writes the unsigned integer, false the double, and the unused
// pointer may be null. C(34, 17) = 2333606220 is above the signed 32-bit limit but still fits
// unsigned, while C(40, 20) does not and must stop.
TEST(FactorWork, BinomialCoefficientsAreExactOrStopOnOverflow) {
  struct Case {
    unsigned int n, k, value;
  };
  for (const Case& c : std::vector<Case>{{4, 2, 6}, {32, 16, 601080390}, {33, 31, 528}, {5, 0, 1},
                                         {34, 17, 2333606220u}}) {
    unsigned int value = 0;
    nChooseK(c.n, c.k, true, &value, nullptr);
    EXPECT_EQ(value, c.value) << c.n << " choose " << c.k;
  }
  double floating = 0;
  nChooseK(40, 20, false, nullptr, &floating);
  EXPECT_NEAR(floating, 137846528820.0, 1e-3);
  ConsoleCapture console;
  unsigned int value = 0;
  EXPECT_THROW(nChooseK(40, 20, true, &value, nullptr), FatalError);
  EXPECT_NE(console.text().find("\nMELDRA:  Arithmetic Overflow Encountered in nChooseK(n, k). "),
            std::string::npos);
  EXPECT_NE(console.text().find("\nMELDRA:  Incoming parameters are (        40,         20). "),
            std::string::npos);
}

TEST(FactorLevels, LevelThirtyThreeOfFortyIsTheFirstBitOfTheSecondWord) {
  unsigned int words[3] = {0, 0, 0};
  ASSERT_EQ(levelWordCount(40), 2u);
  setLevelBit(words, 33);
  EXPECT_EQ(words[1], 0u);
  EXPECT_EQ(words[2], 1u);
  // splitOnFactor answers 1 for a level in the set and 2 for anything else.
  EXPECT_EQ(splitOnFactor(33, words, 2), 1);
  EXPECT_EQ(splitOnFactor(1, words, 2), 2);
  // Values that are no level of the set's width are in no set.
  const double NaN = std::numeric_limits<double>::quiet_NaN();
  // 33.5 would be found if it were truncated to 33, and 65 is the first code past two words.
  for (double value : {NaN, naReal(), 0.0, -1.0, 33.5, 65.0, 1e300})
    EXPECT_EQ(splitOnFactor(value, words, 2), 2) << value;
}

TEST(FactorSplit, ARelativeCodeBecomesTheLevelsAtItsPositions) {
  const double levels[4] = {0, 2, 5, 7};  // 1-based: the present levels
  // The word starts with all bits set, so the conversion must clear it before writing.
  unsigned int words[2] = {0, 0xFFFFFFFFu};
  // Code 5 is binary 101, positions 1 and 3 among the three present levels, which are levels 2 and
  // 7.
  convertRelToAbsBinaryPair(1, 3, 7, 5, levels, words);
  EXPECT_EQ(levelsIn(words, 1), (std::vector<unsigned int>{2, 7}));
}

TEST(FactorSplit, FewPartitionsAreAllEnumeratedAndManyAreDrawn) {
  TreeStreams streams;
  FactorTable table(8);
  const double levels[5] = {0, 1, 3, 4, 8};  // m = 4 of r = 8: 7 partitions
  VK_splitRule = 0;
  TK_nsplit = 0;
  struct Case {
    unsigned int n;
    bool enumerated;
    unsigned int candidates;
  };
  // Four present levels make 7 partitions. They are listed only when n exceeds that: 8 lists them,
  // 7 already draws 7 sets, and 3 draws 3.
  for (const Case& c : std::vector<Case>{{8, true, 7}, {7, false, 7}, {3, false, 3}}) {
    unsigned int w = 0;
    unsigned int* words = nullptr;
    const unsigned int size = stackFactorSplitVector(1, c.n, 4, 8, levels, &w, &words);
    ASSERT_EQ(w, 1u);
    // The size counts one extra block after the candidates, which is all zero and marks the end.
    ASSERT_EQ(size, c.candidates + 1) << "n = " << c.n;
    EXPECT_EQ(words[size], 0u);  // the sentinel block
    std::set<unsigned int> seen;
    for (unsigned int j = 1; j < size; ++j) {
      // Block j starts (j - 1) * w words in and is itself read from index 1; with w = 1 its word
      // is words[j].
      const std::vector<unsigned int> in = levelsIn(words + (j - 1), 1);
      // A set of at most half the present levels, all of them present.
      EXPECT_GE(in.size(), 1u);
      EXPECT_LE(in.size(), 2u);
      for (unsigned int l : in) EXPECT_TRUE(l == 1 || l == 3 || l == 4 || l == 8) << l;
      seen.insert(words[j]);
    }
    if (c.enumerated) {
      // The bits stand for real levels, not positions: 0x80 is level 8 and 0x81 is levels 1 and 8.
      EXPECT_EQ(seen, (std::set<unsigned int>{0x1, 0x4, 0x8, 0x80, 0x5, 0x9, 0x81}));
      EXPECT_NE(table.entries[4]->codes, nullptr);
    }
    unstackFactorSplitVector(size, w, words);
  }
  // The on-demand work object of four levels is in the tree's table.
  ASSERT_NE(table.entries[4], nullptr);
  EXPECT_EQ(table.entries[4]->levelCount, 4u);
}

TEST(FactorSplit, RandomSetsFollowTheTreesStreamAndSplitRuleFiveDrawsOne) {
  const double levels[7] = {0, 1, 2, 3, 4, 5, 6};
  // Streams and table are made anew in each draw, so the set can depend on nothing but the seed.
  auto draw = [&](int seed) {
    TreeStreams streams(seed);
    FactorTable table(6);
    TK_nsplit = 0;
    VK_splitRule = 5;
    unsigned int w = 0;
    unsigned int* words = nullptr;
    // Six levels have 31 partitions, so n = 50 would list them under rule 0; rule 5 gives one
    // drawn set plus the end block instead.
    const unsigned int size = stackFactorSplitVector(1, 50, 6, 6, levels, &w, &words);
    EXPECT_EQ(size, 2u);
    const unsigned int set = words[1];
    unstackFactorSplitVector(size, w, words);
    VK_splitRule = 0;
    return set;
  };
  EXPECT_EQ(draw(-3), draw(-3));
  std::set<unsigned int> sets;
  for (int seed = -1; seed >= -40; --seed) {
    const unsigned int set = draw(seed);
    EXPECT_GE(__builtin_popcount(set), 1);
    // At most half of the six levels, and the next check keeps bits above level 6 clear.
    EXPECT_LE(__builtin_popcount(set), 3);
    EXPECT_EQ(set & ~0x3Fu, 0u);
    sets.insert(set);
  }
  EXPECT_GT(sets.size(), 10u);
}

TEST(FactorSplit, ARandomPairNeedsTheTreesFactorOfItsSize) {
  TreeStreams streams;
  FactorTable table(6);
  const double levels[4] = {0, 1, 2, 3};
  unsigned int words[2] = {0, 0};
  unsigned int pool[4];
  ConsoleCapture console;
  // getRandomPair expects the factor for three levels to be in the table already. It does not make
  // one, unlike stackFactorSplitVector, so an empty table aborts.
  EXPECT_THROW(getRandomPair(1, 3, 6, levels, words, pool), FatalError);
  EXPECT_NE(console.text().find("\nMELDRA:  Factor not allocated for size:           3"),
            std::string::npos);
}

TEST(FactorSplit, MoreThanThirtyTwoPresentLevelsAreAlwaysDrawnOverTwoWords) {
  TreeStreams streams;
  FactorTable table(40);
  std::vector<double> levels(41, 0.0);
  for (unsigned int l = 1; l <= 40; ++l) levels[l] = l;
  VK_splitRule = 0;
  TK_nsplit = 0;
  unsigned int w = 0;
  unsigned int* words = nullptr;
  // Even with far fewer partitions wanted than there are, none is listed.
  const unsigned int size = stackFactorSplitVector(1, 12, 40, 40, levels.data(), &w, &words);
  ASSERT_EQ(w, 2u);
  // Twelve drawn sets and the end block, each two words wide.
  ASSERT_EQ(size, 13u);
  bool reachedSecondWord = false;
  for (unsigned int j = 1; j < size; ++j) {
    const unsigned int* set = words + (j - 1) * w;
    const std::vector<unsigned int> in = levelsIn(set, 2);
    EXPECT_GE(in.size(), 1u);
    EXPECT_LE(in.size(), 20u);
    // The second word has room for levels 33 to 64, but only its low eight bits belong to the 40
    // levels.
    EXPECT_EQ(set[2] & ~0xFFu, 0u);  // levels 33..40 only
    reachedSecondWord = reachedSecondWord || set[2] != 0;
  }
  // Sets drawn from the first word alone would pass the other checks, so one must reach past level
  // 32.
  EXPECT_TRUE(reachedSecondWord);
  EXPECT_EQ(table.entries[40]->codes, nullptr);
  unstackFactorSplitVector(size, w, words);
}
