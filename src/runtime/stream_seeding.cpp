#include "runtime/stream_seeding.h"

#include "runtime/random_streams.h"

namespace {

// The run seed is negative; its magnitude starts the 48271 generator.  The
// negation is done in unsigned arithmetic so that INT_MIN is defined too.
unsigned int startingWord(int seed) {
  unsigned int x = 0u - static_cast<unsigned int>(seed);
  lcgeneratorWide(&x, true);
  return x;
}

// The generator's values lie in 1 .. 2^31 - 2, so their negatives fit.
int nextSeedWord(unsigned int* x) {
  lcgeneratorWide(x, false);
  return -static_cast<int>(*x);
}

}  // namespace

void bindRandomChainsAB() {
  bindRandomChainA();
  ran1B = randomChainParallelB;
  randomSetChainB = randomSetChainParallelB;
  randomGetChainB = randomGetChainParallelB;
}

void bindRandomChainA() {
  ran1A = randomChainParallelA;
  randomSetChainA = randomSetChainParallelA;
  randomGetChainA = randomGetChainParallelA;
}

void seedForestStreamsForGrowth(int seed, unsigned int ntree, int* seedOut) {
  unsigned int x = startingWord(seed);
  for (unsigned int t = 1; t <= ntree; ++t) {
    randomSetChainA(t, nextSeedWord(&x));
    if (seedOut != nullptr) seedOut[t] = randomGetChainA(t);
  }
  for (unsigned int t = 1; t <= ntree; ++t) randomSetChainB(t, nextSeedWord(&x));
}

void seedForestStreamsForRestore(int seed, unsigned int ntree, const int* savedSeeds) {
  for (unsigned int t = 1; t <= ntree; ++t) randomSetChainA(t, savedSeeds[t]);
  unsigned int x = startingWord(seed);
  for (unsigned int t = 1; t <= ntree; ++t) randomSetChainB(t, nextSeedWord(&x));
}

void seedStandaloneLassoStream(int seed) {
  unsigned int x = startingWord(seed);
  randomSetChainA(1, nextSeedWord(&x));
}
