// Candidate covariates of a node's CART search and their split points:
// the single-pass variance, the random draw of mtry covariates from chain
// B, and the split vector of a drawn covariate.
#pragma once

#include <cstdint>

struct NodeDerived;
struct DistributionObj;

// Variance of values[caseList[1..n]] in list order (repeats count as often
// as they occur), by the single-pass update.  The flag is true when the
// variance (divisor n - 1) exceeds 1e-9 or is NaN; with n <= 1 the variance
// is 0 and the flag true.  Either output may be null.
bool getVarianceSinglePass(unsigned int n, const unsigned int* caseList, const double* values,
                           double* meanOut, double* varianceOut);

using VarianceFn = bool (*)(unsigned int n, const unsigned int* caseList, const double* values,
                            double* meanOut, double* varianceOut);
// Function-pointer slot, bound to getVarianceSinglePass by the forest drivers.
extern VarianceFn getVariance;

// The draw record over the node's permissible covariates, in ascending order
// in drawList[1..drawRemaining]; drawAll when mtry is at least their number.
DistributionObj* stackRandomCovariatesSimple(unsigned int treeID, const NodeDerived* node,
                                             unsigned int mtry);
void unstackRandomCovariatesSimple(unsigned int treeID, DistributionObj* record);
// The same draw record for another node, reusing the record (its drawList
// is replaced only when it is too short for the node).
void refillRandomCovariatesSimple(unsigned int treeID, const NodeDerived* node,
                                  unsigned int mtry, DistributionObj* record);
// Draws the next covariate: true with *covariateOut set (and *factorOut 1
// for a factor covariate), false when the draws are over.  mtry = 1 draws
// one covariate with replacement semantics (nothing removed); drawAll takes
// the covariates from the highest index down without randomness; otherwise
// the draw is without replacement from chain B of the tree.
bool selectRandomCovariatesSimple(unsigned int treeID, const NodeDerived* node,
                                  DistributionObj* record, unsigned int mtry, char* factorOut,
                                  unsigned int* covariateOut, unsigned int* drawCountInOut);

// Work vectors of the split search, sized to at least the node's in-bag
// count and reused for every drawn covariate (and, when a tree lends its
// own, for every node of the tree).
struct SplitVectorWork {
  unsigned int capacity;   // in-bag entries the vectors hold
  unsigned int present;    // entries whose covariate value is not missing
  double* values;          // 1..present: covariate values, in in-bag list order
  unsigned int* entry;     // 1..present: position in rmbrIndex of values[i]
  unsigned int* sortIndex; // 1..present: values ascending (indexx)
  double* unique;          // 1..m: distinct values ascending
  unsigned int* runEnd;    // 1..m: last position in sortedX of unique[j]
  double* sortedX;         // 1..present: the values ascending
  unsigned int* sortedCase;  // 1..present: the case of sortedX[i]
  double* sortedY;         // 1..present: the response of sortedCase[i] less responseShift (when response is set)
  double* leftSums;        // 0..present: running sums of sortedY, in order (the sweep's)
  unsigned int* pool;      // 1..capacity: index pool of the random split points
  std::uint64_t* keys;     // 1..capacity: (rank << 32) | case, for the rank sort
  std::uint64_t* scratch;  // 1..capacity: work space of the rank sort
  // Set by the caller before Phase 1, else null: the response (indexed by
  // case), and the covariate's dense ranks and their number (see
  // covariate_ranks.h).  With ranks, Phase 1 orders the entries by them.
  const double* response;
  // Subtracted from each response as it goes into sortedY (0 unless set).
  double responseShift;
  const unsigned int* rank;
  unsigned int rankCount;
  // Set by the caller before Phase 1, else null: the node's in-bag entries
  // with a value, already in the order the ranks give (inherited from the
  // parent's search), and their number.  Phase 1 then only reads them off.
  const unsigned int* presorted;
  unsigned int presortedSize;
  // Set by Phase 1: 1 when the order came from the ranks (or the inherited
  // list), 0 when from the indexing sort.
  char orderedByRank;
  // 1..capacity: a second case vector; the search keeps the order of its
  // best covariate here by swapping it with sortedCase.
  unsigned int* bestSortedCase;
};

SplitVectorWork* makeSplitVectorWork(unsigned int capacity);
void freeSplitVectorWork(SplitVectorWork* work);

// Phase 1: the distinct values among the node's in-bag cases of the
// covariate (column indexed by case), ascending, in work->unique; returns
// their number m, or 0 when the node has fewer than two in-bag entries or
// fewer than two distinct values, in which case the covariate's
// permissible flag is cleared (covariates 1..K only).  Missing values do
// not take part: they always go right.
unsigned int stackAndConstructSplitVectorGenericPhase1(unsigned int treeID, NodeDerived* node,
                                                       unsigned int covariate,
                                                       const double* column,
                                                       SplitVectorWork* work);

// Phase 2 for a numeric covariate: the split vector (candidate points in
// entries 1..size - 1, ascending, a sentinel last) and its size.  *sharedOut
// is 1 when the vector is work->unique itself.  VK_splitRule 5 draws one
// random point; TK_nsplit 0 (or nsplit + 1 >= m) takes all m - 1 lower
// values; otherwise nsplit distinct points are drawn without replacement.
// Factor covariates (factorFlag 1) have level sets instead (factor_split.h)
// and give 0 here.
unsigned int stackAndConstructSplitVectorGenericPhase2(unsigned int treeID, NodeDerived* node,
                                                       unsigned int covariate,
                                                       SplitVectorWork* work, unsigned int m,
                                                       char factorFlag, char* sharedOut,
                                                       unsigned int* wordCountOut,
                                                       double** splitVectorOut);
void unstackSplitVectorGeneric(unsigned int treeID, unsigned int size, char shared,
                               double* splitVector);
