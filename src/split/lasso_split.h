// The lasso split of a node that carries a lasso fit: a cut on the node's
// own fitted values, stored as a hyperplane in the augmented design.
#pragma once

struct GreedyObj;

// On success the member's lassoLeft/lassoRight hold the two typed
// daughters, the in-bag cases are marked in indicator, *thresholdOut holds
// the cut point and *leftCountOut the left in-bag count.
bool virtuallySplitNodeGreedyLasso(unsigned int treeID, GreedyObj* member, char* indicator,
                                   double* thresholdOut, unsigned int* leftCountOut);

// The best cut of values[1..n]: the largest value of the left group that
// maximises the between-group sum of squares of the values.
double splitRuleGreedyOne(unsigned int treeID, unsigned int n, const double* values);
