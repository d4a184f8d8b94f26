// Release of a whole tree.
#pragma once

struct NodeDerived;

// Releases the subtree under node post-order (left, right, then the node,
// each through freeNode).  A null node is ignored; a node with a single
// daughter has that daughter left alone (it does not occur in a
// well-formed tree).
void freeTree(unsigned int treeID, NodeDerived* node);
