// The cross-validated lasso fit of a tree node: the lasso engine run on the
// node's in-bag cases (with their bootstrap repeats) over the node's design
// -- the augmented features under the node's feature mask, or, in centered
// basis mode, the node's own basis terms -- keeping the coefficients of the
// selected lambda and filling the node's fitted values and its four risks.
//
// The node's folds are drawn from chain A of the tree's stream, so a node's
// fit does not depend on how many threads run.  When trees grow in
// parallel the fit's cross-validation runs on one thread (VK_threadV = 1).
#pragma once

struct NodeDerived;

// Preconditions: augm, yHatLasso and yHatMean are set; beta is not.
// Allocates beta (1..p + 1) and sets yHatLasso and yHatMean at the node's
// in-bag and out-of-bag cases, yBar, emprRisk, oobEmprRisk, emprRiskCart,
// oobEmprRiskCart.  A null lasso fit leaves NA in both lasso risks.
void initializeBetaAndPredicted(unsigned int tree, NodeDerived* node);
