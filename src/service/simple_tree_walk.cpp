/*
 * Adds one tree's leaf values to sum, moving up to kLanes rows down the tree by one step per pass.
 */
#include "service/served_steps.h"

void addSimpleTreePredictions(const ServedStep* steps, const ServedRows& rows, double* sum,
                              WalkStarts starts) {
  WalkLanes lanes;
  startLanes(lanes, rows, starts);
  while (lanes.walking > 0) {
    for (unsigned int l = 0; l < kLanes; ++l) {
      if (lanes.row[l] == 0) continue;
      const ServedStep& step = steps[lanes.at[l]];
      if (step.right != 0) {
        lanes.at[l] = cartStep(step, lanes.at[l], lanes.values[l]);
        continue;
      }
      // A step whose right is 0 ends the walk, and its cut is then the value to add.
      sum[lanes.row[l]] += step.cut;
      takeNextRow(lanes, l, rows);
    }
  }
}
