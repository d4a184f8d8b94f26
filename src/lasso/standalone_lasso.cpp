#include "lasso/standalone_lasso.h"

// Placeholder until the lasso engine lands: no output is announced, so the
// call ends with NULL.
void cdlMain(unsigned int, int) {}
