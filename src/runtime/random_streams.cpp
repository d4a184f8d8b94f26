#include "runtime/random_streams.h"

#include <cstdint>

#include "runtime/indexed_arrays.h"
#include "runtime/release_on_abort.h"

RandomDraw ran1A = nullptr;
RandomDraw ran1B = nullptr;
RandomDraw ran1C = nullptr;
RandomDraw ran1D = nullptr;
RandomSet randomSetChainA = nullptr;
RandomSet randomSetChainB = nullptr;
RandomSet randomSetChainC = nullptr;
RandomSet randomSetChainD = nullptr;
RandomGet randomGetChainA = nullptr;
RandomGet randomGetChainB = nullptr;
RandomGet randomGetChainC = nullptr;
RandomGet randomGetChainD = nullptr;

int* seed1AValue = nullptr;
int* seed1BValue = nullptr;
int* seed1CValue = nullptr;
int* seed1DValue = nullptr;
int* ran1A_iy = nullptr;
int* ran1B_iy = nullptr;
int* ran1C_iy = nullptr;
int* ran1D_iy = nullptr;
int** ran1A_iv = nullptr;
int** ran1B_iv = nullptr;
int** ran1C_iv = nullptr;
int** ran1D_iv = nullptr;

namespace {

constexpr std::int64_t kModulus = 2147483647;  // 2^31 - 1
constexpr std::int64_t kMultiplier = 16807;
constexpr std::int64_t kQuotient = 127773;     // kModulus / kMultiplier
constexpr std::int64_t kRemainder = 2836;      // kModulus % kMultiplier
constexpr int kTableSize = 32;
constexpr int kDivisor = 1 + (2147483647 - 1) / kTableSize;
constexpr double kScale = 1.0 / 2147483647.0;
constexpr double kLargestDraw = 1.0 - 1.2e-7;
constexpr unsigned int kTableColumns = 32;

// One minimal-standard step by Schrage's method.  The arithmetic is 64-bit
// only so that a seed of magnitude 2^31 (from INT_MIN) stays defined; for
// every other seed the values never leave 32 bits.
std::int64_t minimalStandardStep(std::int64_t s) {
  const std::int64_t k = s / kQuotient;
  s = kMultiplier * (s - k * kQuotient) - kRemainder * k;
  if (s < 0) s += kModulus;
  return s;
}

struct Chain {
  int** seed;
  int** outputWord;
  int*** table;
};

Chain chainA{&seed1AValue, &ran1A_iy, &ran1A_iv};
Chain chainB{&seed1BValue, &ran1B_iy, &ran1B_iv};
Chain chainC{&seed1CValue, &ran1C_iy, &ran1C_iv};
Chain chainD{&seed1DValue, &ran1D_iy, &ran1D_iv};

void stackChain(const Chain& chain, unsigned int n) {
  if (n == 0) return;
  *chain.seed = *chain.outputWord = nullptr;
  const ReleaseOnAbort onAbort([&chain, n] {
    if (*chain.outputWord != nullptr) free_ivector(*chain.outputWord, 1, n);
    if (*chain.seed != nullptr) free_ivector(*chain.seed, 1, n);
    *chain.seed = *chain.outputWord = nullptr;
  });
  *chain.seed = ivector(1, n);
  *chain.outputWord = ivector(1, n);
  *chain.table = imatrix(1, n, 1, kTableColumns);
  for (unsigned int k = 1; k <= n; ++k) (*chain.outputWord)[k] = 0;
}

void unstackChain(const Chain& chain, unsigned int n) {
  if (n == 0) return;
  free_ivector(*chain.seed, 1, n);
  free_ivector(*chain.outputWord, 1, n);
  free_imatrix(*chain.table, 1, n, 1, kTableColumns);
  *chain.seed = nullptr;
  *chain.outputWord = nullptr;
  *chain.table = nullptr;
}

float drawFrom(const Chain& chain, unsigned int k) {
  return ran1_generic(&(*chain.outputWord)[k], (*chain.table)[k], &(*chain.seed)[k]);
}

}  // namespace

// A chain per tree: for a forest too large for memory a failure here takes
// down the chains already made before it goes on.
void stackRandom(unsigned int nA, unsigned int nB, unsigned int nC, unsigned int nD) {
  unsigned int made = 0;
  const ReleaseOnAbort onAbort([&made, nA, nB, nC] {
    if (made > 0) unstackChain(chainA, nA);
    if (made > 1) unstackChain(chainB, nB);
    if (made > 2) unstackChain(chainC, nC);
  });
  stackChain(chainA, nA);
  made = 1;
  stackChain(chainB, nB);
  made = 2;
  stackChain(chainC, nC);
  made = 3;
  stackChain(chainD, nD);
}

void unstackRandom(unsigned int nA, unsigned int nB, unsigned int nC, unsigned int nD) {
  unstackChain(chainA, nA);
  unstackChain(chainB, nB);
  unstackChain(chainC, nC);
  unstackChain(chainD, nD);
}

float randomChainParallelA(unsigned int k) { return drawFrom(chainA, k); }
float randomChainParallelB(unsigned int k) { return drawFrom(chainB, k); }
float randomChainParallelC(unsigned int k) { return drawFrom(chainC, k); }
float randomChainParallelD(unsigned int k) { return drawFrom(chainD, k); }

void randomSetChainParallelA(unsigned int k, int value) { seed1AValue[k] = value; }
void randomSetChainParallelB(unsigned int k, int value) { seed1BValue[k] = value; }
void randomSetChainParallelC(unsigned int k, int value) { seed1CValue[k] = value; }
void randomSetChainParallelD(unsigned int k, int value) { seed1DValue[k] = value; }

int randomGetChainParallelA(unsigned int k) { return seed1AValue[k]; }
int randomGetChainParallelB(unsigned int k) { return seed1BValue[k]; }
int randomGetChainParallelC(unsigned int k) { return seed1CValue[k]; }
int randomGetChainParallelD(unsigned int k) { return seed1DValue[k]; }

float ran1_generic(int* outputWord, int* tableRow, int* seedWord) {
  std::int64_t s = *seedWord;
  if (s <= 0 || *outputWord == 0) {
    // A seed of 0, or a positive seed over an unused table, restarts from 1;
    // so does -(2^31 - 1), which the step would take to 0, where the
    // generator stays and every draw would be 0 (an index of 0 to the
    // callers that draw positions).
    s = (s < 0) ? -s : 1;
    if (s == kModulus) s = 1;
    for (int j = kTableSize + 7; j >= 0; --j) {
      s = minimalStandardStep(s);
      if (j < kTableSize) tableRow[j] = static_cast<int>(s);
    }
    // Slot 1 rather than the textbook slot 0: the bootstraps of saved
    // forests were drawn this way and restoring must reproduce them.
    *outputWord = tableRow[1];
  }
  s = minimalStandardStep(s);
  *seedWord = static_cast<int>(s);
  const int j = *outputWord / kDivisor;
  *outputWord = tableRow[j];
  tableRow[j] = *seedWord;
  const float u = static_cast<float>(kScale * static_cast<double>(*outputWord));
  if (static_cast<double>(u) > kLargestDraw) return static_cast<float>(kLargestDraw);
  return u;
}

void lcgeneratorWide(unsigned int* word, bool initialise) {
  constexpr std::uint64_t modulus = 2147483647u;
  if (initialise) {
    *word = static_cast<unsigned int>(*word % modulus);
    if (*word == 0) *word = 1;
  } else {
    *word = static_cast<unsigned int>((static_cast<std::uint64_t>(*word) * 48271u) % modulus);
  }
}
