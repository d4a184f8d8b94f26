// Rebuilding a saved tree from the forest arrays: the tree's records are
// consumed in pre-order, every node gets its split or its leaf fit back,
// and the leaves are linked into the tree's leaf list with fresh terminal
// records viewing their saved memberships.
#pragma once

struct NodeDerived;

// Rebuilds the subtree whose record is next for `tree`; `positions`
// (VK_offsetTree) holds each tree's next global record index and is
// advanced by one per record consumed.  Called on the root, which already
// has its prediction vector and augmentation object.
void restoreTreeLOT(unsigned int tree, NodeDerived* node, unsigned int* positions);
