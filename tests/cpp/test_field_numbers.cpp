// Numbers in observation text are read as strtod reads them: the same value
// bit for bit and the same end, on the service's fixed hexadecimal fields
// and on every other text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "service/batch_client.h"
#include "service/field_numbers.h"
#include "support/double_bits.h"

namespace {

void expectAsStrtod(const char* text) {
  char* wantEnd = nullptr;
  char* gotEnd = nullptr;
  const double want = std::strtod(text, &wantEnd);
  const double got = readFieldNumber(text, &gotEnd);
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << text;
  } else {
    EXPECT_EQ(bitsOf(got), bitsOf(want)) << text;
  }
  EXPECT_EQ(gotEnd - text, wantEnd - text) << text;
}

TEST(FieldNumbers, ReadLikeStrtod) {
  const char* texts[] = {
      " 0x1.8000000000000p+0001,", "-0x1.fffffffffffffp+1023,", " 0x0.0000000000000p+0000,",
      "-0x0.0000000000000p+0000,", " 0x1.0000000000000p-1074,", " 0x1.0000000000001p-1060,",
      "0x1p-1075", "0x1.8p-1075", "0x1.4p-1075", "0x3p-1076", "0x1p+1024", "-0x1p+5000",
      "0x1p-99999", "0X1.8P3", "0x.8p1", "0x8.", "0x1.", "0x", "0x.", "0xp1", "0x1p", "0x1p+",
      "0x1p-x", "0x1pA", "+0x10", "0x123456789abcdef", "0x1fffffffffffff", "0x20000000000001",
      "0x0000000000000000001.8p0", "0x1.000000000000080p0", "0x1.0000000000000801p0",
      "1.5", "  -2e3,", "NA", "Inf", "-Inf", "nan", "\t0x1p1", "1,,3", "", ",", " ",
      "0x1p1000000000000000000", "0x1.8p-1074", "0x1.fffffffffffffp-1023",
  };
  for (const char* text : texts) expectAsStrtod(text);
}

TEST(FieldNumbers, AFieldCutShortIsNotReadPastItsEnd) {
  // Each cut of a fixed field sits alone in an allocation of its exact
  // size, so that the sanitizer run sees any read beyond its end.
  const std::string whole = " 0x1.8000000000000p+0001";
  for (std::size_t length = 0; length <= whole.size(); ++length) {
    std::unique_ptr<char[]> text(new char[length + 1]);
    std::memcpy(text.get(), whole.data(), length);
    text[length] = '\0';
    expectAsStrtod(text.get());
  }
}

TEST(FieldNumbers, FixedFieldsComeBackBitForBit) {
  std::mt19937_64 bits(20261218);
  char field[kFieldWidth + 1];
  field[kFieldWidth] = '\0';
  for (int k = 0; k < 200000; ++k) {
    std::uint64_t b = bits();
    // Every fourth value is subnormal or zero.
    if (k % 4 == 0) b &= 0x800FFFFFFFFFFFFFull;
    double v;
    std::memcpy(&v, &b, sizeof v);
    if (!std::isfinite(v)) continue;
    writeValueField(v, field);
    char* end = nullptr;
    const double back = readFieldNumber(field, &end);
    ASSERT_EQ(bitsOf(back), b) << field;
    ASSERT_EQ(*end, ',') << field;
    if (k % 64 == 0) expectAsStrtod(field);
  }
}

}  // namespace
