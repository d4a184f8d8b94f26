/*
 * Deals cases into cross-validation folds and splits them into lists per fold. makeFolds and
 * peekFolds share one shuffle and differ in where its numbers come from: the live stream, or a
 * local copy of its state. makeFoldParmsObject draws the fold vector and fixes the list sizes;
 * makeFoldObject then scans that vector for one fold. The parms must outlive the fold objects,
 * because freeing those reads the capacities.
 */
#include "lasso/fold_assignment.h"

#include <cmath>
#include <cstring>

#include "runtime/host.h"
#include "runtime/indexed_arrays.h"
#include "runtime/random_streams.h"

namespace {

// Shuffle slots of one stream, at positions 0..31 of its table row.
constexpr int kPeekTableSize = 32;

void checkFoldCount(unsigned int n, unsigned int k) {
  if (k != 0 && k != 1 && k <= n) return;
  printR("\nMELDRA:  *** ERROR *** ");
  printR("\nMELDRA:  nfolds is zero, one or greater than n:  %10d vs. %10d", static_cast<int>(k),
         static_cast<int>(n));
  printR("\nMELDRA:  Please Contact Technical Support.");
  exit2R();
}

}  // namespace

namespace {

// The cyclic fill 1..k shuffled by draws without replacement; `draw`
// yields the stream's next number in (0, 1).
template <class Draw>
void fillFolds(unsigned int n, unsigned int k, unsigned int* fold, Draw&& draw) {
  unsigned int* work = uivector(1, n);
  for (unsigned int i = 1; i <= n; ++i) work[i] = ((i - 1) % k) + 1;
  for (unsigned int j = 1; j <= n; ++j) {
    // With u in (0, 1), ceil(m * u) falls in 1..m, the slots still undealt. For n = 5 and k = 2
    // work starts as 1 2 1 2 1; a first u of 0.3 gives q = 2, so fold[1] = 2 and slot 2 takes slot
    // 5's value.
    const unsigned int m = n - j + 1;
    const double u = draw();
    const unsigned int q = static_cast<unsigned int>(std::ceil(static_cast<double>(m) * u));
    fold[j] = work[q];
    work[q] = work[m];
  }
  free_uivector(work, 1, n);
}

}  // namespace

unsigned int* makeFolds(unsigned int streamIndex, unsigned int n, unsigned int k) {
  checkFoldCount(n, k);
  unsigned int* fold = uivector(1, n);
  fillFolds(n, k, fold, [streamIndex] { return ran1A(streamIndex); });
  return fold;
}

bool canPeekFolds() { return ran1A == randomChainParallelA; }

unsigned int* peekFolds(unsigned int streamIndex, unsigned int n, unsigned int k) {
  checkFoldCount(n, k);
  int outputWord = ran1A_iy[streamIndex];
  int seedWord = seed1AValue[streamIndex];
  int table[kPeekTableSize];
  std::memcpy(table, ran1A_iv[streamIndex], sizeof table);
  unsigned int* fold = uivector(1, n);
  // The generator gets pointers to the local copies, so its updates stay out of the stream's own
  // state.
  fillFolds(n, k, fold, [&] { return ran1_generic(&outputWord, table, &seedWord); });
  return fold;
}

void freeFolds(unsigned int* fold, unsigned int n) { free_uivector(fold, 1, n); }

FoldParmsObject* makeFoldParmsObject(unsigned int streamIndex, unsigned int n, unsigned int k) {
  checkFoldCount(n, k);
  FoldParmsObject* parms = static_cast<FoldParmsObject*>(gblock(sizeof(FoldParmsObject)));
  parms->caseCount = n;
  parms->foldCount = k;
  // The smallest fold has floor(n/k) cases, which bounds the training lists. For n = 10 and k = 3
  // the folds hold 4, 3 and 3 cases, and the capacities come to 4 and 7.
  parms->testCapacity = (n + k - 1) / k;
  parms->trainingCapacity = n - parms->testCapacity + 1;
  parms->fold = makeFolds(streamIndex, n, k);
  return parms;
}

void freeFoldParmsObject(FoldParmsObject* parms) {
  freeFolds(parms->fold, parms->caseCount);
  free_gblock(parms);
}

FoldObject* makeFoldObject(int f, const FoldParmsObject* parms) {
  FoldObject* fold = static_cast<FoldObject*>(gblock(sizeof(FoldObject)));
  fold->foldNumber = f;
  fold->trainingList = uivector(1, parms->trainingCapacity);
  fold->testList = uivector(1, parms->testCapacity);
  unsigned int training = 0;
  unsigned int test = 0;
  const unsigned int target = static_cast<unsigned int>(f);
  // f must lie in 1..foldCount: with another value every case would go to trainingList, which can
  // be shorter than n.
  for (unsigned int i = 1; i <= parms->caseCount; ++i) {
    if (parms->fold[i] == target) fold->testList[++test] = i;
    else fold->trainingList[++training] = i;
  }
  fold->trainingCount = training;
  fold->testCount = test;
  return fold;
}

void freeFoldObject(const FoldParmsObject* parms, FoldObject* fold) {
  free_uivector(fold->testList, 1, parms->testCapacity);
  free_uivector(fold->trainingList, 1, parms->trainingCapacity);
  free_gblock(fold);
}
