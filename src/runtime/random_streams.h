// Per-tree random streams.  Chain A draws cases (bootstraps, folds), chain
// B drives growth; each chain holds one generator state per tree, so a
// tree's draws never depend on the thread that grows it.
#pragma once

using RandomDraw = float (*)(unsigned int stream);
using RandomSet = void (*)(unsigned int stream, int value);
using RandomGet = int (*)(unsigned int stream);

// Function-pointer slots, bound by the drivers before use.
extern RandomDraw ran1A, ran1B, ran1C, ran1D;
extern RandomSet randomSetChainA, randomSetChainB, randomSetChainC, randomSetChainD;
extern RandomGet randomGetChainA, randomGetChainB, randomGetChainC, randomGetChainD;

// Chain state: seed words, output words, shuffle tables (rows 1..n, slots
// at positions 0..31 of each row).
extern int* seed1AValue;
extern int* seed1BValue;
extern int* seed1CValue;
extern int* seed1DValue;
extern int* ran1A_iy;
extern int* ran1B_iy;
extern int* ran1C_iy;
extern int* ran1D_iy;
extern int** ran1A_iv;
extern int** ran1B_iv;
extern int** ran1C_iv;
extern int** ran1D_iv;

void stackRandom(unsigned int nA, unsigned int nB, unsigned int nC, unsigned int nD);
void unstackRandom(unsigned int nA, unsigned int nB, unsigned int nC, unsigned int nD);

float randomChainParallelA(unsigned int k);
float randomChainParallelB(unsigned int k);
float randomChainParallelC(unsigned int k);
float randomChainParallelD(unsigned int k);
void randomSetChainParallelA(unsigned int k, int value);
void randomSetChainParallelB(unsigned int k, int value);
void randomSetChainParallelC(unsigned int k, int value);
void randomSetChainParallelD(unsigned int k, int value);
int randomGetChainParallelA(unsigned int k);
int randomGetChainParallelB(unsigned int k);
int randomGetChainParallelC(unsigned int k);
int randomGetChainParallelD(unsigned int k);

// One draw in (0, 1) of the shuffled minimal-standard generator; updates
// the output word, the table row and the seed word in place.
float ran1_generic(int* outputWord, int* tableRow, int* seedWord);

// The 48271 Lehmer generator that derives the streams' seeds.
void lcgeneratorWide(unsigned int* word, bool initialise);
