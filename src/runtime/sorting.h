// Sorting and indexing on 1-based vectors, with the order of operations of
// the published quicksort and heap sort routines, so that ties come out in
// the same order everywhere.
#pragma once

#include <cstdint>

// Sorts values[1..n] ascending in place.
void qksort(double* values, unsigned int n);
// order[1..n] lists values[1..n] ascending; values is not changed.
void indexx(unsigned int n, const double* values, unsigned int* order);
// Sorts values[1..n] (unsigned) ascending in place.
void hpsortui(unsigned int* values, unsigned int n);

// Sorts keys[1..n] ascending by their upper 32 bits, stably: keys with the
// same upper half keep their order.  Every upper half lies in
// lowHigh..highHigh (the span sets the number of passes); scratch[1..n] is
// work space.  For keys that pack a rank above a payload, e.g.
// (rank << 32) | case.
void radixSortHigh(std::uint64_t* keys, std::uint64_t* scratch, unsigned int n,
                   unsigned int lowHigh, unsigned int highHigh);

unsigned int upower(unsigned int x, unsigned int k);
unsigned int upower2(unsigned int k);
unsigned int ulog2(unsigned int x);
