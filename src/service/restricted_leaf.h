// A restricted lasso leaf packed for the walks of the real-time service:
// its support, center and terms in one run of memory, evaluated exactly as
// evaluateRestrictedNodePrediction evaluates the leaf.  Only leaves whose
// nonzero terms are each a power of one source are packed (the default
// dictionaries of covariates and their squares); the others keep the
// general evaluation.
#pragma once

#include "lasso/node_basis.h"

struct RestrictedLeaf {
  unsigned int sourceCount;  // S
  unsigned int termCount;    // nonzero terms
  double intercept;
  double responseMin;
  double responseMax;
  // 1..3S + 3 termCount: (low, high, shift) of each source, where shift is
  // the source's center when it is centered and 0 otherwise, then (source,
  // power, coefficient) of each nonzero term in term order.
  double* values;
};

// The packed leaf, or none when a nonzero term is not a power of one
// source.  center may be none.
RestrictedLeaf* makeRestrictedLeaf(const double* center, const NodeSupport* support,
                                   const double* beta);
void freeRestrictedLeaf(RestrictedLeaf* leaf);

// The leaf's prediction for case h of the basis sources; work holds 1..S.
double evaluateRestrictedLeaf(const RestrictedLeaf& leaf, double* const* source, unsigned int h,
                              double* work);

// Where a batch's rows keep their basis source values: source s of row i
// (1..m) at columns[s][caseOffset + i]; when the batch's row-major block
// holds the same values as its first S columns, also at block[(i - 1) *
// width + s - 1].
struct LeafSources {
  double* const* columns;
  unsigned int caseOffset;
  const double* block;  // or none
  unsigned int width;
};

// out[q] = evaluateRestrictedLeaf for row rows[q], q = 0 .. count - 1,
// several rows at a time; work holds 8 S values.
void evaluateRestrictedLeafRows(const RestrictedLeaf& leaf, const LeafSources& sources,
                                const unsigned int* rows, unsigned int count, double* work,
                                double* out);
