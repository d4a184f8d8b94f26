// The best split of one open leaf of the frontier: the pre-split test, a
// lasso candidate for a node with a lasso fit, a CART candidate, the root's
// risk bookkeeping, and the choice of the split to carry out (splitKind 1
// lasso, 3 CART) with its gain.  Nothing is split here.
#pragma once

struct GreedyObj;
struct LatOptTreeObj;

// True when the member now holds at least one candidate split; false when
// its node cannot be split.
bool getBestSplit(unsigned int treeID, LatOptTreeObj* lot, GreedyObj* member);

// The lasso candidate of the member's node (its cut on the node's fitted
// values, with typed daughters).  Not built yet: always reports no lasso
// candidate.
bool virtuallySplitNodeGreedyLasso(unsigned int treeID, GreedyObj* member, char* indicator,
                                   double* thresholdOut, unsigned int* leftCountOut);
