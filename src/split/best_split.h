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
