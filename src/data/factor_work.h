// The per-tree factor work object: one per level count in use, counting
// and enumerating the level sets of a factor of that many levels.  Only
// the sizes are set up here; the counts and codes belong to the factor
// split search.
#pragma once

struct Factor {
  unsigned int levelCount;
  unsigned int halfCount;
  void* totalCount;
  void* sizeCounts;
  unsigned int** codes;
  unsigned int wordCount;
};

Factor* makeFactor(unsigned int levelCount, char book);
void freeFactor(Factor* factor);
