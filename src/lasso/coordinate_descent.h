// Lasso regression of one response on the candidate covariates over a
// decreasing lambda path, by cyclic coordinate descent with warm starts and
// an active-set phase.  Two modes: covariance (efficiency 1), which updates
// the gradient through a Gram cache filled column by column as candidates
// become active, and residual (any other value), which keeps the residual.
//
// The fit reads a restricted view of shared data: the listed case numbers
// (1-based, repeats allowed; none means 1..n) of y and of the
// covariate-major matrix X[j][h], and the covariates whose mask byte is 1
// (none means all p).  Nothing but the standardised working columns is
// copied, and the caller's data are never written, so fits may run on
// several threads at once over the same data.
#pragma once

#include "lasso/cdl_info.h"

CDLInfo* coordinateDescentRegr(double* lambdaGrid, unsigned int lambdaGridSize,
                               double lambdaMinRatio, double lambdaEpsilon,
                               double convergThreshold, unsigned int maxIter,
                               unsigned char efficiency, double* weight, unsigned int n,
                               unsigned int p, unsigned int* caseList,
                               unsigned char* covariateMask, double* y, double** X);

// While a StoppingOnInterrupt lives (the standalone lasso run), fits give up
// their remaining lambdas once the user has interrupted the call: the path
// is then abandoned, its last lambdas holding the last solution.  Fits of a
// tree's nodes always run to the end.
struct StoppingOnInterrupt {
  StoppingOnInterrupt();
  ~StoppingOnInterrupt();
  StoppingOnInterrupt(const StoppingOnInterrupt&) = delete;
  StoppingOnInterrupt& operator=(const StoppingOnInterrupt&) = delete;
};

// Whether a standalone run has been interrupted (always false for the fits
// of a tree's nodes): its remaining work is then thrown away, so the steps
// after the paths (error curves, fitted values) are skipped too.
bool lassoRunInterrupted();

// The soft threshold with the engine's zero tolerance.
double softThreshold(double z, double lambda);
