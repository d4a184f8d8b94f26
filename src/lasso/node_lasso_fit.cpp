/*
 * Fits a node's cross-validated lasso beside its plain mean, and stores coefficients, fitted
 * values and risks in the node. The design is either the shared augmented columns or a basis built
 * around the node's own center; if that basis cannot be formed, the node gets the mean fit with
 * its lasso risks set to missing. Otherwise the path is fitted, the selected coefficients are
 * copied out, and in-bag values are filled before the risks that read them. The basis and its mask
 * belong to this call and are released at the end.
 */
#include "lasso/node_lasso_fit.h"

#include <cmath>
#include <limits>

#include "frame/option_bits.h"
#include "frame/run_state.h"
#include "lasso/cdl_info.h"
#include "lasso/cross_validation.h"
#include "lasso/predict_cdl.h"
#include "lasso/node_basis.h"
#include "runtime/host.h"
#include "runtime/indexed_arrays.h"
#include "split/augmentation.h"
#include "split/candidate_covariates.h"
#include "split/node_mean_fit.h"
#include "tree/node.h"

namespace {

// A term's in-bag variance must exceed this for the term to count as varying.
constexpr double kVarianceTolerance = 1e-9;

// The mean fit with the lasso marked as unusable.
void meanFitWithoutLasso(unsigned int tree, NodeDerived* node) {
  initializeBetaAndPredictedCart(tree, node);
  node->emprRisk = naReal();
  node->oobEmprRisk = naReal();
}

// A term may enter the node's lasso only when it is finite at every in-bag
// case and varies there.
unsigned char* basisMask(double* const* basis, unsigned int T, const NodeDerived* node) {
  const unsigned int n = node->rmbrSize;
  unsigned char* mask = reinterpret_cast<unsigned char*>(cvector(1, T));
  for (unsigned int j = 1; j <= T; ++j) {
    // A single case cannot show variation, so with n of 0 or 1 every term is masked out.
    unsigned char usable = n > 1 ? 1 : 0;
    for (unsigned int k = 1; usable && k <= n; ++k) {
      if (!std::isfinite(basis[j][node->rmbrIndex[k]])) usable = 0;
    }
    if (usable) {
      // Reached only when every listed value is finite. The variance itself is tested too, since
      // finite values can still overflow when squared.
      double variance = 0.0;
      getVarianceSinglePass(n, node->rmbrIndex, basis[j], nullptr, &variance);
      usable = (std::isfinite(variance) && variance > kVarianceTolerance) ? 1 : 0;
    }
    mask[j] = usable;
  }
  return mask;
}

// Fills the mean prediction and its risks for both case lists. In-bag responses 1, 2 and 6 give
// yBar = 3 and a risk of 4 + 1 + 9 = 14; out-of-bag cases are measured against that same in-bag
// mean.
void meanValues(NodeDerived* node, const double* y) {
  const unsigned int n = node->rmbrSize;
  if (n > 0) {
    double sum = 0.0;
    for (unsigned int k = 1; k <= n; ++k) sum += y[node->rmbrIndex[k]];
    node->yBar = sum / n;
    double risk = 0.0;
    for (unsigned int k = 1; k <= n; ++k) {
      const unsigned int h = node->rmbrIndex[k];
      const double residual = y[h] - node->yBar;
      risk += residual * residual;
      node->yHatMean[h] = node->yBar;
    }
    node->emprRiskCart = risk;
  } else {
    // With no in-bag case there is no mean. The NaN carries into the out-of-bag predictions and
    // risk below, while that risk stays 0 if there are no out-of-bag cases either.
    node->yBar = std::numeric_limits<double>::quiet_NaN();
    node->emprRiskCart = 0.0;
  }
  double oobRisk = 0.0;
  for (unsigned int k = 1; k <= node->oobSize; ++k) {
    const unsigned int h = node->oobIndex[k];
    const double residual = y[h] - node->yBar;
    oobRisk += residual * residual;
    node->yHatMean[h] = node->yBar;
  }
  node->oobEmprRiskCart = oobRisk;
}

// The out-of-bag lasso predictions and risk.  Over the augmented design
// every term is added (an excluded product feature has no column and a
// zero coefficient); over a node basis terms with a zero coefficient are
// skipped.
void outOfBagLasso(NodeDerived* node, const double* y, double* const* design, unsigned int P,
                   bool basisDesign) {
  // Reads node->beta, so the selected coefficients must have been copied there first.
  const double* beta = node->beta;
  double risk = 0.0;
  for (unsigned int k = 1; k <= node->oobSize; ++k) {
    const unsigned int h = node->oobIndex[k];
    double prediction = beta[1];
    for (unsigned int j = 1; j <= P; ++j) {
      const double b = beta[j + 1];
      // The null test must come before design[j][h] is read. In a basis every row exists, so there
      // the test on b only saves work, and keeps a non-finite term value with a zero coefficient
      // from turning the sum into NaN.
      if (basisDesign ? b == 0.0 : design[j] == nullptr) continue;
      prediction += b * design[j][h];
    }
    node->yHatLasso[h] = prediction;
    const double residual = y[h] - prediction;
    risk += residual * residual;
  }
  node->oobEmprRisk = risk;
}

}  // namespace

void initializeBetaAndPredicted(unsigned int tree, NodeDerived* node) {
  AugmentationObjCommon* common = node->augm->common;
  const unsigned int P = common->featureCount;
  double* y = common->response;
  if (common->hcut == 0) {
    node->beta = dvector(1, P + 1);
    printR("\nMELDRA:  *** ERROR *** ");
    printR("\nMELDRA:  CV Beta Initialization called when hcut is zero (0).");
    printR("\nMELDRA:  Please Contact Technical Support.");
    exit2R();
  }

  const bool basisDesign = (VK_optLocal & OPTL_CENTER) != 0;
  double** design = common->columns;
  unsigned char* mask = reinterpret_cast<unsigned char*>(node->augm->nodeMask);
  double** basis = nullptr;
  if (basisDesign) {
    // The node's coefficient vector is sized by the augmented design, so a
    // dictionary of another size cannot stand in for it.
    const unsigned int S = VK_basisSourceSize;
    bool formed = S > 0 && VK_basisTermSize == P;
    if (formed) {
      double* center = dvector(1, S);
      // An empty node is refused here because computeNodeCenter returns true for n = 0 without
      // writing the center.
      formed = node->rmbrSize > 0 &&
               computeNodeCenter(node->rmbrSize, node->rmbrIndex, VK_weight, center);
      if (formed) {
        basis = makeNodeBasis(center, node->rmbrSize, node->rmbrIndex, node->oobSize,
                              node->oobIndex);
        formed = basis != nullptr;
      }
      // The center is needed only while the basis is built: its entries are already centered, so
      // later predictions multiply them by beta directly.
      free_dvector(center, 1, S);
    }
    if (!formed) {
      meanFitWithoutLasso(tree, node);
      // Nothing is left to release: the center is freed above, the basis is null and the mask
      // still points at the node's own.
      return;
    }
    design = basis;
    mask = basisMask(basis, P, node);
  }

  node->beta = dvector(1, P + 1);
  const unsigned int n = node->rmbrSize;
  CDLInfo* path = crossValidationRegr(tree, VK_lambdaGrid, VK_lambdaGridSize, VK_lambdaMinRatio,
                                      VK_lambdaEpsilon, VK_convergThreshold, VK_maxIter,
                                      VK_efficiency, VK_weight, n, P, node->rmbrIndex, mask,
                                      VK_nfolds, y, design, FittedValues::leftToCaller);
  const unsigned int s = path->lambdaMinIndx;
  // Copied because the path, which holds these coefficients, is freed before returning. Slot 1 is
  // the intercept, hence P + 1 values.
  for (unsigned int j = 1; j <= P + 1; ++j) node->beta[j] = path->beta[s][j];
  if (n > 0) {
    // Only the selected lambda's fitted values are kept, so only they are
    // computed.
    double* fitted = dvector(1, n);
    predictCDLIndexInto(path, s, n, node->rmbrIndex, design, fitted);
    // fitted is indexed by position in the in-bag list and yHatLasso by case number, so rmbrIndex
    // translates.
    for (unsigned int k = 1; k <= n; ++k) node->yHatLasso[node->rmbrIndex[k]] = fitted[k];
    free_dvector(fitted, 1, n);
  }
  meanValues(node, y);

  // Without the flag both lasso risks are marked missing, though beta and the in-bag yHatLasso
  // stay as set above; out-of-bag entries of yHatLasso are not written on this branch.
  if (path->nonZeroFlag != 1) {
    node->emprRisk = naReal();
    node->oobEmprRisk = naReal();
  } else {
    double risk = 0.0;
    for (unsigned int k = 1; k <= n; ++k) {
      const unsigned int h = node->rmbrIndex[k];
      const double residual = y[h] - node->yHatLasso[h];
      risk += residual * residual;
    }
    node->emprRisk = risk;
    // Must run before the basis is freed, since design points to it in basis mode.
    outOfBagLasso(node, y, design, P, basisDesign);
  }

  freeCDLInfo(path);
  // Outside basis mode the design and mask belong to the augmentation object and must not be freed
  // here.
  if (basisDesign) {
    free_cvector(reinterpret_cast<char*>(mask), 1, P);
    freeNodeBasis(basis);
  }
}
