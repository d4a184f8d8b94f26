// Best-first growth of one tree: the frontier member whose split removes
// the most risk is split next, until the leaf budget is reached, no leaf
// can be split, or the out-of-bag risk has stopped improving.
#pragma once

struct NodeDerived;
struct GreedyObj;

// Grows tree t from its prepared root (case lists, prediction vector with
// NA at the out-of-bag cases, identifiers).  True when a split was made.
bool growTreeLOT(unsigned int tree, NodeDerived* root);

// Carries out the split chosen in member: links the daughters, gives them
// their identifiers and cases, routes the out-of-bag cases and updates the
// tree's case-to-node vector.  leafCount is the tree's leaf count.
bool forkAndUpdate(unsigned int tree, GreedyObj* member, unsigned int* leafCount,
                   NodeDerived** nodeMembership);

// The split-order counter of the tree being worked on this thread: reset
// when a tree's work starts, raised by every split carried out.
void resetSplitOrder();
unsigned int nextSplitOrder();
