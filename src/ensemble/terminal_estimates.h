// Leaf estimates of a finished tree: each leaf's terminal record gets its
// case lists and its constant prediction, and the tree's prediction vector
// holds at every training case the prediction of the leaf it falls in.
#pragma once

struct TerminalDerived;

using TerminalOutcomesFn = void (*)(unsigned int mode, unsigned int tree,
                                    TerminalDerived* terminal);
// Function-pointer slot, bound to calculateAllTerminalNodeOutcomesVSK by the
// forest drivers; growth calls it once per leaf in leaf-list order.
extern TerminalOutcomesFn calculateAllTerminalNodeOutcomes;

// `mode` is not used; `terminal` already points at its leaf.
void calculateAllTerminalNodeOutcomesVSK(unsigned int mode, unsigned int tree,
                                         TerminalDerived* terminal);
// The estimate step: the leaf's mean, and a lasso leaf that does not beat
// its mean in-bag demoted to a mean leaf (VK_optLocal 0x40).
void calculateMeanResponseCDL(unsigned int tree, TerminalDerived* terminal);
