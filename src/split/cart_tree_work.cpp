/*
 * Lends one tree's reusable split-search memory to code on the same thread, from construction of a
 * CartTreeWork to its destruction. The earlier loan is saved and put back, so nested objects must
 * end in reverse order, on the thread that made them.
 */
#include "split/cart_tree_work.h"

#include "runtime/indexed_arrays.h"
#include "runtime/sampling_distributions.h"
#include "split/candidate_covariates.h"

namespace {

thread_local CartTreeWorkspace* lentWork = nullptr;

}  // namespace

CartTreeWorkspace* lentCartTreeWork() { return lentWork; }

char* cartTreeIndicator(CartTreeWorkspace* work, unsigned int observationCount) {
  // Grows only: after a request for 100, one for 50 returns the same vector. Growing drops the old
  // marks and invalidates earlier pointers.
  if (work->indicatorSize < observationCount) {
    if (work->indicator != nullptr) free_cvector(work->indicator, 1, work->indicatorSize);
    work->indicator = cvector(1, observationCount);
    work->indicatorSize = observationCount;
  }
  return work->indicator;
}

CartTreeWork::CartTreeWork(unsigned int capacity) : work_{}, previous_(lentWork) {
  work_.search = makeSplitVectorWork(capacity);
  work_.draw = makeDistributionObjRaw();
  work_.draw->drawList = nullptr;
  work_.draw->drawCapacity = 0;
  work_.draw->drawRemaining = 0;
  work_.indicator = nullptr;
  work_.indicatorSize = 0;
  // The in-bag lists of a tree's nodes add up to about the sample size per
  // level; the first block holds a few levels.
  initCaseListPool(&work_.lists, 8 * capacity);
  // Widened before multiplying, since 256 * 16777216 would wrap to 0 in 32 bits.
  initRecordPool(&work_.records, 256 * static_cast<std::size_t>(capacity));
  lentWork = &work_;
  previousRecords_ = lendRecordPool(&work_.records);
}

CartTreeWork::~CartTreeWork() {
  // Both loans end before the memory behind them is freed.
  lentWork = previous_;
  lendRecordPool(previousRecords_);
  deinitRecordPool(&work_.records);
  deinitCaseListPool(&work_.lists);
  if (work_.indicator != nullptr) free_cvector(work_.indicator, 1, work_.indicatorSize);
  unstackRandomCovariatesSimple(0, work_.draw);
  freeSplitVectorWork(work_.search);
}
