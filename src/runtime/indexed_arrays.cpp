/*
 * Allocates vectors, matrices and raw blocks with malloc and lets callers address them by their
 * own index range. The typed allocators go through offsetVector or offsetVectorOrNull to
 * gvectorOrNull, which sizes the block, and hand back a pointer shifted so that handle[nl] is
 * valid. Such a handle must go back to its matching free routine with the same nl, which undoes
 * the shift. Failures leave as the exception thrown by nrerror, except that the OrNull variants
 * return nullptr when memory cannot be had.
 */
#include "runtime/indexed_arrays.h"

#include <cstdlib>
#include <limits>

#include "runtime/host.h"
#include "runtime/large_pages.h"

// Leaves by the FatalError that exit2R throws, so callers need no code after it, and matrixRows
// can catch it to clean up.
void nrerror(const char* text) {
  printR("\nMELDRA");
  printR("\nMELDRA:  *** ERROR *** ");
  printR("\nMELDRA:  Numerical Recipes Run-Time Error:");
  printR("\nMELDRA:  %s", text);
  printR("\nMELDRA:  Please Contact Technical Support.");
  exit2R();
}

void* gblock(std::size_t size) {
  // malloc(0) may return null, which the next line would take for a failure, so one byte is
  // requested instead.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) nrerror("\n  Allocation Failure in gblock().");
  adviseLargePages(block, size);
  return block;
}

void free_gblock(void* block) { std::free(block); }

namespace {

// The block of an index range nl..nh with its two spare slots, or nullptr
// when it cannot be had; a count whose byte size cannot be represented is
// such a failure too.
void* gvectorOrNull(Index nl, Index nh, std::size_t elementSize) {
  // Must come before the subtraction below, which is unsigned and would wrap for a reversed range.
  if (nh < nl) nrerror("\n  Illegal indices in gvector().");
  // nh - nl + 1 elements plus the two spare slots: 1..10 gives 12.
  const Index count = nh - nl + 3;
  // The first test catches a wrapped count: 0..2^64-1 would give 2. The second divides instead of
  // multiplying, so the check itself cannot overflow.
  if (count < nh - nl || count > std::numeric_limits<std::size_t>::max() / elementSize)
    return nullptr;
  const std::size_t size = static_cast<std::size_t>(count) * elementSize;
  void* block = std::malloc(size);
  if (block != nullptr) adviseLargePages(block, size);
  return block;
}

}  // namespace

// Returns the start of the block unshifted, unlike the typed vectors, so free_gvector can pass it
// on as it is.
void* gvector(Index nl, Index nh, std::size_t elementSize) {
  void* block = gvectorOrNull(nl, nh, elementSize);
  if (block == nullptr) nrerror("\n  Allocation Failure in gblock().");
  return block;
}

void free_gvector(void* block, Index nl, Index nh, std::size_t) {
  if (nh < nl) nrerror("\n  Illegal indices in free_gvector().");
  free_gblock(block);
}

namespace {

// handle[nl] is the third element of the block: nl - 2 and nl - 1 are the
// spare slots.
template <class T>
T* offsetVectorOrNull(Index nl, Index nh) {
  T* block = static_cast<T*>(gvectorOrNull(nl, nh, sizeof(T)));
  // With nl = 1 the handle is block + 1, so handle[1] is block[2] and handle[0] is a spare slot.
  // Null is tested before the shift, because a shifted null would no longer compare equal to
  // nullptr.
  return block == nullptr ? nullptr : block + 2 - static_cast<std::ptrdiff_t>(nl);
}

template <class T>
T* offsetVector(Index nl, Index nh) {
  T* handle = offsetVectorOrNull<T>(nl, nh);
  if (handle == nullptr) nrerror("\n  Allocation Failure in gblock().");
  return handle;
}

// Reverses the shift of offsetVectorOrNull: with nl = 1, handle - 1 is the block again. A
// different nl, or a null handle, would pass free an address that malloc never returned.
template <class T>
void freeOffsetVector(T* handle, Index nl, Index nh) {
  if (nh < nl) nrerror("\n  Illegal indices in free_gvector().");
  free_gblock(handle + static_cast<std::ptrdiff_t>(nl) - 2);
}

bool acceptedKind(unsigned int kind) {
  return kind <= 33 && kind != 11 && kind != 29 && kind != 30;
}

}  // namespace

char* cvector(Index nl, Index nh) { return offsetVector<char>(nl, nh); }
void free_cvector(char* v, Index nl, Index nh) { freeOffsetVector(v, nl, nh); }
int* ivector(Index nl, Index nh) { return offsetVector<int>(nl, nh); }
void free_ivector(int* v, Index nl, Index nh) { freeOffsetVector(v, nl, nh); }
unsigned int* uivector(Index nl, Index nh) { return offsetVector<unsigned int>(nl, nh); }
void free_uivector(unsigned int* v, Index nl, Index nh) { freeOffsetVector(v, nl, nh); }
std::uint64_t* ulvector(Index nl, Index nh) { return offsetVector<std::uint64_t>(nl, nh); }
void free_ulvector(std::uint64_t* v, Index nl, Index nh) { freeOffsetVector(v, nl, nh); }
double* dvector(Index nl, Index nh) { return offsetVector<double>(nl, nh); }
void free_dvector(double* v, Index nl, Index nh) { freeOffsetVector(v, nl, nh); }
// Gives raw storage only; under OpenMP each lock still needs omp_init_lock before use.
LockType* ompvector(Index nl, Index nh) { return offsetVector<LockType>(nl, nh); }
void free_ompvector(LockType* v, Index nl, Index nh) { freeOffsetVector(v, nl, nh); }

void** new_vvector(Index nl, Index nh, unsigned int kind) {
  if (!acceptedKind(kind)) nrerror("\n  Illegal case in new_vvector().");
  // Returns before the range is looked at, so kind 26 accepts even an empty one. The release must
  // skip it too, as there is no block to shift back to.
  if (kind == 26) return nullptr;
  return offsetVector<void*>(nl, nh);
}

void free_new_vvector(void** v, Index nl, Index nh, unsigned int kind) {
  if (!acceptedKind(kind)) nrerror("\n  Illegal case in free_new_vvector().");
  if (kind == 26) return;
  freeOffsetVector(v, nl, nh);
}

void** new_vvectorDerived(Index nl, Index nh, unsigned int kind) {
  if (kind > 1) nrerror("\n  Illegal case in new_vvectorDerived().");
  return offsetVector<void*>(nl, nh);
}

void free_new_vvectorDerived(void** v, Index nl, Index nh, unsigned int kind) {
  if (kind > 1) nrerror("\n  Illegal case in free_new_vvector().");
  freeOffsetVector(v, nl, nh);
}

namespace {

// The rows of a matrix, one block each; when one cannot be had the rows
// made and the row vector are freed before the failure goes on, so that a
// matrix too large for memory leaves nothing behind.
template <class T, class Row, class FreeRow>
T** matrixRows(T** m, Index nrl, Index nrh, Index ncl, Index nch, unsigned int kind, Row row,
               FreeRow freeRow) {
  // Declared outside the try so that the handler knows how far the loop got: if row 3 of 1..5
  // fails, i is 3 and rows 1 and 2 are freed.
  Index i = nrl;
  try {
    for (; i <= nrh; ++i) m[i] = row(ncl, nch);
  } catch (...) {
    for (Index j = nrl; j < i; ++j) freeRow(m[j], ncl, nch);
    freePointerVector(m, nrl, nrh, kind);
    throw;
  }
  return m;
}

}  // namespace

// The pointer vector is made before matrixRows is entered, so if that allocation fails there is
// nothing to undo.
int** imatrix(Index nrl, Index nrh, Index ncl, Index nch) {
  return matrixRows(pointerVector<int>(nrl, nrh, 2), nrl, nrh, ncl, nch, 2, ivector, free_ivector);
}

void free_imatrix(int** m, Index nrl, Index nrh, Index ncl, Index nch) {
  // Rows go first, since their handles are read from the vector released after them.
  for (Index i = nrl; i <= nrh; ++i) free_ivector(m[i], ncl, nch);
  freePointerVector(m, nrl, nrh, 2);
}

double** dmatrix(Index nrl, Index nrh, Index ncl, Index nch) {
  return matrixRows(pointerVector<double>(nrl, nrh, 0), nrl, nrh, ncl, nch, 0, dvector,
                    free_dvector);
}

void free_dmatrix(double** m, Index nrl, Index nrh, Index ncl, Index nch) {
  for (Index i = nrl; i <= nrh; ++i) free_dvector(m[i], ncl, nch);
  freePointerVector(m, nrl, nrh, 0);
}

// Only a failed allocation gives nullptr here; an empty range still ends in nrerror.
int* ivectorOrNull(Index nl, Index nh) { return offsetVectorOrNull<int>(nl, nh); }
unsigned int* uivectorOrNull(Index nl, Index nh) {
  return offsetVectorOrNull<unsigned int>(nl, nh);
}
double* dvectorOrNull(Index nl, Index nh) { return offsetVectorOrNull<double>(nl, nh); }

// The row handles have the layout of a pointer vector of kind 0, so
// free_dmatrix releases the matrix.
double** dmatrixOrNull(Index nrl, Index nrh, Index ncl, Index nch) {
  // pointerVector would throw on failure, so the row vector is taken from the allocator that
  // returns nullptr.
  double** m = offsetVectorOrNull<double*>(nrl, nrh);
  if (m == nullptr) return nullptr;
  for (Index i = nrl; i <= nrh; ++i) {
    m[i] = dvectorOrNull(ncl, nch);
    if (m[i] != nullptr) continue;
    // Row i was not made, so only the rows before it are released, then the row vector.
    for (Index j = nrl; j < i; ++j) free_dvector(m[j], ncl, nch);
    freePointerVector(m, nrl, nrh, 0);
    return nullptr;
  }
  return m;
}

namespace {
std::uint64_t TK_memor_minMemoryAllocation = 0;
std::uint64_t TK_memor_maxMemoryAllocation = 0;
std::uint64_t TK_memor_probeMemoryAllocation = 0;
}  // namespace

void setMaxMemoryAllocation(std::uint64_t value) { TK_memor_maxMemoryAllocation = value; }
void setMinMemoryAllocation(std::uint64_t value) { TK_memor_minMemoryAllocation = value; }
void setProbeMemoryAllocation(std::uint64_t value) { TK_memor_probeMemoryAllocation = value; }
std::uint64_t getMaxMemoryAllocation() { return TK_memor_maxMemoryAllocation; }
std::uint64_t getMinMemoryAllocation() { return TK_memor_minMemoryAllocation; }
std::uint64_t getProbeMemoryAllocation() { return TK_memor_probeMemoryAllocation; }
// The min counter is the running total and the max counter follows its peak: from zero, adding
// 100, removing 40 and adding 20 leaves 80 and 100.
void increaseMemoryAllocation(std::uint64_t amount) {
  TK_memor_minMemoryAllocation += amount;
  if (TK_memor_maxMemoryAllocation < TK_memor_minMemoryAllocation) TK_memor_maxMemoryAllocation = TK_memor_minMemoryAllocation;
}
// Leaves the peak alone. The total is unsigned, so amount must not exceed it or it wraps.
void decreaseMemoryAllocation(std::uint64_t amount) { TK_memor_minMemoryAllocation -= amount; }
// The probe tally is separate from the other two and keeps no peak.
void increaseProbeMemoryAllocation(std::uint64_t amount) { TK_memor_probeMemoryAllocation += amount; }
void decreaseProbeMemoryAllocation(std::uint64_t amount) { TK_memor_probeMemoryAllocation -= amount; }
void memoryCheck() {}
