// The CART split of a node: the covariate of the augmented design and the
// split point that maximise the between-daughter sum of squares of the
// response over the node's in-bag cases, and the two candidate daughters
// with their mean fits.
#pragma once

#include "runtime/host.h"
#include "split/cart_tree_work.h"

struct NodeDerived;
struct GreedyObj;
struct SplitInfoDerived;
struct SplitVectorWork;

// Pre-split test: false when the node has fewer than 2 * nodeSize in-bag
// entries; otherwise writes the node's mean and variance over the in-bag
// list and returns whether the variance exceeds 1e-9.
bool getPreSplitResult(unsigned int treeID, NodeDerived* node, unsigned int nodeSize,
                       const double* y);

// Searches the member's node; the split is written into the member's
// cartSplit, whose indicator is passed and already cleared for the node's
// cases.  On success builds the two daughters into cartLeft/cartRight,
// marks the in-bag cases 1 (left) or 2 (right), sets *thresholdOut to NA and
// *leftCountOut to the left in-bag count, and returns true.  A missing
// covariate value goes right.
bool virtuallySplitNodeGreedyCart(unsigned int treeID, GreedyObj* member, char* indicator,
                                  double* thresholdOut, unsigned int* leftCountOut);

// Whether a case with covariate value x goes to the left daughter of a CART
// split: by its level for a level set, otherwise when x <= the split point.
// A missing value fails the comparison and goes right.  For finite values
// the comparison is the split's score x - point <= 0; it also sends an
// infinite value equal to the point left, with the entries the sweep
// counted left, where the score (NaN) would send it right.  Every case of
// a node, in bag or not, goes by this one rule.
bool cartGoesLeft(const SplitInfoDerived* info, double x);

// Updates the running best of info when statistic beats bestStatistic by
// more than 1e-9 (or none is held yet); true when updated.  bestIndex names
// the winning split of splitVector: a vector of doubles (points) for a
// numeric covariate, of wordCount words per split for a factor.
bool updateMaximumSplitCart(unsigned int treeID, NodeDerived* node, double statistic,
                            unsigned int covariate, unsigned int bestIndex, char factorFlag,
                            unsigned int wordCount, const void* splitVector,
                            SplitInfoDerived* info);

// True when a split's statistic beats the best held so far (NA: none) by
// more than 1e-9, so that of splits tying within that the first stays best.
inline bool improvesBestSplit(double statistic, double best) {
  return !isNA(statistic) && (isNA(best) || statistic - best > 1e-9);
}

// Statistic leftSum^2 / L + rightSum^2 / (n - L), NA unless 0 < L < n.
double cartSplitStatistic(double leftSum, unsigned int leftCount, double rightSum,
                          unsigned int n);
