// The OpenMP locks of a forest run: the ensemble update counter, the
// performance sums, and one lock per case and ensemble.
#pragma once

#include "runtime/indexed_arrays.h"

extern LockType TK_lockEnsbUpdtCount;
extern LockType TK_lockPerf;
extern LockType* TK_lockDENoens;  // 1..cases, out-of-bag accumulators
extern LockType* TK_lockDENfens;  // 1..cases, all-trees accumulators

void stackLocksOpenMP(unsigned int mode);
void unstackLocksOpenMP(unsigned int mode);
void stackLocksPosix(unsigned int mode);
void unstackLocksPosix(unsigned int mode);
