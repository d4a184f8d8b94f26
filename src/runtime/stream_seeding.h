// Seeding of the per-tree random streams from the run's single negative
// seed.  Every stream receives a negative seed word, so its first draw
// builds its shuffle table from that word's magnitude.
#pragma once

// Binds ran1A/B, randomSetChainA/B and randomGetChainA/B to the per-tree
// routines (forest drivers).
void bindRandomChainsAB();
// Binds chain A only (standalone lasso run).
void bindRandomChainA();

// Growing: chain A takes the first ntree values of the 48271 generator
// started from -seed, chain B the next ntree.  When seedOut is given (a
// 1-based view: TK_seed_ when bit 0x40 of TK_opt is set) it receives each
// tree's chain-A seed word.
// Requires stackRandom(ntree, ntree, ...) and bindRandomChainsAB().
void seedForestStreamsForGrowth(int seed, unsigned int ntree, int* seedOut);

// Restoring, predicting and the real-time service: chain A takes the seed
// words recorded at growth (savedSeeds[1..ntree]); chain B takes the first
// ntree values of the 48271 generator started from -seed.
void seedForestStreamsForRestore(int seed, unsigned int ntree, const int* savedSeeds);

// Standalone lasso run: stream 1 of chain A gets the first value of the
// 48271 generator started from -seed.  Requires stackRandom(1, 0, 0, 0)
// and bindRandomChainA().
void seedStandaloneLassoStream(int seed);
