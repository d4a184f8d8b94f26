// What every subsystem takes for granted of the compiler and the machine,
// checked once per build instead of assumed in each file.  The library's
// own sources live in one folder per subsystem (see Makevars).
#include <climits>
#include <cstdint>
#include <limits>

static_assert(__cplusplus >= 201703L, "talvoro needs a C++17 compiler");
static_assert(CHAR_BIT == 8, "talvoro needs 8-bit bytes");

// R's NA is recognised by the bit pattern of an IEEE-754 double, and the
// real-time service sends predictions as IEEE-754 single-precision bit
// patterns.
static_assert(std::numeric_limits<double>::is_iec559 && sizeof(double) == 8,
              "talvoro needs IEEE-754 double precision");
static_assert(std::numeric_limits<float>::is_iec559 && sizeof(float) == 4,
              "talvoro needs IEEE-754 single precision");
