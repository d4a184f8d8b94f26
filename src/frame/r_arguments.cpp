/*
 * Checks the R arguments of a call and presents them to the core as 1-based arrays. The view
 * functions and the column functions point straight into R's memory, so their results are valid
 * only while the R object is alive, whereas copy1DObject makes a private copy that free_1DObject
 * must free. A missing argument becomes a null pointer; a wrong type or too few values ends the
 * call through argumentError.
 */
#include "frame/r_arguments.h"

#include "runtime/host.h"
#include "runtime/indexed_arrays.h"

void argumentError(const char* format, const char* what) {
  printR("\nVOSKAR:  *** ERROR *** ");
  printR(format, what);
  exit2R();
}

namespace {

void requireType(SEXP x, SEXPTYPE type, const char* what) {
  if (TYPEOF(x) != type) {
    argumentError(type == INTSXP ? "\nVOSKAR: Argument %s must be an integer vector."
                  : type == REALSXP ? "\nVOSKAR: Argument %s must be a real vector."
                                    : "\nVOSKAR: Argument %s must be a list.",
                  what);
  }
}

// Only a shortage is an error; a longer vector is accepted and its extra values are ignored.
void requireLength(SEXP x, std::uint64_t need, const char* what) {
  if (static_cast<std::uint64_t>(XLENGTH(x)) < need)
    argumentError("\nVOSKAR: Argument %s has fewer values than its dimensions require.", what);
}

}  // namespace

bool isNil(SEXP x) { return x == R_NilValue; }

// The view functions let NULL through as a null pointer, so an argument that must be present needs
// this check as well. With a need of zero, NULL is fine.
void requireGiven(SEXP x, std::uint64_t need, const char* what) {
  if (need > 0 && isNil(x)) argumentError("\nVOSKAR: Argument %s is missing.", what);
}

int readInt(SEXP x, const char* what) {
  requireType(x, INTSXP, what);
  if (XLENGTH(x) < 1) argumentError("\nVOSKAR: Argument %s must hold a value.", what);
  return INTEGER(x)[0];
}

double readReal(SEXP x, const char* what) {
  requireType(x, REALSXP, what);
  if (XLENGTH(x) < 1) argumentError("\nVOSKAR: Argument %s must hold a value.", what);
  return REAL(x)[0];
}

// `i` counts from 0, as in VECTOR_ELT. NULL fails the type test, so it is reported as not being a
// list.
SEXP listElement(SEXP list, R_xlen_t i, const char* what) {
  requireType(list, VECSXP, what);
  if (XLENGTH(list) <= i) argumentError("\nVOSKAR: Argument %s has too few elements.", what);
  return VECTOR_ELT(list, i);
}

unsigned int* intView(SEXP x, std::uint64_t need, const char* what) {
  if (isNil(x)) return nullptr;
  requireType(x, INTSXP, what);
  requireLength(x, need, what);
  // The shift makes [1] the first value. Bits are reinterpreted, not converted: a -1 from R reads
  // as 4294967295. Use signedIntView where the sign matters.
  return reinterpret_cast<unsigned int*>(INTEGER(x)) - 1;
}

int* signedIntView(SEXP x, std::uint64_t need, const char* what) {
  if (isNil(x)) return nullptr;
  requireType(x, INTSXP, what);
  requireLength(x, need, what);
  return INTEGER(x) - 1;
}

double* realView(SEXP x, std::uint64_t need, const char* what) {
  if (isNil(x)) return nullptr;
  requireType(x, REALSXP, what);
  requireLength(x, need, what);
  return REAL(x) - 1;
}

// Type 0 keeps the first byte of each value's text, type 2 copies reals, and other types give
// null. A length of zero returns null without looking at x.
void* copy1DObject(SEXP x, int type, unsigned int length) {
  if (length == 0) return nullptr;
  if (type == 0) {
    if (isNil(x) || !Rf_isVectorAtomic(x))
      argumentError("\nVOSKAR: Argument %s must be an atomic vector.", "type");
    if (static_cast<std::uint64_t>(XLENGTH(x)) < length)
      argumentError("\nVOSKAR: Argument %s has fewer values than its dimensions require.", "type");
    // Coercion may create a new R vector, which must be protected from the garbage collector until
    // its bytes have been read.
    SEXP strings = PROTECT(Rf_coerceVector(x, STRSXP));
    char* bytes = cvector(1, length);
    for (unsigned int i = 1; i <= length; ++i) bytes[i] = R_CHAR(STRING_ELT(strings, i - 1))[0];
    UNPROTECT(1);
    return bytes;
  }
  if (type == 2) {
    requireType(x, REALSXP, "vector");
    requireLength(x, length, "vector");
    double* values = dvector(1, length);
    for (unsigned int i = 1; i <= length; ++i) values[i] = REAL(x)[i - 1];
    return values;
  }
  return nullptr;
}

// Type and length must be those given to copy1DObject, since they select the deallocator and its
// range.
void free_1DObject(void* v, int type, unsigned int length) {
  if (length == 0 || v == nullptr) return;
  if (type == 0) free_cvector(static_cast<char*>(v), 1, length);
  else if (type == 2) free_dvector(static_cast<double*>(v), 1, length);
}

// Copies no values, only builds row pointers into x. It tests neither type nor length itself;
// realColumns and intColumns do that first.
void** copy2DObject(SEXP x, int type, int present, unsigned int rows, std::uint64_t stride) {
  if (present <= 0) return nullptr;
  // A pointer vector needs a range; with no rows there is nothing to view.
  void** v = new_vvector(1, rows == 0 ? 1 : rows, type == 1 ? 1 : 0);
  // The library only reads its incoming blocks.  Read-only access also
  // leaves alone the wrapper R puts round a large vector whose attributes
  // changed (a matrix given column names, say), where writable access
  // would first copy every value.
  int* integers = type == 1 ? const_cast<int*>(INTEGER_RO(x)) : nullptr;
  double* reals = type == 1 ? nullptr : const_cast<double*>(REAL_RO(x));
  for (unsigned int r = 1; r <= rows; ++r) {
    // With a stride of 5, v[2] points at element 4 counted from 0, so v[2][1] is the sixth value.
    if (type == 1) v[r] = integers + (r - 1) * stride - 1;
    else v[r] = reals + (r - 1) * stride - 1;
  }
  return v;
}

// Frees the pointer vector alone; the values belong to R. The arguments must repeat those of
// copy2DObject, including the one-entry range used for zero rows.
void free_2DObject(void** v, int type, int present, unsigned int rows) {
  if (present <= 0 || v == nullptr) return;
  free_new_vvector(v, 1, rows == 0 ? 1 : rows, type == 1 ? 1 : 0);
}

double** realColumns(SEXP x, unsigned int rows, std::uint64_t stride, const char* what) {
  if (isNil(x)) return nullptr;
  requireType(x, REALSXP, what);
  // The product is taken in 64 bits, so a large matrix cannot wrap round to a small requirement.
  requireLength(x, static_cast<std::uint64_t>(rows) * stride, what);
  return reinterpret_cast<double**>(copy2DObject(x, 2, 1, rows, stride));
}

int** intColumns(SEXP x, unsigned int rows, std::uint64_t stride, const char* what) {
  if (isNil(x)) return nullptr;
  requireType(x, INTSXP, what);
  requireLength(x, static_cast<std::uint64_t>(rows) * stride, what);
  return reinterpret_cast<int**>(copy2DObject(x, 1, 1, rows, stride));
}
