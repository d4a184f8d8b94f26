// Assignment of a fit's cases to cross-validation folds, drawn from one
// chain of random stream A, and the per-fold training and test lists.
#pragma once

struct FoldParmsObject {
  unsigned int caseCount;          // n
  unsigned int foldCount;          // k
  unsigned int trainingCapacity;   // n - ceil(n/k) + 1
  unsigned int testCapacity;       // ceil(n/k)
  unsigned int* fold;              // 1..n: fold of the i-th case of the fit
};

struct FoldObject {
  int foldNumber;
  unsigned int trainingCount;
  unsigned int testCount;
  unsigned int* trainingList;  // 1..trainingCapacity: positions, increasing
  unsigned int* testList;      // 1..testCapacity: positions, increasing
};

// Fold numbers 1..k for positions 1..n: a cyclic fill shuffled by draws
// without replacement from chain `streamIndex` of stream A, so every fold
// holds floor(n/k) or ceil(n/k) positions.  Refuses k = 0, 1 or k > n.
unsigned int* makeFolds(unsigned int streamIndex, unsigned int n, unsigned int k);
void freeFolds(unsigned int* fold, unsigned int n);

// The folds makeFolds would draw now, computed on a copy of the stream's
// state so that the stream itself does not move.  Possible only while
// chain A is bound to its per-tree routines, whose state is known.
bool canPeekFolds();
unsigned int* peekFolds(unsigned int streamIndex, unsigned int n, unsigned int k);

FoldParmsObject* makeFoldParmsObject(unsigned int streamIndex, unsigned int n, unsigned int k);
void freeFoldParmsObject(FoldParmsObject* parms);
FoldObject* makeFoldObject(int f, const FoldParmsObject* parms);
void freeFoldObject(const FoldParmsObject* parms, FoldObject* fold);
