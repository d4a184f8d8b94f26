// What every tree does before it is grown or restored: its per-case
// vectors, its root over all cases, and its bootstrap sample.  Growing,
// restoring and the real-time service share these steps.
#pragma once

struct NodeDerived;

// Pointer kinds of the per-tree case vectors.
constexpr unsigned int KIND_NODE = 4;
constexpr unsigned int KIND_TERMINAL = 5;

void stackTreeVectors(unsigned int t, unsigned int n);
// Release what stackTreeVectors made, in two parts: the case vectors the
// tree needs while it is worked, and the leaf list with the terminal
// memberships, which the forest writers read after the tree loop.
void unstackTreeCaseVectors(unsigned int t, unsigned int n);
void unstackTreeLeaves(unsigned int t, unsigned int n);
NodeDerived* makeRoot(unsigned int t, unsigned int n);
unsigned int sampleSizeOf(unsigned int n);
// Draws tree t's sample into sample[1..s]; bootCountOut, when given, is
// the tree's row of "bootstrapCount".  False when the tree drew no case.
bool drawSample(unsigned int t, const NodeDerived* root, unsigned int* sample, unsigned int s,
                int* bootCountOut);
