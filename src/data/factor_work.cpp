#include "data/factor_work.h"

#include "runtime/indexed_arrays.h"

// The level-set counts and the enumerated codes are filled in by the
// factor split search; until it asks for them only the sizes are known.
Factor* makeFactor(unsigned int levelCount, char) {
  auto* factor = static_cast<Factor*>(gblock(sizeof(Factor)));
  factor->levelCount = levelCount;
  factor->halfCount = levelCount / 2;
  factor->totalCount = nullptr;
  factor->sizeCounts = nullptr;
  factor->codes = nullptr;
  factor->wordCount = (levelCount + 31) / 32;
  return factor;
}

void freeFactor(Factor* factor) { free_gblock(factor); }
