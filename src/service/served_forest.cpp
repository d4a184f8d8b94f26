#include "service/served_forest.h"

#include "runtime/host.h"

// ---------------------------------------------------------------------------
// STUB, to be filled by the forest restore work.  Restoring needs the data
// layer, the tree records and restoreTreeLOT; predicting needs the new-case
// membership arrays and getTestMembershipLOT.  Until they exist the service
// refuses to start rather than serve predictions it cannot make.
//
// What the filled-in version does:
//   restore:  stack the incoming data, per-tree, factor and training arrays;
//             clear the serial tree counters; VK_threadV = 1; chain A of
//             each tree from TK_seed_, chain B from the run seed; the OpenMP
//             locks (TK_lockDENfens over 1..65535, the largest batch); the
//             node/terminal/variance hooks; the augmentation object; the
//             forest arrays (stackForestObjectsAuxOnlyVSK); VK_yHatAbsolute;
//             then parallelFor(TK_numThreads, TK_getTreeCount, ...) running
//             acquireTreeRT(mode, TK_getTreeIndex[position]); then
//             VK_yHatAbsoluteTest.
//   predict:  TK_fobservationIn = batch.xValues, TK_fobservationSize =
//             batch.rows, VK_fobservationInAugm = batch.augmValues; the test
//             augmentation and new-case membership; TK_fullEnsembleDen and
//             VK_cdl_fullEnsembleRGRnum[1] zeroed over 1..rows;
//             parallelFor(threads, TK_getTreeCount, ...) running
//             predictTreeRT(tree); prediction[k] = numerator[k] /
//             denominator[k]; release the batch's arrays.
//   release:  everything restore made, in reverse order.
// ---------------------------------------------------------------------------

bool restoreServedForest(unsigned int, int, ServedForest* forest) {
  forest->restored = false;
  printR("\nVOSKAR:  *** ERROR *** ");
  printR("\nVOSKAR: The real-time service cannot restore a forest in this build.");
  return false;
}

void predictServedForest(void*, const BatchView& batch, int, double* prediction) {
  for (unsigned int k = 1; k <= batch.rows; ++k) prediction[k] = naReal();
}

void releaseServedForest(ServedForest* forest) { forest->restored = false; }
