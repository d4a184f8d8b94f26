#pragma once
// Runs one forest call in GROW (1), PRED (2) or REST (4): true when the
// forest was run and its output written, false when a check or the data
// layer refused the call or the user interrupted the trees (callInterrupted()
// then tells so).
bool vskMain(unsigned int mode, int seed);

// Threads of the forest's per-tree loops: the call's threads when the
// trees run in parallel, else one.
int forestThreads();
