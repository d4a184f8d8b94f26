// The open members of a tree's frontier (evaluated, holding a split) in
// list order, with their gains, and the choice of the next one to split.
//
// The members sit in blocks of a few dozen, each knowing its largest gain:
// the choice walks the list in order as before, but passes over a block
// whose every gain is below the best seen so far, where the walk would
// neither change its choice nor toss a coin.  A split replaces its member
// by its daughters within one block.  So choosing and replacing cost the
// number of blocks and one block's members, not the number of leaves: the
// walk over every member made a tree's growth quadratic in its leaves.
#pragma once

#include <vector>

struct GreedyObj;

constexpr unsigned int kOpenBlockCapacity = 64;

struct OpenBlock {
  unsigned int count = 0;
  double largest = 0.0;    // of the ordered gains
  bool unordered = false;  // some gain is NaN
  GreedyObj* member[kOpenBlockCapacity];
  double gain[kOpenBlockCapacity];
};

struct OpenMembers {
  std::vector<OpenBlock> blocks;  // in the order they were made
  std::vector<unsigned int> order;  // the blocks in list order
};

// Where a member sits: its block's place in list order, and its slot.
struct OpenPosition {
  unsigned int place = 0;
  unsigned int slot = 0;
  bool found = false;
};

// For up to `capacity` members at once.
OpenMembers makeOpenMembers(unsigned int capacity);

// The open member with the largest gain, walking in list order; equal (or
// incomparable) gains are settled by a coin of chain B, so the choice is
// reproducible per tree.  Not found when no member is open.
OpenPosition chooseBest(unsigned int tree, const OpenMembers& open);

GreedyObj* openMember(const OpenMembers& open, OpenPosition at);

// Replaces the member at `at` (not found: the list was empty, and the
// members are appended) by those of the n new members that are open,
// keeping list order.
void replaceOpen(OpenMembers& open, OpenPosition at, GreedyObj* const* fresh, unsigned int n);
