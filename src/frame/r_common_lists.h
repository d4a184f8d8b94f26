// The argument lists whose layout is the same in every entry point.
#pragma once

#include <Rinternals.h>

void readSubjectList(SEXP list);
void readRTargetList(SEXP list);
// elementCount is 7 for a forest call, 4 for the standalone lasso.
void readResponseInfo(SEXP list, int elementCount);
void readCovariateInfo(SEXP list);
void readAugmentationList(SEXP list);
void readTuningList(SEXP list);
void clearTuningList();
void readLotList(SEXP list);
void readTimeInterestList(SEXP list);
// Response and covariate matrices of the n training cases.
void readTrainingData(SEXP responseLevels, SEXP responseData, SEXP covariateLevels,
                      SEXP covariateData);

// Releases what the readers copied or laid (types, view tables) and sets
// the variables back to none.  Safe to call twice.
void releaseCommonLists();
