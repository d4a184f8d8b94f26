/*
 * Sorts the responses and covariates by type letter into factors and non-factors, records how many
 * levels each factor has, and keeps a table of Factor objects per tree. stackFactorArrays comes
 * first and needs the survival positions that stackIncomingArrays finds; initializeFactorArrays
 * then fills the sizes and makes one empty slot per tree. stackFactorInSitu and
 * unstackFactorInSitu fill and empty the slot of a single tree. g_layout keeps the lengths used at
 * allocation, and unstackFactorArrays frees by them, including tables that are still standing.
 */
#include "data/factor_arrays.h"

#include <algorithm>

#include "data/factor_work.h"
#include "data/incoming_arrays.h"
#include "frame/option_bits.h"
#include "frame/run_state.h"
#include "runtime/host.h"
#include "runtime/indexed_arrays.h"

unsigned int* TK_rFactorMap = nullptr;
unsigned int TK_rFactorCount = 0;
unsigned int* TK_rFactorIndex = nullptr;
unsigned int* TK_rFactorSize = nullptr;
unsigned int* TK_rNonFactorMap = nullptr;
unsigned int TK_rNonFactorCount = 0;
unsigned int* TK_rNonFactorIndex = nullptr;

unsigned int* TK_xFactorMap = nullptr;
unsigned int TK_xFactorCount = 0;
unsigned int* TK_xFactorIndex = nullptr;
unsigned int* TK_xFactorSize = nullptr;
unsigned int* TK_xNonFactorMap = nullptr;
unsigned int TK_xNonFactorCount = 0;
unsigned int* TK_xNonFactorIndex = nullptr;

unsigned int* TK_rTargetFactor = nullptr;
unsigned int TK_rTargetFactorCount = 0;
unsigned int* TK_rTargetNonFactor = nullptr;
unsigned int TK_rTargetNonFactorCount = 0;

unsigned int TK_rMaxFactorLevel = 0;
unsigned int TK_xMaxFactorLevel = 0;
unsigned int TK_maxFactorLevel = 0;

Factor*** TK_factorList = nullptr;

namespace {

// Sizes the releasers need, as they were when the arrays were made.
struct FactorLayout {
  unsigned int ySize = 0;
  unsigned int xSize = 0;
  unsigned int targetSize = 0;  // 0 = no target lists
  unsigned int ntree = 0;       // 0 = no factor list
};
FactorLayout g_layout;

// The letter 'I' makes a response a factor but leaves a covariate a non-factor, so the two
// families need separate tests.
bool isResponseFactor(char c) { return c == 'B' || c == 'C' || c == 'I'; }
bool isCovariateFactor(char c) { return c == 'B' || c == 'C'; }

struct Partition {
  unsigned int** factorMap;
  unsigned int* factorCount;
  unsigned int** factorIndex;
  unsigned int** factorSize;
  unsigned int** nonFactorMap;
  unsigned int* nonFactorCount;
  unsigned int** nonFactorIndex;
};

// Gives each position a rank in its own group and 0 in the other group's map, then inverts the
// maps into index lists. For the letters R, C, B with the response test, factorMap is 0, 1, 2,
// nonFactorMap is 1, 0, 0, factorIndex is 2, 3 and nonFactorIndex is 1.
void partition(const char* type, unsigned int size, bool (*isFactor)(char), const Partition& p) {
  *p.factorMap = uivector(1, size);
  *p.nonFactorMap = uivector(1, size);
  *p.factorCount = 0;
  *p.nonFactorCount = 0;
  for (unsigned int i = 1; i <= size; ++i) {
    if (isFactor(type[i])) {
      (*p.factorMap)[i] = ++*p.factorCount;
      (*p.nonFactorMap)[i] = 0;
    } else {
      (*p.nonFactorMap)[i] = ++*p.nonFactorCount;
      (*p.factorMap)[i] = 0;
    }
  }
  // An empty group gets no index or size vector, and its pointers keep the null set by
  // stackFactorArrays. The sizes made here hold no level counts until initializeFactorArrays runs.
  if (*p.factorCount > 0) {
    *p.factorIndex = uivector(1, *p.factorCount);
    *p.factorSize = uivector(1, *p.factorCount);
    for (unsigned int i = 1, k = 0; i <= size; ++i)
      if ((*p.factorMap)[i] != 0) (*p.factorIndex)[++k] = i;
  }
  if (*p.nonFactorCount > 0) {
    *p.nonFactorIndex = uivector(1, *p.nonFactorCount);
    for (unsigned int i = 1, k = 0; i <= size; ++i)
      if ((*p.nonFactorMap)[i] != 0) (*p.nonFactorIndex)[++k] = i;
  }
}

void releasePartition(unsigned int size, const Partition& p) {
  // The counts serve as vector lengths here, so they may be zeroed only after the frees.
  if (*p.factorCount > 0) {
    free_uivector(*p.factorIndex, 1, *p.factorCount);
    free_uivector(*p.factorSize, 1, *p.factorCount);
  }
  if (*p.nonFactorCount > 0) free_uivector(*p.nonFactorIndex, 1, *p.nonFactorCount);
  free_uivector(*p.factorMap, 1, size);
  free_uivector(*p.nonFactorMap, 1, size);
  *p.factorMap = *p.nonFactorMap = *p.factorIndex = *p.factorSize = *p.nonFactorIndex = nullptr;
  *p.factorCount = *p.nonFactorCount = 0;
}

Partition responsePartition() {
  return {&TK_rFactorMap, &TK_rFactorCount, &TK_rFactorIndex, &TK_rFactorSize,
          &TK_rNonFactorMap, &TK_rNonFactorCount, &TK_rNonFactorIndex};
}

Partition covariatePartition() {
  return {&TK_xFactorMap, &TK_xFactorCount, &TK_xFactorIndex, &TK_xFactorSize,
          &TK_xNonFactorMap, &TK_xNonFactorCount, &TK_xNonFactorIndex};
}

// Level counts R did not pass count as zero.
unsigned int levelsAt(const unsigned int* levels, unsigned int position) {
  return levels == nullptr ? 0 : levels[position];
}

void zeroLevelAbort(const char* format, unsigned int k, unsigned int position) {
  printR("\nMELDRA: *** ERROR *** ");
  printR(format, static_cast<int>(k), static_cast<int>(position));
  printR("\nMELDRA: Please Contact Technical Support.");
  exit2R();
}

// Splits the target positions into factor and non-factor lists, keeping target order. Both lists
// are made with the full target count because the split is not known yet: targets 3, 1, 2 over the
// letters R, C, B give the factor list 3, 2 and the non-factor list 1.
void stackTargets() {
  const unsigned int count = TK_rTargetCount;
  TK_rTargetFactorCount = 0;
  TK_rTargetNonFactorCount = 0;
  if (count == 0 || TK_rTarget == nullptr) return;
  g_layout.targetSize = count;
  TK_rTargetFactor = uivector(1, count);
  TK_rTargetNonFactor = uivector(1, count);
  for (unsigned int i = 1; i <= count; ++i) {
    const unsigned int p = TK_rTarget[i];
    // The range test must come before TK_rType[p] is read, because p is used as its subscript.
    if (p < 1 || p > TK_ySize) {
      printR("\nMELDRA:  *** ERROR *** ");
      printR("\nMELDRA:  Target response is out of range for [C+], [R+], [M+]:  %10d %10d ",
             static_cast<int>(i), static_cast<int>(p));
      printR("\nMELDRA:  Please Contact Technical Support.");
      exit2R();
    }
    if (isResponseFactor(TK_rType[p])) TK_rTargetFactor[++TK_rTargetFactorCount] = p;
    else TK_rTargetNonFactor[++TK_rTargetNonFactorCount] = p;
  }
}

}  // namespace

void stackFactorArrays(unsigned int) {
  // Pointers and counts are cleared without freeing, so the arrays of an earlier completed call
  // must already have gone through unstackFactorArrays.
  g_layout = FactorLayout{};
  TK_rFactorCount = TK_rNonFactorCount = TK_xFactorCount = TK_xNonFactorCount = 0;
  TK_rTargetFactorCount = TK_rTargetNonFactorCount = 0;
  TK_rFactorMap = TK_rFactorIndex = TK_rFactorSize = nullptr;
  TK_rNonFactorMap = TK_rNonFactorIndex = nullptr;
  TK_xFactorMap = TK_xFactorIndex = TK_xFactorSize = nullptr;
  TK_xNonFactorMap = TK_xNonFactorIndex = nullptr;
  TK_rTargetFactor = TK_rTargetNonFactor = nullptr;
  TK_factorList = nullptr;

  if (TK_ySize > 0) {
    g_layout.ySize = TK_ySize;
    partition(TK_rType, TK_ySize, isResponseFactor, responsePartition());
  }
  if (TK_xSize > 0) {
    g_layout.xSize = TK_xSize;
    partition(TK_xType, TK_xSize, isCovariateFactor, covariatePartition());
    // TK_xLevelsCnt is read by compressed rank k, whereas TK_xLevelsMax is later read by column
    // position. A missing vector counts as zero levels and so aborts as soon as there is one
    // factor covariate.
    for (unsigned int k = 1; k <= TK_xFactorCount; ++k)
      if (levelsAt(TK_xLevelsCnt, k) == 0)
        zeroLevelAbort(
            "\nMELDRA: Inconsistent zero-level count in factor:  compressed-index = %10d, x-index = %10d",
            k, TK_xFactorIndex[k]);
  }
  if (TK_ySize > 0 && !(TK_timeIndex > 0 && TK_statusIndex > 0)) stackTargets();
}

void initializeFactorArrays(unsigned int) {
  TK_rMaxFactorLevel = TK_xMaxFactorLevel = TK_maxFactorLevel = 0;
  // Without factors TK_factorList stays null, which turns the in-situ pair into no-ops.
  if (TK_rFactorCount == 0 && TK_xFactorCount == 0) return;
  for (unsigned int i = 1; i <= TK_rFactorCount; ++i) {
    TK_rFactorSize[i] = levelsAt(TK_rLevelsMax, TK_rFactorIndex[i]);
    TK_rMaxFactorLevel = std::max(TK_rMaxFactorLevel, TK_rFactorSize[i]);
  }
  for (unsigned int i = 1; i <= TK_xFactorCount; ++i) {
    TK_xFactorSize[i] = levelsAt(TK_xLevelsMax, TK_xFactorIndex[i]);
    TK_xMaxFactorLevel = std::max(TK_xMaxFactorLevel, TK_xFactorSize[i]);
  }
  TK_maxFactorLevel = std::max(TK_rMaxFactorLevel, TK_xMaxFactorLevel);
  g_layout.ntree = TK_ntree;
  TK_factorList = pointerVector<Factor*>(1, TK_ntree, 14);
  for (unsigned int t = 1; t <= TK_ntree; ++t) TK_factorList[t] = nullptr;
}

void unstackFactorArrays(unsigned int) {
  // Tree tables go first, because unstackFactorInSitu takes their length from TK_maxFactorLevel,
  // which is reset to 0 further down. The tree count comes from g_layout, so a later change of
  // TK_ntree does not matter.
  if (TK_factorList != nullptr) {
    for (unsigned int t = 1; t <= g_layout.ntree; ++t)
      if (TK_factorList[t] != nullptr) unstackFactorInSitu(t);
    freePointerVector(TK_factorList, 1, g_layout.ntree, 14);
    TK_factorList = nullptr;
  }
  if (g_layout.targetSize > 0) {
    free_uivector(TK_rTargetFactor, 1, g_layout.targetSize);
    free_uivector(TK_rTargetNonFactor, 1, g_layout.targetSize);
  }
  TK_rTargetFactor = TK_rTargetNonFactor = nullptr;
  TK_rTargetFactorCount = TK_rTargetNonFactorCount = 0;
  if (g_layout.xSize > 0) releasePartition(g_layout.xSize, covariatePartition());
  if (g_layout.ySize > 0) releasePartition(g_layout.ySize, responsePartition());
  TK_rMaxFactorLevel = TK_xMaxFactorLevel = TK_maxFactorLevel = 0;
  g_layout = FactorLayout{};
}

// Builds the table for one tree, subscripted by level count, with one object shared by the factors
// of equal size. With sizes 3, 5 and 3 the table has five slots, of which 3 and 5 are filled. The
// tree's entry is overwritten without a look at its old value, so an earlier table must be
// released first.
void stackFactorInSitu(unsigned int tree) {
  if (TK_factorList == nullptr || TK_maxFactorLevel == 0) return;
  Factor** table = pointerVector<Factor>(1, TK_maxFactorLevel, 6);
  for (unsigned int v = 1; v <= TK_maxFactorLevel; ++v) table[v] = nullptr;
  // The 0 leaves the subset codes unbooked: sizes and counts are ready, but codes stays null until
  // bookFactor is called.
  auto ensure = [table](unsigned int levels) {
    if (levels != 0 && table[levels] == nullptr) table[levels] = makeFactor(levels, 0);
  };
  for (unsigned int k = 1; k <= TK_xFactorCount; ++k) ensure(TK_xFactorSize[k]);
  for (unsigned int k = 1; k <= TK_rFactorCount; ++k) ensure(TK_rFactorSize[k]);
  TK_factorList[tree] = table;
}

void unstackFactorInSitu(unsigned int tree) {
  if (TK_factorList == nullptr || TK_factorList[tree] == nullptr) return;
  Factor** table = TK_factorList[tree];
  for (unsigned int v = 1; v <= TK_maxFactorLevel; ++v)
    if (table[v] != nullptr) freeFactor(table[v]);
  freePointerVector(table, 1, TK_maxFactorLevel, 6);
  TK_factorList[tree] = nullptr;
}

// Aborts on a response factor with no classes, then, for RF_PRED with test responses, on a test
// code above its class count.
void stackClassificationArrays(unsigned int mode) {
  for (unsigned int k = 1; k <= TK_rFactorCount; ++k)
    if (levelsAt(TK_rLevelsCnt, k) == 0)
      zeroLevelAbort(
          "\nMELDRA: Inconsistent zero-level count in factor:  compressed-index = %10d, y-index = %10d",
          k, TK_rFactorIndex[k]);
  if (mode != RF_PRED || TK_frSize == 0 || TK_fresponseIn == nullptr) return;
  for (unsigned int k = 1; k <= TK_rFactorCount; ++k) {
    const double* column = TK_fresponseIn[TK_rFactorIndex[k]];
    for (unsigned int j = 1; j <= TK_fobservationSize; ++j) {
      // Missing values must be skipped before the cast, since converting a NaN to int is
      // undefined. With a class size of 3, code 3 passes and code 4 aborts.
      if (isNA(column[j])) continue;
      const int level = static_cast<int>(column[j]);
      if (level > static_cast<int>(TK_rLevelsCnt[k])) {
        printR("\nMELDRA: *** ERROR *** ");
        printR("\nMELDRA: Inconsistent test response in factor:  compressed-index = %10d, y-index = %10d",
               static_cast<int>(k), static_cast<int>(TK_rFactorIndex[k]));
        printR("\nMELDRA: Level countered versus class size:  test level = %10d, class size = %10d",
               level, static_cast<int>(TK_rLevelsCnt[k]));
        printR("\nMELDRA: Please Contact Technical Support.");
        exit2R();
      }
    }
  }
}

// The check keeps nothing.
void unstackClassificationArrays(unsigned int) {}
