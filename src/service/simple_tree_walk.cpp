#include "service/served_steps.h"

#include <cstddef>

namespace {

// Rows walked side by side by the plain code: each step of a walk waits on
// the node it loads, so several independent walks keep the core busy.
constexpr unsigned int kScalarLanes = 8;

}  // namespace

void addSimpleTreePredictions(const ServedStep* steps, const ServedRows& rows, double* sum) {
  unsigned int at[kScalarLanes];
  unsigned int row[kScalarLanes];  // 1..m; 0 for an idle lane
  const double* values[kScalarLanes];
  unsigned int next = 1;
  unsigned int walking = 0;
  for (unsigned int l = 0; l < kScalarLanes; ++l) {
    at[l] = 1;
    row[l] = next <= rows.m ? next++ : 0;
    values[l] = rows.values + static_cast<std::size_t>(row[l] != 0 ? row[l] - 1 : 0) * rows.p;
    if (row[l] != 0) ++walking;
  }
  while (walking > 0) {
    for (unsigned int l = 0; l < kScalarLanes; ++l) {
      if (row[l] == 0) continue;
      const ServedStep& step = steps[at[l]];
      if (step.right != 0) {
        // Chosen by a mask, not a branch: the direction is a coin toss to
        // the branch predictor, whose misses cost more than the step.
        const unsigned int right = 0u - static_cast<unsigned int>(values[l][step.feature] > step.cut);
        at[l] = (step.right & right) | ((at[l] + 1) & ~right);
        continue;
      }
      sum[row[l]] += step.cut;
      at[l] = 1;
      if (next <= rows.m) {
        row[l] = next++;
        values[l] = rows.values + static_cast<std::size_t>(row[l] - 1) * rows.p;
      } else {
        row[l] = 0;
        --walking;
      }
    }
  }
}

