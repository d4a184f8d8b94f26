/*
 * Checks an index sort, an in-place sort of doubles, a sort of unsigned integers and small power
 * and logarithm helpers against the standard library and hand-worked tables. The routines count
 * from 1, so the data get a padding slot 0 before a call, and index vectors hold positions that
 * start at 1. Where a routine is expected to fail, the console is captured first, because the
 * message is compared as well as the exception.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "runtime/host.h"
#include "runtime/sorting.h"
#include "support/console_capture.h"

namespace {

// 1-based copies: slot 0 is a dummy so that indices match the library's.
std::vector<double> oneBased(const std::vector<double>& v) {
  // The odd filler also serves as a guard: SortsInPlace compares whole padded vectors, so a sort
  // that wrote to slot 0 would fail there.
  std::vector<double> out(1, -12345.0);
  out.insert(out.end(), v.begin(), v.end());
  return out;
}

std::vector<unsigned int> indexOf(const std::vector<double>& v) {
  std::vector<double> values = oneBased(v);
  // Zero is no valid position, so an entry that indexx leaves unwritten shows up in the
  // comparison.
  std::vector<unsigned int> order(v.size() + 1, 0);
  indexx(static_cast<unsigned int>(v.size()), values.data(), order.data());
  const std::vector<double> before = oneBased(v);
  // Bitwise, so that not-a-number keys compare too.
  EXPECT_EQ(std::memcmp(values.data(), before.data(), before.size() * sizeof(double)), 0)
      << "indexx must not move the values";
  return std::vector<unsigned int>(order.begin() + 1, order.end());
}

// Shuffles 1..n and maps each x to x * 0.37 - 100. The map is strictly increasing, so the keys
// stay distinct; 1 becomes -99.63, and keys turn positive only from 271 on.
std::vector<double> randomDistinct(std::size_t n, unsigned int seed) {
  std::mt19937 gen(seed);
  std::vector<double> v(n);
  std::iota(v.begin(), v.end(), 1.0);
  std::shuffle(v.begin(), v.end(), gen);
  for (double& x : v) x = x * 0.37 - 100.0;
  return v;
}

// Sorts the positions 1..n by the value they point to, with ties in input order. For {3, 1, 2} the
// result is {2, 3, 1}: the smallest value is at position 2.
std::vector<unsigned int> stableReference(const std::vector<double>& v) {
  std::vector<unsigned int> order(v.size());
  std::iota(order.begin(), order.end(), 1u);
  std::stable_sort(order.begin(), order.end(),
                   [&](unsigned int a, unsigned int b) { return v[a - 1] < v[b - 1]; });
  return order;
}

std::string frameFor(const std::string& text) {
  return "\nMELDRA\nMELDRA:  *** ERROR *** \nMELDRA:  Numerical Recipes Run-Time Error:\nMELDRA:  " +
         text + "\nMELDRA:  Please Contact Technical Support.";
}

}  // namespace

TEST(Indexx, SmallCases) {
  struct Case {
    std::vector<double> values;
    std::vector<unsigned int> order;
  };
  // With these short inputs ties keep their input order: {1, 2, 1, 2, 1} lists the ones at 1, 3, 5
  // before the twos at 2, 4.
  const std::vector<Case> cases = {
      {{3, 1, 2}, {2, 3, 1}},
      {{1, 1, 1}, {1, 2, 3}},
      {{5}, {1}},
      {{2, 1}, {2, 1}},
      {{1, 2, 1, 2, 1}, {1, 3, 5, 2, 4}},
  };
  for (const Case& c : cases) EXPECT_EQ(indexOf(c.values), c.order);
}

// Eight equal keys need one partition step; the permutation that comes out
// is fixed by the order of the median-of-three swaps and the scans.
TEST(Indexx, EqualKeysBeyondInsertionLimitFollowThePublishedOrder) {
  EXPECT_EQ(indexOf(std::vector<double>(8, 4.0)),
            (std::vector<unsigned int>{1, 6, 7, 4, 5, 2, 3, 8}));
}

TEST(Indexx, AgreesWithStableSortOnDistinctValues) {
  // Distinct keys have a single correct order, so a stable reference is fair although indexx does
  // not keep ties in order from eight keys on. The size is also the seed, so a failure can be
  // repeated from n alone.
  for (std::size_t n : {8u, 9u, 15u, 64u, 1000u, 20000u}) {
    const std::vector<double> v = randomDistinct(n, static_cast<unsigned int>(n));
    EXPECT_EQ(indexOf(v), stableReference(v)) << "n = " << n;
  }
}

TEST(Indexx, SortedAndReversedInputs) {
  std::vector<double> up(200), down(200);
  std::iota(up.begin(), up.end(), 0.0);
  std::reverse_copy(up.begin(), up.end(), down.begin());
  EXPECT_EQ(indexOf(up), stableReference(up));
  EXPECT_EQ(indexOf(down), stableReference(down));
}

TEST(Indexx, ManyTiesGiveAnOrderingPermutation) {
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> pick(0, 4);
  std::vector<double> v(500);
  // Five possible values over 500 keys force long runs of ties. Their order within a run is left
  // open, so the test asks only for a permutation whose keys never decrease.
  for (double& x : v) x = pick(gen);
  const std::vector<unsigned int> order = indexOf(v);
  std::vector<unsigned int> sorted(order);
  std::sort(sorted.begin(), sorted.end());
  std::vector<unsigned int> identity(v.size());
  std::iota(identity.begin(), identity.end(), 1u);
  EXPECT_EQ(sorted, identity);
  for (std::size_t i = 1; i < order.size(); ++i) EXPECT_LE(v[order[i - 1] - 1], v[order[i] - 1]);
}

// Not-a-number keys compare false both ways; the scans must still stay
// inside the array (the sanitizer build checks that) and give a permutation.
TEST(Indexx, NotANumberKeysStayInBounds) {
  std::vector<double> v = randomDistinct(100, 3);
  // Indices 0, 7, ..., 98 give 15 such keys among 100.
  for (std::size_t i = 0; i < v.size(); i += 7) v[i] = std::nan("");
  std::vector<unsigned int> order = indexOf(v);
  // This sorts the returned positions, not the keys. A valid permutation becomes 1..100, while a
  // lost or doubled position breaks the sequence.
  std::sort(order.begin(), order.end());
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i + 1);
}

TEST(Qksort, SortsInPlace) {
  for (std::size_t n : {1u, 2u, 7u, 8u, 100u, 5000u}) {
    std::mt19937 gen(static_cast<unsigned int>(n));
    std::uniform_int_distribution<int> pick(-20, 20);  // many ties
    std::vector<double> raw(n);
    // There are only 41 possible values, from -10 to 10 in steps of 0.5, so the two longest inputs
    // must contain ties. Halves are exact in binary, which allows comparison with ==.
    for (double& x : raw) x = pick(gen) * 0.5;
    std::vector<double> values = oneBased(raw);
    qksort(values.data(), static_cast<unsigned int>(n));
    std::sort(raw.begin(), raw.end());
    EXPECT_EQ(values, oneBased(raw)) << "n = " << n;
  }
}

TEST(Qksort, OneElementIsUnchanged) {
  std::vector<double> values = {0.0, 42.5};
  qksort(values.data(), 1);
  EXPECT_EQ(values[1], 42.5);
}

TEST(SortFailures, ZeroLengthUsesTheIndexxTextForBothRoutines) {
  std::vector<double> values(3, 0.0);
  std::vector<unsigned int> order(3, 0);
  {
    ConsoleCapture console;
    EXPECT_THROW(qksort(values.data(), 0), FatalError);
    // A find result of 0 means that the output begins with this frame; more text may follow it.
    EXPECT_EQ(console.text().find(frameFor("\n n of zero (0) length in indexx().")), 0u)
        << console.text();
  }
  {
    ConsoleCapture console;
    EXPECT_THROW(indexx(0, values.data(), order.data()), FatalError);
    EXPECT_EQ(console.text().find(frameFor("\n n of zero (0) length in indexx().")), 0u)
        << console.text();
  }
}

TEST(Hpsortui, UnsignedOrder) {
  // Slot 0 is the padding and the three keys follow. Read as signed, 4294967295 would be -1 and
  // come first, so the test fails if the comparison is not unsigned.
  std::vector<unsigned int> values = {0, 4294967295u, 1, 2};
  hpsortui(values.data(), 3);
  EXPECT_EQ(values, (std::vector<unsigned int>{0, 1, 2, 4294967295u}));
}

TEST(Hpsortui, AgreesWithStdSort) {
  for (unsigned int n : {2u, 3u, 10u, 257u, 4096u}) {
    std::mt19937 gen(n);
    std::vector<unsigned int> raw(n);
    // Keys fall in 0..49 or 4000000000..4000000049, on both sides of the signed limit. The
    // language does not fix which gen() call runs first, but both sorts start from the same raw
    // vector.
    for (unsigned int& x : raw) x = gen() % 50u + (gen() & 1u ? 4000000000u : 0u);
    std::vector<unsigned int> values(1, 99u);
    values.insert(values.end(), raw.begin(), raw.end());
    hpsortui(values.data(), n);
    std::sort(raw.begin(), raw.end());
    EXPECT_EQ(std::vector<unsigned int>(values.begin() + 1, values.end()), raw) << n;
    EXPECT_EQ(values[0], 99u);
  }
}

TEST(Hpsortui, ShortVectorsAreLeftAlone) {
  std::vector<unsigned int> values = {7, 9};
  // Length zero is accepted here, whereas qksort and indexx treat it as a fatal error.
  hpsortui(values.data(), 0);
  hpsortui(values.data(), 1);
  EXPECT_EQ(values, (std::vector<unsigned int>{7, 9}));
}

TEST(IntegerHelpers, Table) {
  EXPECT_EQ(upower(2, 31), 2147483648u);
  EXPECT_EQ(upower(1, 1000), 1u);
  EXPECT_EQ(upower(0, 4000000000u), 0u);
  EXPECT_EQ(upower(0, 0), 1u);
  EXPECT_EQ(upower(7, 0), 1u);
  EXPECT_EQ(upower(3, 4), 81u);
  EXPECT_EQ(upower(10, 9), 1000000000u);
  unsigned int wrapped = 1;
  for (int i = 0; i < 21; ++i) wrapped *= 3u;
  // A result too large for 32 bits wraps instead of failing: 3^21 = 10460353203, less twice
  // 4294967296, is 1870418611.
  EXPECT_EQ(upower(3, 21), wrapped);
  EXPECT_EQ(upower(3, 21), static_cast<unsigned int>(10460353203ULL % 4294967296ULL));
  EXPECT_EQ(upower2(0), 1u);
  EXPECT_EQ(upower2(5), 32u);
  EXPECT_EQ(upower2(31), 2147483648u);
  // The logarithm is rounded down, so 8 and 9 both give 3. Zero gives 0 just as 1 does, and a
  // caller cannot tell the two apart by the result.
  EXPECT_EQ(ulog2(0), 0u);
  EXPECT_EQ(ulog2(1), 0u);
  EXPECT_EQ(ulog2(2), 1u);
  EXPECT_EQ(ulog2(8), 3u);
  EXPECT_EQ(ulog2(9), 3u);
  EXPECT_EQ(ulog2(4294967295u), 31u);
}

TEST(IntegerHelpers, ExponentsTooLargeFail) {
  {
    ConsoleCapture console;
    EXPECT_THROW(upower(2, 32), FatalError);
    EXPECT_NE(console.text().find(frameFor("Overflow in upower(), exponent too large.")),
              std::string::npos);
  }
  {
    ConsoleCapture console;
    EXPECT_THROW(upower2(32), FatalError);
    EXPECT_NE(console.text().find(frameFor("Overflow in upower2(), exponent too large.")),
              std::string::npos);
  }
}
