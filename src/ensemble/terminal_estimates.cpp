#include "ensemble/terminal_estimates.h"

#include "data/predefined_arrays.h"
#include "frame/option_bits.h"
#include "frame/run_state.h"
#include "runtime/host.h"
#include "runtime/indexed_arrays.h"
#include "tree/node.h"
#include "tree/terminal.h"

TerminalOutcomesFn calculateAllTerminalNodeOutcomes = nullptr;

namespace {

unsigned int* copyList(const unsigned int* source, unsigned int count, unsigned int capacity) {
  unsigned int* copy = uivector(1, capacity);
  for (unsigned int i = 1; i <= count; ++i) copy[i] = source[i];
  return copy;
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
  terminal->ombrAlloc = leaf->allSize;
  terminal->rmbrIdent = copyList(leaf->rmbrIndex, leaf->rmbrSize, leaf->rmbrSize);
  terminal->ombrIdent = copyList(leaf->oobIndex, leaf->oobSize, leaf->allSize);
  terminal->ibgIdent = uivector(1, leaf->rmbrSize);
  const char* oobFlag = TK_oobMembershipFlag[tree];
  unsigned int ibg = 0;
  for (unsigned int k = 1; k <= leaf->allSize; ++k) {
    const unsigned int h = leaf->allIndex[k];
    if (oobFlag[h] == 0) terminal->ibgIdent[++ibg] = h;
  }
  terminal->ibgCount = ibg;
  calculateMeanResponseCDL(tree, terminal);
}

void calculateMeanResponseCDL(unsigned int /*tree*/, TerminalDerived* terminal) {
  NodeDerived* leaf = terminal->node;
  terminal->predictedValue = leaf->yBar;
  if (VK_optLocal & OPTL_LEAF_MEAN) {
    if (!isNA(leaf->emprRisk) && !isNA(leaf->emprRiskCart) &&
        leaf->emprRisk >= leaf->emprRiskCart) {
      leaf->hcut = 0;
      leaf->fitKind = FIT_MEAN;
      for (unsigned int k = 1; k <= leaf->allSize; ++k) {
        leaf->yHatTree[leaf->allIndex[k]] = terminal->predictedValue;
      }
    }
  }
  // Restricted prediction of lasso leaves (VK_optLocal 0x400) clamps the
  // out-of-bag predictions to the leaf's in-bag support; it arrives with
  // the node basis.  Mean leaves keep what growth routed to them.
}
