#include "grow/open_members.h"

#include <cmath>

#include "grow/greedy_frontier.h"
#include "runtime/random_streams.h"

namespace {

void summarize(OpenBlock& block) {
  block.largest = -HUGE_VAL;
  block.unordered = false;
  for (unsigned int s = 0; s < block.count; ++s) {
    const double g = block.gain[s];
    if (std::isnan(g)) block.unordered = true;
    else if (g > block.largest) block.largest = g;
  }
}

void putMember(OpenBlock& block, unsigned int slot, GreedyObj* member) {
  block.member[slot] = member;
  block.gain[slot] = member->gain;
}

// Opens a slot at `slot` of a block that has room, moving those after it.
void openSlot(OpenBlock& block, unsigned int slot) {
  for (unsigned int s = block.count; s > slot; --s) {
    block.member[s] = block.member[s - 1];
    block.gain[s] = block.gain[s - 1];
  }
  ++block.count;
}

void closeSlot(OpenBlock& block, unsigned int slot) {
  for (unsigned int s = slot; s + 1 < block.count; ++s) {
    block.member[s] = block.member[s + 1];
    block.gain[s] = block.gain[s + 1];
  }
  --block.count;
}

// A new block right after list place `place` takes the upper half of the
// full block there.
void splitBlock(OpenMembers& open, unsigned int place) {
  constexpr unsigned int half = kOpenBlockCapacity / 2;
  open.blocks.emplace_back();
  const unsigned int id = static_cast<unsigned int>(open.blocks.size() - 1);
  OpenBlock& lower = open.blocks[open.order[place]];
  OpenBlock& upper = open.blocks[id];
  for (unsigned int s = half; s < lower.count; ++s) {
    upper.member[s - half] = lower.member[s];
    upper.gain[s - half] = lower.gain[s];
  }
  upper.count = lower.count - half;
  lower.count = half;
  summarize(lower);
  summarize(upper);
  open.order.insert(open.order.begin() + place + 1, id);
}

void append(OpenMembers& open, GreedyObj* member) {
  if (open.order.empty() || open.blocks[open.order.back()].count == kOpenBlockCapacity) {
    open.blocks.emplace_back();
    open.order.push_back(static_cast<unsigned int>(open.blocks.size() - 1));
  }
  OpenBlock& last = open.blocks[open.order.back()];
  putMember(last, last.count++, member);
  summarize(last);
}

}  // namespace

OpenMembers makeOpenMembers(unsigned int capacity) {
  OpenMembers open;
  // Blocks are made by splits of full ones and are at least half full
  // when made: room for a tree of `capacity` members, so that growth
  // seldom allocates (the pages of blocks never made are never touched).
  const unsigned int blocks = 2 + capacity / (kOpenBlockCapacity / 2);
  open.blocks.reserve(blocks);
  open.order.reserve(blocks);
  return open;
}

OpenPosition chooseBest(unsigned int tree, const OpenMembers& open) {
  OpenPosition best;
  double bestGain = 0.0;
  for (unsigned int p = 0; p < open.order.size(); ++p) {
    const OpenBlock& block = open.blocks[open.order[p]];
    // Every gain of this block is below the best: the walk would pass
    // each by.  A NaN compares with nothing, so its block, or a NaN best,
    // is walked.
    if (best.found && !block.unordered && !std::isnan(bestGain) && block.largest < bestGain)
      continue;
    for (unsigned int s = 0; s < block.count; ++s) {
      const double g = block.gain[s];
      if (!best.found || g > bestGain) {
        best = OpenPosition{p, s, true};
        bestGain = g;
      } else if (!(g < bestGain)) {
        if (ran1B(tree) <= 0.5) {
          best = OpenPosition{p, s, true};
          bestGain = g;
        }
      }
    }
  }
  return best;
}

GreedyObj* openMember(const OpenMembers& open, OpenPosition at) {
  return open.blocks[open.order[at.place]].member[at.slot];
}

void replaceOpen(OpenMembers& open, OpenPosition at, GreedyObj* const* fresh, unsigned int n) {
  GreedyObj* keep[2];
  unsigned int kept = 0;
  for (unsigned int i = 0; i < n && kept < 2; ++i) {
    if (!fresh[i]->closed) keep[kept++] = fresh[i];
  }
  if (!at.found) {
    for (unsigned int i = 0; i < kept; ++i) append(open, keep[i]);
    return;
  }
  unsigned int place = at.place;
  unsigned int slot = at.slot;
  if (kept == 0) {
    closeSlot(open.blocks[open.order[place]], slot);
    summarize(open.blocks[open.order[place]]);
    return;
  }
  for (unsigned int i = 1; i < kept; ++i) {
    if (open.blocks[open.order[place]].count == kOpenBlockCapacity) {
      splitBlock(open, place);
      if (slot >= kOpenBlockCapacity / 2) {
        place += 1;
        slot -= kOpenBlockCapacity / 2;
      }
    }
    openSlot(open.blocks[open.order[place]], slot + 1);
  }
  OpenBlock& block = open.blocks[open.order[place]];
  for (unsigned int i = 0; i < kept; ++i) putMember(block, slot + i, keep[i]);
  summarize(block);
}
