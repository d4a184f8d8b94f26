// Level sets of factor splits: a bit set over the levels 1..r of a factor
// in words of 32 bits.  Level l is bit (l - 1) mod 32 of word
// ceiling(l / 32); a set bit sends the level to the left daughter.
#pragma once

#include "tree/split_info.h"

// Words of a level set over r levels.
constexpr unsigned int levelWordCount(unsigned int levels) { return (levels + 31) / 32; }

// Clears words[1..wordCount].
void clearLevelSet(unsigned int* words, unsigned int wordCount);
// Adds level (1..32 * wordCount) to the set.
void setLevelBit(unsigned int* words, unsigned int level);

// 1 (left) when the level is in words[1..wordCount], else 2 (right).  A
// value that is not a level code of the set's width (missing, not whole,
// below 1 or beyond the last word) is in no set and goes right.
char splitOnFactor(double level, const unsigned int* words, unsigned int wordCount);

// Whether a case with this covariate value goes left at the factor split
// held in info (mwcpCount > 0).
inline bool factorGoesLeft(const SplitInfoMax* info, double level) {
  return splitOnFactor(level, info->mwcp, info->mwcpCount) == 1;
}
