#pragma once
// Fits one cross-validated lasso path on all cases and covariates and
// leaves it in the output list.
void cdlMain(unsigned int mode, int seed);
