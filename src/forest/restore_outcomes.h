// Leaf outcomes of a restored tree: a saved leaf predicts its in-bag mean
// (a mean leaf) or through its saved lasso coefficients (a lasso leaf,
// saved with yBar NA), at the training cases its saved lists name.
#pragma once

struct TerminalDerived;

// Called by the restore of a tree once per leaf, after the leaf's lists are
// attached.  Works only when an ensemble or performance is asked for
// (TK_opt 0x1, 0x2 or 0x4) and there is a non-factor response.
void restoreTerminalNodeOutcomesCDL(unsigned int tree, TerminalDerived* terminal);
void restoreMeanResponseCDL(unsigned int tree, TerminalDerived* terminal);

// While one lives, the restores on its thread score the training cases
// (the default) or, for a prediction of new cases only, set the leaves'
// own values and score no training case.
class TrainingOutcomes {
 public:
  explicit TrainingOutcomes(bool wanted);
  ~TrainingOutcomes();
  TrainingOutcomes(const TrainingOutcomes&) = delete;
  TrainingOutcomes& operator=(const TrainingOutcomes&) = delete;

 private:
  bool previous_;
};
