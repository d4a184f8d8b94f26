// Trees of CART splits and mean leaves only, walked case by case: every new
// case goes from the root to its leaf over a compact copy of the tree, its
// covariates read from one row-major row.  The cases land in the same
// leaves, in the same order, with the same predictions as when the tree's
// nodes partition their case lists one after another; only memory is
// touched in a better order.
#pragma once

struct NodeDerived;

// False, with nothing written, when the tree has a lasso split, a lasso
// leaf or a factor split.  `rows` holds the first `width` design features of test case i at
// rows[(i - 1) * width .. i * width - 1].
bool dropCartTreeByCase(unsigned int tree, NodeDerived* root, double* prediction,
                        const double* rows, unsigned int width);
