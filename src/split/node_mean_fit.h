// The mean fit of a node: its in-bag mean yBar, the per-case mean
// predictions and the two mean risks, with an all-zero coefficient vector.
// Used for every candidate daughter of a CART split and for a node whose
// lasso fit is rejected.
#pragma once

struct NodeDerived;

// Preconditions: augm is set.  Allocates beta (1..p + 1, all 0), sets yBar
// (NaN without in-bag cases), yHatMean at the node's in-bag and out-of-bag
// cases when the node has that vector, emprRiskCart and oobEmprRiskCart.  Leaves the lasso
// risks and yHatLasso untouched.  tree is not used.
void initializeBetaAndPredictedCart(unsigned int tree, NodeDerived* node);
