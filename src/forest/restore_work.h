// The work on one saved tree in REST and PRED: the tree's sample has been
// drawn again from its restored stream; the tree is rebuilt from the forest
// arrays, the training cases (REST) or the new cases (PRED) are placed in
// its leaves, and its predictions are added to the ensembles.
#pragma once

struct NodeDerived;

// `root` is the tree's fresh root and `sample` (1..sampleSize) the sample
// drawn for it; both stay the caller's to release.
void restoreTreeWork(unsigned int mode, unsigned int tree, NodeDerived* root,
                     unsigned int* sample, unsigned int sampleSize);

// Centered prediction needs every node's in-bag cases, which a restored
// tree does not have: they are collected again from the sample, through
// the leaves' saved in-bag lists, and checked against the saved sizes.
void rebuildInBagLists(unsigned int tree, NodeDerived* root, const unsigned int* sample,
                       unsigned int sampleSize);
