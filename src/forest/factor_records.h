// Factor splits in the forest arrays.  A factor split's score cannot hold
// its level set, so its record holds the set itself, in the arrays the
// restore already reads:
//
//   yBar         the node's in-bag mean (not NA), as for a CART split
//   yStar        the split covariate v (not NA, unlike a CART split)
//   betaZ        word 1 of the level set
//   betaP[1..p]  words 2, 3, ... of the level set, then 0
//
// Each word (0 .. 2^32 - 1) is exact as a double.  Both yBar and yStar set
// marks the third kind of internal record; a reader that knows only CART
// and lasso records refuses it instead of routing cases by a lost set.  A
// set of w words needs w <= p + 1, which a grow run that saves its forest
// checks before any tree is grown.
#pragma once

#include <cstdint>

struct SplitInfoDerived;

// Writes record b of the tree's work vectors for the factor split.
void writeFactorSplitRecord(unsigned int tree, std::uint64_t b, const SplitInfoDerived* split);

// Whether record a (global index) of the saved arrays is a factor split.
bool isFactorSplitRecord(std::uint64_t a);
// Gives the restored split of record a its covariate and level set, and a
// score with an NA intercept and 1 at the covariate (as grown).
void restoreFactorSplit(SplitInfoDerived* split, std::uint64_t a);

// Checks every factor split record of the saved arrays (restoring runs).
void verifyFactorSplitRecords();
// Refuses, before growth, a forest to be saved whose factor level sets
// would not fit its records.
void checkFactorSplitsFit();
