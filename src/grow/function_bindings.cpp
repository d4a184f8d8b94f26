#include "grow/function_bindings.h"

#include "ensemble/terminal_estimates.h"
#include "split/candidate_covariates.h"
#include "tree/node.h"
#include "tree/terminal.h"

// Every forest mode grows or restores the same records, so the bindings do
// not depend on the mode.
void bindForestFunctionSlots(unsigned int /*mode*/) {
  makeNode = makeNodeDerived;
  freeNode = freeNodeDerived;
  makeTerminal = makeTerminalDerived;
  freeTerminal = freeTerminalDerived;
  getVariance = getVarianceSinglePass;
  calculateAllTerminalNodeOutcomes = calculateAllTerminalNodeOutcomesVSK;
}
