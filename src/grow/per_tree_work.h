// Everything one tree does in one forest call, run by the forest driver's
// tree loop on whichever thread the tree falls to.
#pragma once

void acquireTree(unsigned int mode, unsigned int tree);

// Called by acquireTree, when set, with the tree and the OpenMP thread that
// works it; lets tests see the schedule of the tree loop.
extern void (*acquireTreeObserver)(unsigned int tree, int thread);
