// The steps of a served tree: what a walk reads of each node, and the walk
// of a tree made of CART splits and mean leaves only.
#pragma once

#include <cstddef>

#include "service/served_drop.h"

// What a walk reads of a node, in a quarter of a cache line.  A CART split
// and a mean leaf are walked from here alone; any other node sends the walk
// to its full record.  A CART split's score is x - c (intercept -c, one
// coefficient of 1) against a cut point of 0, and the rounded difference of
// two doubles is positive exactly when x > c (it is never rounded to zero,
// and infinities and NaN compare alike), so the step holds c and tests
// x > c: the same direction for every row, in half the memory.
struct ServedStep {
  double cut;            // c of a CART split; the value of a mean leaf
  unsigned int feature;  // the split covariate's column, or kNoSimpleStep
  unsigned int right;    // 0 for a leaf
};
constexpr unsigned int kNoSimpleStep = ~0u;
// The `feature` of a leaf whose prediction is its `value` (a mean leaf).
constexpr unsigned int kMeanLeafStep = ~0u - 1;
// The `feature` of a plain lasso split, kScoreStep + k with its intercept
// at the tree's coefficient k and its coefficients after it.
constexpr unsigned int kScoreStep = 0x80000000u;

// A batch of a few hundred rows visits most of each tree, and a forest is
// larger than the caches: the walks would wait on memory at almost every
// step of a tree's first rows.  Reading the tree's steps in order first
// lets the hardware stream them in.
inline void prefetchLines(const void* first, std::size_t bytes) {
#if defined(__GNUC__) || defined(__clang__)
  const char* at = static_cast<const char*>(first);
  const char* end = at + bytes;
  for (; at < end; at += 64) __builtin_prefetch(at);
#else
  (void)first;
  (void)bytes;
#endif
}

inline void prefetchSteps(const ServedStep* steps, unsigned int count) {
  prefetchLines(steps + 1, sizeof(ServedStep) * count);
}


// Rows walked down a tree side by side: each step of a walk waits on the
// node it loads, so several independent walks keep the core busy while one
// waits.  Each lane walks one row at a time, and a lane whose row reaches
// its leaf takes the next row at once, so every lane stays busy until the
// rows run out.
constexpr unsigned int kLanes = 8;

// Where the walks start: every row at the root, or the rows of a list each
// at its own node (walks some of whose steps were taken already).
struct WalkStarts {
  const unsigned int* row;   // 0..count - 1, or none: rows 1..m at the root
  const unsigned int* node;  // 0..count - 1
  unsigned int count;
};

struct WalkLanes {
  unsigned int at[kLanes];
  unsigned int row[kLanes];  // 1..m; 0 for an idle lane
  const double* values[kLanes];  // the lane's row
  unsigned int next;     // the start the next free lane takes, from 1
  unsigned int walking;  // lanes with a row
  WalkStarts starts;
};

// Lane l takes the next walk, or goes idle when none is left.
inline void takeNextRow(WalkLanes& lanes, unsigned int l, const ServedRows& rows) {
  const unsigned int last = lanes.starts.row != nullptr ? lanes.starts.count : rows.m;
  if (lanes.next <= last) {
    const unsigned int t = lanes.next++;
    const bool listed = lanes.starts.row != nullptr;
    lanes.row[l] = listed ? lanes.starts.row[t - 1] : t;
    lanes.at[l] = listed ? lanes.starts.node[t - 1] : 1;
    lanes.values[l] = rows.values + static_cast<std::size_t>(lanes.row[l] - 1) * rows.p;
  } else {
    lanes.at[l] = 1;
    lanes.row[l] = 0;
    lanes.values[l] = rows.values;
    --lanes.walking;
  }
}

inline void startLanes(WalkLanes& lanes, const ServedRows& rows,
                       WalkStarts starts = WalkStarts{nullptr, nullptr, 0}) {
  lanes.next = 1;
  lanes.walking = kLanes;
  lanes.starts = starts;
  for (unsigned int l = 0; l < kLanes; ++l) takeNextRow(lanes, l, rows);
}

// The node after a CART split's step for a row's values.  Chosen by a mask,
// not a branch: the direction is a coin toss to the branch predictor, whose
// misses cost more than the step.
inline unsigned int cartStep(const ServedStep& step, unsigned int at, const double* values) {
  const unsigned int right = 0u - static_cast<unsigned int>(values[step.feature] > step.cut);
  return (step.right & right) | ((at + 1) & ~right);
}

// sum[i] += the leaf value row i reaches, i = 1..m, for a tree whose splits
// are all CART steps and whose leaves are all mean leaves.  Steps 1..count,
// the root first.
// With listed starts, only the listed walks, each from its node, and only
// the part of the tree they reach need be so.
void addSimpleTreePredictions(const ServedStep* steps, const ServedRows& rows, double* sum,
                              WalkStarts starts = WalkStarts{nullptr, nullptr, 0});
