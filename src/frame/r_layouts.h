// Layouts the R front end hands the entry points: .Call routines
// (registered in r_init.cpp).
#pragma once

#include <Rinternals.h>

extern "C" {
// The values of a column-major records x width matrix (record r's value j
// at (j - 1) * records + r) in record order: each record's width values
// next to each other, as the restore reads a forest's coefficients.
SEXP tvRecordMajor(SEXP values, SEXP records);

// The largest absolute value of a double vector or matrix, missing values
// left out (0 when none is present): one pass, no copy, for the front end's
// checks of magnitudes that would overflow the fits.
SEXP tvLargestMagnitude(SEXP values);
}
