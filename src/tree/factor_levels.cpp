/*
 * Keeps a set of factor levels as bits in 32-bit words counted from 1, and sends a level left (1)
 * if its bit is set, otherwise right (2).
 */
#include "tree/factor_levels.h"

#include <cmath>

void clearLevelSet(unsigned int* words, unsigned int wordCount) {
  for (unsigned int w = 1; w <= wordCount; ++w) words[w] = 0u;
}

void setLevelBit(unsigned int* words, unsigned int level) {
  // Level 40 is bit 7 of word 2. The level must be at least 1, or the subtraction wraps.
  words[(level - 1) / 32 + 1] |= 1u << ((level - 1) % 32);
}

char splitOnFactor(double level, const unsigned int* words, unsigned int wordCount) {
  // Written so that a NaN fails the test.
  if (!(level >= 1.0 && level <= 32.0 * wordCount)) return 2;
  const double whole = std::floor(level);
  if (whole != level) return 2;
  const unsigned int l = static_cast<unsigned int>(whole);
  return (words[(l - 1) / 32 + 1] >> ((l - 1) % 32)) & 1u ? 1 : 2;
}
