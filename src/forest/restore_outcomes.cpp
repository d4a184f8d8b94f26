/*
 * Fills in what a rebuilt leaf predicts at the training cases in its two saved lists. A leaf with
 * a known mean writes that mean, while a leaf whose mean is NA is scored from its coefficients,
 * with centering and restriction choosing the formula. Scores go into the prediction vector hung
 * on the leaf's node, indexed by case number. A thread-local switch, set and put back by a scoped
 * object, turns off the scoring of cases but leaves the mean leaf's own value in place.
 */
#include "forest/restore_outcomes.h"

#include "data/factor_arrays.h"
#include "frame/option_bits.h"
#include "frame/run_state.h"
#include "lasso/node_basis.h"
#include "runtime/host.h"
#include "runtime/indexed_arrays.h"
#include "split/augmentation.h"
#include "tree/node.h"
#include "tree/terminal.h"

namespace {

[[noreturn]] void reconstructionError(const char* what, unsigned int tree, unsigned int nodeID) {
  printR("\nVOSKAR:  *** ERROR *** ");
  printR("\nVOSKAR: Unable to reconstruct %s for tree %u, node %u.", what, tree, nodeID);
  exit2R();
}

// beta[1] + sum_j beta[j + 1] * F_j(h) over the training design; product
// features left out of the design have no column and no weight.
double plainScore(const AugmentationObjCommon* common, const double* beta, unsigned int h) {
  double b = beta[1];
  for (unsigned int j = 1; j <= common->featureCount; ++j) {
    const double* column = common->columns[j];
    if (column != nullptr) b += beta[j + 1] * column[h];
  }
  return b;
}

// Centered basis score; terms with an exactly zero coefficient are skipped.
double centeredScore(const double* beta, const double* center, unsigned int h) {
  double b = beta[1];
  for (unsigned int j = 1; j <= VK_basisTermSize; ++j) {
    // The test is exact, so a tiny coefficient is still evaluated and only a true zero spares the
    // basis term.
    if (beta[j + 1] == 0.0) continue;
    b += beta[j + 1] * evaluateNodeBasisTerm(VK_basisSource, center, h, j);
  }
  return b;
}

// The score depends on the case alone, so a case listed twice in the in-bag list is written twice
// with the same value.
template <class Score>
void predictLists(double* yHat, const TerminalDerived* terminal, Score score) {
  for (unsigned int k = 1; k <= terminal->ombrCount; ++k) yHat[terminal->ombrIdent[k]] = score(terminal->ombrIdent[k]);
  for (unsigned int k = 1; k <= terminal->rmbrCount; ++k) yHat[terminal->rmbrIdent[k]] = score(terminal->rmbrIdent[k]);
}

// Needs the node's augmentation object, coefficients and prediction vector in place. Only
// out-of-bag cases are ever restricted, so a restricted leaf without any falls through to the
// centered or plain branch.
void restoreLassoLeaf(unsigned int tree, TerminalDerived* terminal) {
  NodeDerived* leaf = terminal->node;
  const AugmentationObjCommon* common = leaf->augm->common;
  const double* beta = leaf->beta;
  double* yHat = leaf->yHatTree;
  const bool centered = (VK_optLocal & OPTL_CENTER) != 0;
  const bool restricted = (VK_optLocal & OPTL_RESTRICT) != 0;
  const unsigned int S = VK_basisSourceSize;

  if (restricted && terminal->ombrCount > 0) {
    double* center = dvector(1, S);
    double* work = dvector(1, S);
    NodeSupport* support = makeNodeSupport(S);
    // Center and support come from the in-bag cases alone and must exist before the first
    // out-of-bag case is scored.
    if (!computeNodeCenterAndSupport(terminal->rmbrCount, terminal->rmbrIdent, VK_weight,
                                     common->response, center, support))
      reconstructionError("support", tree, leaf->nodeID);
    for (unsigned int k = 1; k <= terminal->ombrCount; ++k) {
      const unsigned int h = terminal->ombrIdent[k];
      yHat[h] = evaluateRestrictedNodePrediction(VK_basisSource, center, support, beta, h, work);
    }
    for (unsigned int k = 1; k <= terminal->rmbrCount; ++k) {
      const unsigned int h = terminal->rmbrIdent[k];
      // In-bag cases keep the unrestricted score even when restriction is on.
      yHat[h] = centered ? centeredScore(beta, center, h) : plainScore(common, beta, h);
    }
    freeNodeSupport(support);
    free_dvector(work, 1, S);
    free_dvector(center, 1, S);
    return;
  }
  if (centered) {
    double* center = dvector(1, S);
    if (!computeNodeCenter(terminal->rmbrCount, terminal->rmbrIdent, VK_weight, center))
      reconstructionError("center", tree, leaf->nodeID);
    predictLists(yHat, terminal, [&](unsigned int h) { return centeredScore(beta, center, h); });
    free_dvector(center, 1, S);
    return;
  }
  predictLists(yHat, terminal, [&](unsigned int h) { return plainScore(common, beta, h); });
}

// Whether this thread's restore needs the training cases' outcomes: not
// when it predicts new cases only, whose ensembles never read them; scoring
// every training case in every leaf made a prediction of one row cost the
// training set times the trees.
thread_local bool t_trainingOutcomes = true;

}  // namespace

TrainingOutcomes::TrainingOutcomes(bool wanted) : previous_(t_trainingOutcomes) {
  // The old setting is kept in the object, so nested scopes unwind to the value of the enclosing
  // one.
  t_trainingOutcomes = wanted;
}
TrainingOutcomes::~TrainingOutcomes() { t_trainingOutcomes = previous_; }

void restoreTerminalNodeOutcomesCDL(unsigned int tree, TerminalDerived* terminal) {
  if ((TK_opt & (OPT_FENS | OPT_OENS | OPT_PERF)) == 0 || TK_rNonFactorCount == 0) return;
  restoreMeanResponseCDL(tree, terminal);
}

void restoreMeanResponseCDL(unsigned int tree, TerminalDerived* terminal) {
  NodeDerived* leaf = terminal->node;
  // Without a prediction vector nothing is set, not even the leaf's own value.
  if (leaf->yHatTree == nullptr) return;
  // An NA mean marks a lasso leaf, which has no single value; predictedValue is left as it was.
  if (isNA(leaf->yBar)) {
    if (t_trainingOutcomes) restoreLassoLeaf(tree, terminal);
    return;
  }
  const double yBar = leaf->yBar;
  // Set before the switch is looked at, because a run on new cases still needs the leaf's mean.
  terminal->predictedValue = yBar;
  if (t_trainingOutcomes)
    predictLists(leaf->yHatTree, terminal, [yBar](unsigned int) { return yBar; });
}
