// Reading the entry points' R arguments into the run state.  Every reader
// checks type and length before it lays a view, so a malformed argument is
// reported in the library's style and aborts the call instead of reading
// outside R's vector.
#pragma once

#include <Rinternals.h>

#include <cstdint>

bool isNil(SEXP x);
int readInt(SEXP x, const char* what);
double readReal(SEXP x, const char* what);
// The i-th element (0-based) of a list; the list must have it.
SEXP listElement(SEXP list, R_xlen_t i, const char* what);

// 1-based views into R's memory; none (nullptr) for NULL.  `need` is the
// number of values the view will be read over.
unsigned int* intView(SEXP x, std::uint64_t need, const char* what);
int* signedIntView(SEXP x, std::uint64_t need, const char* what);
double* realView(SEXP x, std::uint64_t need, const char* what);

// A copied 1-based vector 1..length: type 0 gives bytes (the first
// character of each element as a string), type 2 doubles; none for
// length 0 or other types.
void* copy1DObject(SEXP x, int type, unsigned int length);
void free_1DObject(void* v, int type, unsigned int length);

// Pointer vector 1..rows whose entry r views the r-th run of `stride`
// values of x (1-based); none when present <= 0.  Type 1 integer, 2 real.
void** copy2DObject(SEXP x, int type, int present, unsigned int rows, std::uint64_t stride);
void free_2DObject(void** v, int type, int present, unsigned int rows);

// copy2DObject after checking that x is of the type and holds rows*stride
// values; none for NULL.
double** realColumns(SEXP x, unsigned int rows, std::uint64_t stride, const char* what);
int** intColumns(SEXP x, unsigned int rows, std::uint64_t stride, const char* what);

[[noreturn]] void argumentError(const char* format, const char* what);

// Refuses NULL for an argument that must hold `need` values (need > 0):
// the readers above take NULL as none, which the call cannot do without.
void requireGiven(SEXP x, std::uint64_t need, const char* what);
