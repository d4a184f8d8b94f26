/*
 * Exercises the allocators for arrays with a chosen index range, along with the counters of
 * allocated memory. Each array is released with the bounds, and where there is one the kind, it
 * was requested with. Refused requests print a framed message and throw FatalError, and the tests
 * check both.
 */
#include <gtest/gtest.h>

#include "runtime/host.h"
#include "runtime/indexed_arrays.h"
#include "support/console_capture.h"

namespace {

// The text follows directly after a "MELDRA:  " prefix, so messages that begin with a newline
// leave that prefix alone on its line.
std::string nrFrame(const char* text) {
  return std::string("\nMELDRA\nMELDRA:  *** ERROR *** \nMELDRA:  Numerical Recipes Run-Time Error:\nMELDRA:  ") +
         text + "\nMELDRA:  Please Contact Technical Support.\nMELDRA:  The application will now exit.\n";
}

}  // namespace

TEST(IndexedArrays, EmptyRangeIsRefusedWithTheFrame) {
  ConsoleCapture console;
  EXPECT_THROW(uivector(1, 0), FatalError);
  EXPECT_EQ(console.text(), nrFrame("\n  Illegal indices in gvector()."));
}

// Two extra slots lie below the lower bound: v[0] and v[-1] for a range from 1, list[-2] and
// list[-1] for a range from 0.
TEST(IndexedArrays, SpareSlotsAndRangeAreAddressable) {
  const Index n = 5;
  double* v = dvector(1, n);
  for (Index i = 1; i <= n; ++i) v[i] = static_cast<double>(i);
  v[0] = -1.0;
  v[-1] = -2.0;
  EXPECT_EQ(v[n], 5.0);
  free_dvector(v, 1, n);

  void** list = new_vvector(0, n, 20);
  // A signed counter is needed because the loop starts at -2.
  for (long i = -2; i <= static_cast<long>(n); ++i) list[i] = nullptr;
  free_new_vvector(list, 0, n, 20);
}

TEST(IndexedArrays, PointerKinds) {
  ConsoleCapture console;
  for (unsigned int kind : {11u, 29u, 30u, 34u}) {
    // Each expected text is a single frame, so the output of the previous kind has to go first.
    console.clear();
    EXPECT_THROW(new_vvector(1, 3, kind), FatalError);
    EXPECT_EQ(console.text(), nrFrame("\n  Illegal case in new_vvector()."));
  }
  // Kind 26 is valid but yields null instead of an array, and the matching free accepts that null.
  EXPECT_EQ(new_vvector(1, 3, 26), nullptr);
  free_new_vvector(nullptr, 1, 3, 26);
  console.clear();
  EXPECT_THROW(new_vvectorDerived(1, 3, 2), FatalError);
  EXPECT_EQ(console.text(), nrFrame("\n  Illegal case in new_vvectorDerived()."));
  void** folds = new_vvectorDerived(1, 3, 1);
  free_new_vvectorDerived(folds, 1, 3, 1);
}

TEST(IndexedArrays, MatricesHaveIndependentRows) {
  double** m = dmatrix(1, 3, 1, 4);
  for (Index i = 1; i <= 3; ++i)
    for (Index j = 1; j <= 4; ++j) m[i][j] = 10.0 * i + j;
  EXPECT_EQ(m[2][3], 23.0);
  // In a tightly packed block with columns 1 to 4, the last element of row 1 would have the
  // address m[2] + 0. The inequality therefore rules out rows laid end to end.
  EXPECT_NE(m[1] + 4, m[2] + 0);
  free_dmatrix(m, 1, 3, 1, 4);
  int** k = imatrix(1, 2, 0, 31);
  k[2][0] = 7;
  k[2][31] = 8;
  free_imatrix(k, 1, 2, 0, 31);
}

// The "min" counter follows the current amount, 10 - 4 + 2 = 8, while the "max" counter stays at
// the peak of 10.
TEST(IndexedArrays, MemoryCountersKeepTheHighestAmount) {
  setMinMemoryAllocation(0);
  setMaxMemoryAllocation(0);
  increaseMemoryAllocation(10);
  decreaseMemoryAllocation(4);
  increaseMemoryAllocation(2);
  EXPECT_EQ(getMinMemoryAllocation(), 8u);
  EXPECT_EQ(getMaxMemoryAllocation(), 10u);
}
