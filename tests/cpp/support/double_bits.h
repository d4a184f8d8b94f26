// The bits of a double, for tests that ask for the very same value.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

inline std::uint64_t bitsOf(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// The same bits, or NaN for NaN (whose payloads arithmetic may choose).
inline ::testing::AssertionResult sameDouble(double got, double want) {
  if (std::isnan(want) ? std::isnan(got) : bitsOf(got) == bitsOf(want))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << got << " where " << want << " was wanted";
}
