// Indexed arrays: vectors allocated for an index range nl..nh chosen by the
// caller (almost always 1..n), with two addressable spare slots ahead of
// nl; matrices as a vector of separately allocated rows; raw blocks for
// records.  An empty range (nh < nl, e.g. 1..0) is refused and aborts.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _OPENMP
#include <omp.h>
using LockType = omp_lock_t;
#else
using LockType = int;
#endif

using Index = std::uint64_t;

[[noreturn]] void nrerror(const char* text);

void* gblock(std::size_t size);
void free_gblock(void* block);

void* gvector(Index nl, Index nh, std::size_t elementSize);
void free_gvector(void* block, Index nl, Index nh, std::size_t elementSize);

char* cvector(Index nl, Index nh);
void free_cvector(char* v, Index nl, Index nh);
int* ivector(Index nl, Index nh);
void free_ivector(int* v, Index nl, Index nh);
unsigned int* uivector(Index nl, Index nh);
void free_uivector(unsigned int* v, Index nl, Index nh);
std::uint64_t* ulvector(Index nl, Index nh);
void free_ulvector(std::uint64_t* v, Index nl, Index nh);
double* dvector(Index nl, Index nh);
void free_dvector(double* v, Index nl, Index nh);
LockType* ompvector(Index nl, Index nh);
void free_ompvector(LockType* v, Index nl, Index nh);

// Pointer vectors.  The kind names what the pointers designate; every
// accepted kind has the same layout.  Kind 26 designates nothing and gives
// a null handle.
void** new_vvector(Index nl, Index nh, unsigned int kind);
void free_new_vvector(void** v, Index nl, Index nh, unsigned int kind);
void** new_vvectorDerived(Index nl, Index nh, unsigned int kind);
void free_new_vvectorDerived(void** v, Index nl, Index nh, unsigned int kind);

int** imatrix(Index nrl, Index nrh, Index ncl, Index nch);
void free_imatrix(int** m, Index nrl, Index nrh, Index ncl, Index nch);
double** dmatrix(Index nrl, Index nrh, Index ncl, Index nch);
void free_dmatrix(double** m, Index nrl, Index nrh, Index ncl, Index nch);

// For sizes chosen outside the library (a service client's batch): as the
// allocators above, but an allocation that fails gives nullptr, with
// nothing left allocated, instead of ending the call.  Released by the
// matching free routines.
int* ivectorOrNull(Index nl, Index nh);
unsigned int* uivectorOrNull(Index nl, Index nh);
double* dvectorOrNull(Index nl, Index nh);
double** dmatrixOrNull(Index nrl, Index nrh, Index ncl, Index nch);

// Typed views over new_vvector, so callers need no casts.
template <class T>
T** pointerVector(Index nl, Index nh, unsigned int kind) {
  return reinterpret_cast<T**>(new_vvector(nl, nh, kind));
}
template <class T>
void freePointerVector(T** v, Index nl, Index nh, unsigned int kind) {
  free_new_vvector(reinterpret_cast<void**>(v), nl, nh, kind);
}

// Memory accounting.  The allocators do not report to these counters; they
// exist for callers that want to keep their own tally.
void setMaxMemoryAllocation(std::uint64_t value);
void setMinMemoryAllocation(std::uint64_t value);
void setProbeMemoryAllocation(std::uint64_t value);
std::uint64_t getMaxMemoryAllocation();
std::uint64_t getMinMemoryAllocation();
std::uint64_t getProbeMemoryAllocation();
void increaseMemoryAllocation(std::uint64_t amount);
void decreaseMemoryAllocation(std::uint64_t amount);
void increaseProbeMemoryAllocation(std::uint64_t amount);
void decreaseProbeMemoryAllocation(std::uint64_t amount);
void memoryCheck();
