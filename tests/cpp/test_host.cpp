/*
 * Pins down which NaN bit patterns count as NA and how console messages are cut or end a run. NA
 * is recognised by its low 32-bit word, 1954 or 0x7A2, so the tests build and compare raw bits; ==
 * is false for any NaN.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "runtime/host.h"
#include "support/console_capture.h"

namespace {
// Copying the bytes gives the exact pattern without a value conversion.
std::uint64_t bitsOf(double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}
}  // namespace

TEST(MissingValue, IsRsNaBitForBit) {
  EXPECT_EQ(bitsOf(naReal()), 0x7FF00000000007A2ULL);
  EXPECT_TRUE(std::isnan(naReal()));
  EXPECT_TRUE(isNA(naReal()));
}

TEST(MissingValue, OtherNaNsAreNotNA) {
  EXPECT_FALSE(isNA(std::numeric_limits<double>::quiet_NaN()));
  // Both terms are NaNs produced by arithmetic, and their sum does not carry the 1954 mark.
  EXPECT_FALSE(isNA(0.0 / 0.0 + 0.0 * std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(isNA(std::nan("")));
  EXPECT_FALSE(isNA(1.0));
  EXPECT_FALSE(isNA(std::numeric_limits<double>::infinity()));
  // A NaN with a different payload in the high word but 1954 in the low
  // word is still NA, as R sees it.
  std::uint64_t bits = 0x7FF80000000007A2ULL;
  double signalling;
  std::memcpy(&signalling, &bits, sizeof bits);
  EXPECT_TRUE(isNA(signalling));
}

TEST(Console, PrintRCutsAt1022Characters) {
  ConsoleCapture console;
  std::string longText(2000, 'x');
  printR("%s", longText.c_str());
  EXPECT_EQ(console.text().size(), 1022u);
}

TEST(Console, Exit2RPrintsTheExitLineAndThrows) {
  ConsoleCapture console;
  EXPECT_THROW(exit2R(), FatalError);
  EXPECT_EQ(console.text(), "\nMELDRA:  The application will now exit.\n");
}
