#include "grow/forest_locks.h"

#include <algorithm>

#include "data/incoming_arrays.h"
#include "frame/option_bits.h"
#include "frame/run_state.h"

LockType TK_lockEnsbUpdtCount;
LockType TK_lockPerf;
LockType* TK_lockDENoens = nullptr;
LockType* TK_lockDENfens = nullptr;

namespace {

unsigned int g_oobLocks = 0;
unsigned int g_fullLocks = 0;

void initLock(LockType* lock) {
#ifdef _OPENMP
  omp_init_lock(lock);
#else
  *lock = 0;
#endif
}

void destroyLock(LockType* lock) {
#ifdef _OPENMP
  omp_destroy_lock(lock);
#else
  (void)lock;
#endif
}

LockType* stackCaseLocks(unsigned int count) {
  LockType* locks = ompvector(1, count);
  for (unsigned int i = 1; i <= count; ++i) initLock(&locks[i]);
  return locks;
}

void unstackCaseLocks(LockType*& locks, unsigned int& count) {
  if (locks == nullptr) return;
  for (unsigned int i = 1; i <= count; ++i) destroyLock(&locks[i]);
  free_ompvector(locks, 1, count);
  locks = nullptr;
  count = 0;
}

// One lock per case of the accumulators the ensembles update.  With
// counting-process data the cases are grouped into subjects; the vector
// then covers both, so that no case of the accumulators is left without
// its lock.
unsigned int caseLockCount(unsigned int mode) {
  if (mode == RF_PRED) return TK_fobservationSize;
  if (TK_statusIndex > 0 && TK_startTimeIndex > 0)
    return std::max(TK_subjSize, TK_observationSize);
  return TK_observationSize;
}

}  // namespace

void stackLocksOpenMP(unsigned int mode) {
  initLock(&TK_lockEnsbUpdtCount);
  initLock(&TK_lockPerf);
  const unsigned int count = caseLockCount(mode);
  // A call that aborted left its locks behind; they are not ours to free.
  TK_lockDENoens = TK_lockDENfens = nullptr;
  g_oobLocks = g_fullLocks = 0;
  if (count == 0) return;
  if (mode == RF_PRED) {
    if (TK_opt & OPT_FENS) {
      TK_lockDENfens = stackCaseLocks(count);
      g_fullLocks = count;
    }
    return;
  }
  if (TK_opt & OPT_OENS) {
    TK_lockDENoens = stackCaseLocks(count);
    g_oobLocks = count;
  }
  if (TK_opt & OPT_FENS) {
    TK_lockDENfens = stackCaseLocks(count);
    g_fullLocks = count;
  }
}

void unstackLocksOpenMP(unsigned int) {
  unstackCaseLocks(TK_lockDENfens, g_fullLocks);
  unstackCaseLocks(TK_lockDENoens, g_oobLocks);
  destroyLock(&TK_lockPerf);
  destroyLock(&TK_lockEnsbUpdtCount);
}

void stackLocksPosix(unsigned int) {}
void unstackLocksPosix(unsigned int) {}
