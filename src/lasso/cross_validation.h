// The single way into the lasso engine: the path on all cases of the fit,
// its fitted values at every lambda, and, with k > 1 folds, k-fold
// cross-validation choosing lambda (minimum mean squared error, with the
// one-standard-error bounds beside it).
//
// Folds are drawn from chain `streamIndex` of random stream A on the
// calling thread; the fold paths are fitted on a team of TK_numThreads
// threads, or on one thread when the caller already runs on a team
// (VK_threadV = 1).  The arguments from lambdaGrid to X (less nfolds) are
// those of coordinateDescentRegr and reach every fit unchanged.
#pragma once

#include "lasso/cdl_info.h"

// Where the fitted values go.  A caller that writes them straight into its
// own output (predictCDLInto) leaves them: the record then carries their
// size, yHatSize = n, but no yHat, and no n x L block is made only to be
// copied.
enum class FittedValues { stored, leftToCaller };

CDLInfo* crossValidationRegr(unsigned int streamIndex, double* lambdaGrid,
                             unsigned int lambdaGridSize, double lambdaMinRatio,
                             double lambdaEpsilon, double convergThreshold,
                             unsigned int maxIter, unsigned char efficiency, double* weight,
                             unsigned int n, unsigned int p, unsigned int* caseList,
                             unsigned char* covariateMask, unsigned int nfolds, double* y,
                             double** X, FittedValues fitted = FittedValues::stored);
