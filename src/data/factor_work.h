// The per-tree factor work object: one per level count v in use.  It counts
// the two-way partitions of v levels by the size of their smaller side and,
// when booked, enumerates them as relative codes (bit i - 1 for position i
// among the levels present at a node).
#pragma once

struct Factor {
  unsigned int levelCount;  // v
  unsigned int halfCount;   // floor(v / 2): the largest left set enumerated
  // The last entry of sizeCounts: 2^(v - 1) - 1 partitions in all.
  void* totalCount;
  // 1..halfCount + 1: entry k the partitions whose smaller side has k
  // levels (halved for k = v / 2, v even), the last entry the total.
  // unsigned int for v <= 32, double above; none for v <= 1.
  void* sizeCounts;
  // 1..halfCount when booked: codes[k][1..sizeCounts[k]], the relative codes
  // of the sets of k positions in lexicographic order; null otherwise.
  unsigned int** codes;
  unsigned int wordCount;   // ceiling(v / 32): words of a level set
};

// v <= 1 sets the sizes only.  A booked factor (book nonzero, 2 <= v <= 32)
// is enumerated at once; v > 32 is never booked.
Factor* makeFactor(unsigned int levelCount, char book);
void freeFactor(Factor* factor);

// Enumerates the codes; false when they are there already.  Aborts for
// v < 2 or v > 32.
bool bookFactor(Factor* factor);
// Releases the codes; false when there were none.
bool unbookFactor(Factor* factor);

// Partitions with a smaller side of k levels (k = 1..halfCount), and all of
// them, whichever width the counts are held in.
double factorSizeCount(const Factor* factor, unsigned int k);
double factorTotalCount(const Factor* factor);

// C(n, k) with k replaced by min(k, n - k).  Exact mode writes *exactOut
// (aborting on a 32-bit overflow), floating mode *floatingOut.
void nChooseK(unsigned int n, unsigned int k, bool exact, unsigned int* exactOut,
              double* floatingOut);
