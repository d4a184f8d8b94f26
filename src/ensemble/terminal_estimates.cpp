/*
 * Fills a terminal's record from its finished leaf and settles the leaf's predictions.
 * calculateAllTerminalNodeOutcomesVSK copies the leaf's case lists, into the record pool when the
 * terminal has one and onto the heap otherwise. It then calls calculateMeanResponseCDL, which may
 * turn the leaf into a mean leaf or recompute the out-of-bag predictions of one that keeps its
 * lasso fit.
 */
#include "ensemble/terminal_estimates.h"

#include <cstddef>

#include "data/predefined_arrays.h"
#include "frame/option_bits.h"
#include "frame/run_state.h"
#include "lasso/node_basis.h"
#include "split/augmentation.h"
#include "runtime/host.h"
#include "runtime/indexed_arrays.h"
#include "tree/node.h"
#include "tree/record_pool.h"
#include "tree/terminal.h"

TerminalOutcomesFn calculateAllTerminalNodeOutcomes = nullptr;

namespace {

// Returns a pointer one slot into the carved block for 1-based use: with n = 3, five slots are
// carved and entries 1..3 are slots 2..4 counted from 0. Widening n first keeps n + 2 from
// wrapping where size_t is the wider type.
unsigned int* carveUnsignedVector(RecordPool* pool, unsigned int n) {
  return static_cast<unsigned int*>(carveRecord(pool, (static_cast<std::size_t>(n) + 2) *
                                                          sizeof(unsigned int))) +
         1;
}

// capacity must be at least count; entries beyond count are not set here.
unsigned int* copyList(RecordPool* pool, const unsigned int* source, unsigned int count,
                       unsigned int capacity) {
  unsigned int* copy = pool != nullptr ? carveUnsignedVector(pool, capacity) : uivector(1, capacity);
  for (unsigned int i = 1; i <= count; ++i) copy[i] = source[i];
  return copy;
}

void restrictOutOfBagPredictions(unsigned int tree, TerminalDerived* terminal) {
  NodeDerived* leaf = terminal->node;
  const unsigned int S = VK_basisSourceSize;
  double* center = dvector(1, S);
  double* work = dvector(1, S);
  NodeSupport* support = makeNodeSupport(S);
  // The centre and support are rebuilt from the terminal's rmbrIdent cases, so that list must be
  // filled before this runs.
  if (!computeNodeCenterAndSupport(terminal->rmbrCount, terminal->rmbrIdent, VK_weight,
                                   leaf->augm->common->response, center, support)) {
    freeNodeSupport(support);
    free_dvector(work, 1, S);
    free_dvector(center, 1, S);
    printR("\nVOSKAR:  *** ERROR *** ");
    printR("\nVOSKAR: Unable to reconstruct grow support for tree %u, node %u.", tree,
           leaf->nodeID);
    exit2R();
  }
  for (unsigned int k = 1; k <= terminal->ombrCount; ++k) {
    const unsigned int h = terminal->ombrIdent[k];
    leaf->yHatTree[h] =
        evaluateRestrictedNodePrediction(VK_basisSource, center, support, leaf->beta, h, work);
  }
  freeNodeSupport(support);
  free_dvector(work, 1, S);
  free_dvector(center, 1, S);
}

}  // namespace

void calculateAllTerminalNodeOutcomesVSK(unsigned int /*mode*/, unsigned int tree,
                                         TerminalDerived* terminal) {
  NodeDerived* leaf = terminal->node;
  terminal->predictedValue = leaf->yBar;
  terminal->membrCount = leaf->rmbrSize;
  terminal->rmbrCount = leaf->rmbrSize;
  terminal->ombrCount = leaf->oobSize;
  // A leaf always holds at least one case (daughters of size zero abort
  // the split), so the lists below have non-empty ranges.
  RecordPool* pool = terminal->pool;
  // Lists carved from the pool are not the terminal's own: ombrAlloc 0.
  terminal->ombrAlloc = pool != nullptr ? 0 : leaf->allSize;
  terminal->rmbrIdent = copyList(pool, leaf->rmbrIndex, leaf->rmbrSize, leaf->rmbrSize);
  // The capacity is allSize, the length that ombrAlloc records for a heap list.
  terminal->ombrIdent = copyList(pool, leaf->oobIndex, leaf->oobSize, leaf->allSize);
  terminal->ibgIdent = pool != nullptr ? carveUnsignedVector(pool, leaf->rmbrSize)
                                       : uivector(1, leaf->rmbrSize);
  const char* oobFlag = TK_oobMembershipFlag[tree];
  unsigned int ibg = 0;
  for (unsigned int k = 1; k <= leaf->allSize; ++k) {
    const unsigned int h = leaf->allIndex[k];
    // The list has room for rmbrSize entries, so the leaf must not hold more cases flagged 0 than
    // that.
    if (oobFlag[h] == 0) terminal->ibgIdent[++ibg] = h;
  }
  terminal->ibgCount = ibg;
  // Comes last because it reads the counts and lists set above.
  calculateMeanResponseCDL(tree, terminal);
}

void calculateMeanResponseCDL(unsigned int tree, TerminalDerived* terminal) {
  NodeDerived* leaf = terminal->node;
  terminal->predictedValue = leaf->yBar;
  if (VK_optLocal & OPTL_LEAF_MEAN) {
    // A tie goes to the mean: risks of 0.40 and 0.40 switch the leaf, 0.39 against 0.40 does not.
    // An NA in either risk keeps the fit as grown.
    if (!isNA(leaf->emprRisk) && !isNA(leaf->emprRiskCart) &&
        leaf->emprRisk >= leaf->emprRiskCart) {
      // Clearing hcut also keeps the restricted prediction below from overwriting the mean.
      leaf->hcut = 0;
      leaf->fitKind = FIT_MEAN;
      for (unsigned int k = 1; k <= leaf->allSize; ++k) {
        leaf->yHatTree[leaf->allIndex[k]] = terminal->predictedValue;
      }
    }
  }
  // Restricted prediction: a lasso leaf predicts its out-of-bag cases from
  // sources clamped to what it saw in bag, and within its response range.
  // Mean leaves keep what growth routed to them.
  if ((VK_optLocal & OPTL_RESTRICT) && leaf->hcut != 0 && terminal->ombrCount > 0) {
    restrictOutOfBagPredictions(tree, terminal);
  }
}
