#include "service/field_numbers.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Digit values by byte, -1 for bytes that are no hex digit: a table lookup
// instead of three range tests per character, which mispredicted.
struct HexDigits {
  signed char value[256];
  constexpr HexDigits() : value() {
    for (int c = 0; c < 256; ++c) value[c] = -1;
    for (int d = 0; d < 10; ++d) value['0' + d] = static_cast<signed char>(d);
    for (int d = 0; d < 6; ++d) {
      value['a' + d] = static_cast<signed char>(10 + d);
      value['A' + d] = static_cast<signed char>(10 + d);
    }
  }
};
constexpr HexDigits kHexDigits;

int hexDigit(char c) { return kHexDigits.value[static_cast<unsigned char>(c)]; }

bool decimalDigit(char c) { return c >= '0' && c <= '9'; }

// The clients' own field, " 0x1.hhhhhhhhhhhhhp+dddd" ('-' for a negative
// value, 0x0 for zero and subnormals): every character sits at a known
// place, so the digits are read without a loop that looks for their end.
// The places are tested in order and the first that fails ends the test, so
// that a text ending early (its terminating zero fails every test) is never
// read past its end.
bool readFixedHexField(const char* s, double* value, const char** end) {
  if ((s[0] != ' ' && s[0] != '-') || s[1] != '0' || s[2] != 'x' ||
      (s[3] != '0' && s[3] != '1') || s[4] != '.')
    return false;
  // Each digit goes to its own place, so the thirteen lookups do not wait
  // on one another.
  std::uint64_t fraction = 0;
  for (int d = 0; d < 13; ++d) {
    const int v = hexDigit(s[5 + d]);
    if (v < 0) return false;
    fraction |= static_cast<std::uint64_t>(v) << (4 * (12 - d));
  }
  if (s[18] != 'p' || (s[19] != '+' && s[19] != '-') || !decimalDigit(s[20]) ||
      !decimalDigit(s[21]) || !decimalDigit(s[22]) || !decimalDigit(s[23]) ||
      decimalDigit(s[24]))
    return false;
  const int power = (s[20] - '0') * 1000 + (s[21] - '0') * 100 + (s[22] - '0') * 10 + (s[23] - '0');
  const int exponent = s[19] == '-' ? -power : power;
  const std::uint64_t sign = s[0] == '-' ? std::uint64_t{1} << 63 : 0;
  if (s[3] == '1' && exponent >= -1022 && exponent <= 1023) {
    // A normal number: the text holds its bits.
    const std::uint64_t bits =
        sign | (static_cast<std::uint64_t>(exponent + 1023) << 52) | fraction;
    std::memcpy(value, &bits, sizeof bits);
  } else {
    const std::uint64_t mantissa = (static_cast<std::uint64_t>(s[3] - '0') << 52) | fraction;
    const double magnitude = std::ldexp(static_cast<double>(mantissa), exponent - 52);
    *value = sign != 0 ? -magnitude : magnitude;
  }
  *end = s + 24;
  return true;
}

// Reads [spaces][sign]0x<hex>[.<hex>][p[sign]<decimal>].  False for any
// text it is not sure to read exactly as strtod would; strtod then reads it.
bool readHexNumber(const char* text, double* value, const char** end) {
  const char* s = text;
  while (*s == ' ') ++s;
  const bool negative = *s == '-';
  if (*s == '-' || *s == '+') ++s;
  if (s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return false;
  s += 2;
  std::uint64_t mantissa = 0;
  int significant = 0;  // hex digits in mantissa after its leading zeros
  int digits = 0;
  long exponent = 0;
  bool point = false;
  for (;; ++s) {
    if (*s == '.' && !point) {
      point = true;
      continue;
    }
    const int d = hexDigit(*s);
    if (d < 0) break;
    ++digits;
    if (point) exponent -= 4;
    if (mantissa == 0 && d == 0) continue;
    // 14 digits may pass 2^53; beyond that the rounding is strtod's job.
    if (++significant > 14) return false;
    mantissa = (mantissa << 4) | static_cast<std::uint64_t>(d);
  }
  if (digits == 0) return false;
  if (*s == 'p' || *s == 'P') {
    const char* e = s + 1;
    const bool down = *e == '-';
    if (*e == '-' || *e == '+') ++e;
    if (hexDigit(*e) < 0 || *e > '9') return false;
    long power = 0;
    for (; *e >= '0' && *e <= '9'; ++e) {
      if (power > 100000) return false;
      power = power * 10 + (*e - '0');
    }
    exponent += down ? -power : power;
    s = e;
  }
  if (mantissa >= (std::uint64_t{1} << 53) || exponent < -1200 || exponent > 1100) return false;
  // The mantissa is exact as a double, so ldexp rounds m * 2^e once, as
  // strtod does, subnormal results included.
  const double magnitude = std::ldexp(static_cast<double>(mantissa), static_cast<int>(exponent));
  *value = negative ? -magnitude : magnitude;
  *end = s;
  return true;
}

}  // namespace

double readFieldNumber(const char* text, char** end) {
  double value;
  const char* stop;
  if (readFixedHexField(text, &value, &stop) || readHexNumber(text, &value, &stop)) {
    *end = const_cast<char*>(stop);
    return value;
  }
  return std::strtod(text, end);
}
