// Temporary: the entry points end with NULL until the frame lands.
#include "frame/r_entry_points.h"

// Placeholder bodies: each entry point ignores its unnamed arguments, reads no run state and
// returns R's NULL. The parameter lists have to match frame/r_entry_points.h, because its
// declarations are what give these functions their C linkage.
SEXP entryGrow(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
               SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP) {
  return R_NilValue;
}
SEXP entryPred(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
               SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
               SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
               SEXP, SEXP, SEXP, SEXP, SEXP, SEXP) {
  return R_NilValue;
}
SEXP entryCDL(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
              SEXP, SEXP) {
  return R_NilValue;
}
