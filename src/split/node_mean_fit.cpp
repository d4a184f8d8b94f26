#include "split/node_mean_fit.h"

#include <limits>

#include "runtime/indexed_arrays.h"
#include "split/augmentation.h"
#include "tree/node.h"

void initializeBetaAndPredictedCart(unsigned int, NodeDerived* node) {
  const AugmentationObjCommon* common = node->augm->common;
  const double* y = common->response;
  const unsigned int length = common->featureCount + 1;
  // A caller that rejects a lasso fit releases beta first; releasing here
  // as well keeps a forgotten one from leaking.
  releaseNodeCoefficients(node, length);
  node->beta = makeNodeCoefficients(node, length);
  for (unsigned int j = 1; j <= length; ++j) node->beta[j] = 0.0;

  // A node without the vector (a CART daughter) gets its fit only.
  double* yHatMean = node->yHatMean;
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
    }
    if (yHatMean != nullptr)
      for (unsigned int k = 1; k <= n; ++k) yHatMean[node->rmbrIndex[k]] = node->yBar;
    node->emprRiskCart = risk;
  } else {
    node->emprRiskCart = 0.0;
    node->yBar = std::numeric_limits<double>::quiet_NaN();
  }

  double oobRisk = 0.0;
  for (unsigned int k = 1; k <= node->oobSize; ++k) {
    const unsigned int h = node->oobIndex[k];
    const double residual = y[h] - node->yBar;
    oobRisk += residual * residual;
  }
  if (yHatMean != nullptr)
    for (unsigned int k = 1; k <= node->oobSize; ++k) yHatMean[node->oobIndex[k]] = node->yBar;
  node->oobEmprRiskCart = oobRisk;
}
