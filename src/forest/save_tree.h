// Saving a grown tree into its topology work vectors: one record per node
// in pre-order, and with the membership records (TK_optHigh 0x40000) each
// leaf's in-bag and out-of-bag cases.
#pragma once

#include <cstdint>

struct NodeDerived;

// The caller sets the four positions to 0 before the call on the root; on
// return they hold the tree's record count, its leaf count and the numbers
// of in-bag and out-of-bag idents written.  Changes nothing in the tree but
// the nodes' recordIndex and prnodeID.
void saveTree(unsigned int tree, NodeDerived* node, std::uint64_t& recordPosition,
              std::uint64_t& leafPosition, std::uint64_t& rmbrPosition,
              std::uint64_t& ombrPosition);

// What a grown tree does when the forest is to be returned (TK_opt 0x20):
// its work vectors are made and the tree saved into them.
void saveTreeToForest(unsigned int tree, NodeDerived* root);
