#include "frame/r_layouts.h"

#include <cmath>
#include <cstddef>

SEXP tvRecordMajor(SEXP values, SEXP records) {
  if (TYPEOF(values) != REALSXP) Rf_error("talvoro: the coefficients must be double");
  if (TYPEOF(records) != INTSXP || XLENGTH(records) != 1 || INTEGER(records)[0] < 1)
    Rf_error("talvoro: the record count must be a positive integer");
  const std::size_t rows = static_cast<std::size_t>(INTEGER(records)[0]);
  const std::size_t count = static_cast<std::size_t>(XLENGTH(values));
  if (count % rows != 0) Rf_error("talvoro: the coefficients do not fill whole records");
  const std::size_t width = count / rows;
  SEXP out = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(count)));
  const double* in = REAL(values);
  double* to = REAL(out);
  // A block of records at a time: its width columns are read in order and
  // its records written in order, both within the cache.
  constexpr std::size_t kBlock = 256;
  for (std::size_t first = 0; first < rows; first += kBlock) {
    const std::size_t last = first + kBlock < rows ? first + kBlock : rows;
    for (std::size_t j = 0; j < width; ++j) {
      const double* column = in + j * rows;
      for (std::size_t r = first; r < last; ++r) to[r * width + j] = column[r];
    }
  }
  UNPROTECT(1);
  return out;
}

SEXP tvLargestMagnitude(SEXP values) {
  if (TYPEOF(values) != REALSXP) Rf_error("talvoro: the values must be double");
  const double* v = REAL(values);
  const std::size_t count = static_cast<std::size_t>(XLENGTH(values));
  double largest = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const double a = std::fabs(v[i]);
    // NaN fails the comparison and is left out.
    if (a > largest) largest = a;
  }
  return Rf_ScalarReal(largest);
}
