// Predictions of a lasso path for listed cases of a covariate-major matrix.
#pragma once

#include "lasso/cdl_info.h"

// A vector 1..m of prediction vectors 1..n, owned by the caller (release
// with freePredictCDL).  With requested lambdas, m = requestCount and each
// request takes the path lambda nearest to it (the first on ties);
// without, m = the path's lambdaCount in path order.  caseList holds the n
// case numbers (none means 1..n).  A covariate whose coefficient is exactly
// zero is never read, so its missing values do not reach a prediction.
// With n = 0 there is nothing to predict and the result is none.
double** predictCDL(const CDLInfo* info, unsigned int n, const unsigned int* caseList,
                    double* const* X, unsigned int requestCount,
                    const double* requestedLambdas);
void freePredictCDL(double** predictions, unsigned int m, unsigned int n);

// The same predictions written into the caller's vectors predictions[1..m]
// of 1..n, spread over `threads` threads by blocks of cases (each value is
// computed as on one thread).
void predictCDLInto(const CDLInfo* info, unsigned int n, const unsigned int* caseList,
                    double* const* X, unsigned int requestCount,
                    const double* requestedLambdas, double* const* predictions, int threads);

// The predictions at path index `index` (1..L) alone, into out[1..n]: the
// values predictCDL gives that index.
void predictCDLIndexInto(const CDLInfo* info, unsigned int index, unsigned int n,
                         const unsigned int* caseList, double* const* X, double* out);

// Index (1..L) of the path lambda nearest to `value`, the first on ties.
unsigned int nearestLambdaIndex(const CDLInfo* info, double value);
