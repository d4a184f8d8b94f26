// Factor splits of the CART search: the candidate level sets of a factor
// covariate at a node (all two-way partitions of its present levels when
// there are few, random ones otherwise) and their sweep.  `levels` is
// always the node's m present levels in ascending order (1..m), as Phase 1
// of the split vectors lists them; `r` is the covariate's full level count,
// which sets the width of the level-set words.
#pragma once

struct NodeDerived;
struct SplitInfoDerived;
struct SplitVectorWork;

// A uniformly random set of k of the m present levels, as level-set words
// (words[1..ceiling(r / 32)], cleared first).  pool[1..m] is work space.
void createRandomBinaryPair(unsigned int tree, unsigned int m, unsigned int r, unsigned int k,
                            const double* levels, unsigned int* words, unsigned int* pool);
// A random set of the m present levels: its size is drawn in proportion to
// the number of partitions of that size, then the set by
// createRandomBinaryPair.  Needs the tree's factor work object for m.
void getRandomPair(unsigned int tree, unsigned int m, unsigned int r, const double* levels,
                   unsigned int* words, unsigned int* pool);
// The level-set words of a relative code (bit i - 1 for position i).
void convertRelToAbsBinaryPair(unsigned int tree, unsigned int m, unsigned int r,
                               unsigned int code, const double* levels, unsigned int* words);

// Phase 2 for a factor covariate: the candidate level sets of a node with n
// in-bag entries, one block of *wordCountOut words each, then a zero
// sentinel block.  Returns the number of blocks (candidates + 1); release
// with unstackFactorSplitVector.
unsigned int stackFactorSplitVector(unsigned int tree, unsigned int n, unsigned int m,
                                    unsigned int r, const double* levels,
                                    unsigned int* wordCountOut, unsigned int** wordsOut);
void unstackFactorSplitVector(unsigned int size, unsigned int wordCount, unsigned int* words);

// The CART search of one factor covariate whose Phase 1 (work, m >= 2
// present levels) is done: builds its level sets, sweeps them over the
// node's n in-bag entries whose responses add up to total, and offers the
// best to info.  True when the covariate reached the sweep.
bool searchFactorCovariate(unsigned int tree, NodeDerived* node, unsigned int covariate,
                           const SplitVectorWork* work, unsigned int m, double total,
                           SplitInfoDerived* info);

// Full level count of a factor covariate (a covariate whose type letter is
// C); aborts when the data layer knows no factor at that position.
unsigned int factorLevelCount(unsigned int covariate);
