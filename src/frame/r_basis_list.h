// The node basis dictionary list ("basisXlist"): its checks, its copy
// into the run state and the release of the copy.
#pragma once

#include <Rinternals.h>

#include <cstdint>

void clearBasisDictionary();
// Aborts with the library's message when the list does not describe a
// usable dictionary for these covariates.
void checkBasisList(SEXP list, SEXP covariateInfo, SEXP augmentationList, unsigned int n,
                    std::uint32_t optLocal);
void copyBasisList(SEXP list, unsigned int n);
void freeBasisDictionary();
