// Case lists of the nodes of one tree, carved from a few large blocks
// instead of one allocation per list.  A node whose list comes from the
// pool keeps that list's capacity at 0: the list is not the node's own, and
// it goes when the pool is released, after the tree.
#pragma once

struct CaseListPool {
  static constexpr unsigned int kMaxBlocks = 40;
  unsigned int blockCount;
  unsigned int used;                  // entries taken from the last block
  unsigned int* block[kMaxBlocks];    // 1..blockSize[b] each
  unsigned int blockSize[kMaxBlocks];
};

// An empty pool whose first block will hold `hint` entries (at least a
// small minimum); later blocks double.
void initCaseListPool(CaseListPool* pool, unsigned int hint);
void deinitCaseListPool(CaseListPool* pool);

// A 1-based list of `count` entries (count >= 1), with two spare slots of
// its own ahead of entry 1.
unsigned int* carveCaseList(CaseListPool* pool, unsigned int count);

// Two lists carved as one: every entry of from[1..n] goes to the left list
// when toLeft(entry) holds, else to the right one, each keeping the order of
// `from`.  Both lists have their two spare slots.  n >= 1; either list may
// come out empty (then its pointer is still valid and its size 0).
struct CaseListPair {
  unsigned int* left;
  unsigned int* right;
  unsigned int leftSize;
  unsigned int rightSize;
};

// The region behind a pair: entries 1..n + 2 of a carved list.  The left
// list fills it from the front, the right one from the back, so that one
// pass places every entry without knowing the counts; the right list is
// turned around afterwards.
template <class ToLeft>
CaseListPair splitCaseList(CaseListPool* pool, const unsigned int* from, unsigned int n,
                           ToLeft toLeft) {
  unsigned int* region = carveCaseList(pool, n + 2);
  unsigned int l = 0;
  unsigned int r = 0;
  // Entry i has at most i - 1 predecessors on either side, so the two
  // tentative writes never land on a placed entry of the other list.
  for (unsigned int i = 1; i <= n; ++i) {
    const unsigned int entry = from[i];
    const unsigned int goesLeft = toLeft(entry) ? 1u : 0u;
    region[l + 1] = entry;
    region[n + 2 - r] = entry;
    l += goesLeft;
    r += 1u - goesLeft;
  }
  // The right list sits in region[l + 3 .. n + 2] in reverse order.
  unsigned int* low = region + l + 3;
  unsigned int* high = region + n + 2;
  while (low < high) {
    const unsigned int t = *low;
    *low++ = *high;
    *high-- = t;
  }
  return CaseListPair{region, region + l + 2, l, r};
}
