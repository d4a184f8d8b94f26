// Forest averages built tree by tree as trees finish: the out-of-bag
// ensemble and the all-trees ensemble, and every TK_perfBlock trees the
// forest's error so far ("perfRegr", "perfClas").  Trees finish on several
// threads at once; the accumulators are updated under per-case locks and
// the block summaries are serialised.
#pragma once

struct TerminalDerived;

// One finished tree, on its own thread, once its prediction vector is
// complete.
void processEnsembleInSitu(unsigned int mode, unsigned int tree);
void updateEnsemble(unsigned int mode, unsigned int tree);
void updateEnsembleMeanCDL(unsigned int mode, unsigned int tree);
void updateEnsembleClas(unsigned int mode, unsigned int tree);

// Accumulators into averages in the output views (NA where no tree
// contributed).
void normalizeEnsembleEstimates(unsigned int mode);

// Writes row `row` of the performance series from the normalised ensemble
// of the mode.
void summarizeFaithfulBlockPerformance(unsigned int mode, unsigned int tree, unsigned int row);

// Error measures; vectors are 1-based over the N cases.
double getMeanSquareError(unsigned int N, const double* y, const double* yHat, const double* den);
void getMaxVote(unsigned int N, unsigned int L, double* const* probabilities, const double* den,
                double* vote);
double getClassificationIndex(unsigned int N, const double* y, const double* den, double* vote);
void getConditionalClassificationIndex(unsigned int N, unsigned int L, const double* y,
                                       const double* vote, const double* den, double* out);
// Fills out[1..L+1]: the overall index, then one per level.
void getPerformance(unsigned int N, unsigned int L, const double* y, double* const* probabilities,
                    const double* den, double* out);
