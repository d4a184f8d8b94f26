/*
 * Makes and releases the terminal record of a leaf together with its outcome base. The pool field
 * steers both ends: when it is set, the record and its base are carved and left to the pool, and
 * otherwise they come from gblock and are freed one by one. The case lists are attached by other
 * code; the release judges from the counts which of them to free and over what length.
 */
#include "tree/terminal.h"

#include <cstddef>

#include "runtime/indexed_arrays.h"
#include "tree/record_pool.h"

MakeTerminalFn makeTerminal = nullptr;
FreeTerminalFn freeTerminal = nullptr;

namespace {

void clearTerminal(TerminalDerived* terminal) {
  terminal->nodeID = 0;
  terminal->node = nullptr;
  terminal->membrCount = 0;
  terminal->regressionBase = nullptr;
  terminal->classificationBase = nullptr;
  terminal->predictedValue = 0.0;
  terminal->rmbrCount = 0;
  terminal->ombrCount = 0;
  terminal->ibgCount = 0;
  terminal->tmbrCount = 0;
  terminal->ombrAlloc = 0;
  terminal->ombrIdent = nullptr;
  terminal->rmbrIdent = nullptr;
  terminal->ibgIdent = nullptr;
  terminal->tmbrIdent = nullptr;
  terminal->pool = nullptr;
}

// This and releaseBaseBlock make the same test on pool, so the field must not change while a base
// is attached.
void* baseBlock(TerminalDerived* terminal, std::size_t bytes) {
  return terminal->pool != nullptr ? carveRecord(terminal->pool, bytes) : gblock(bytes);
}

void releaseBaseBlock(TerminalDerived* terminal, void* block) {
  if (terminal->pool == nullptr) free_gblock(block);
}

}  // namespace

TerminalDerived* makeTerminalDerived() {
  TerminalDerived* terminal = static_cast<TerminalDerived*>(gblock(sizeof(TerminalDerived)));
  clearTerminal(terminal);
  return terminal;
}

TerminalDerived* makeTerminalPooled(RecordPool* pool) {
  TerminalDerived* terminal =
      static_cast<TerminalDerived*>(carveRecord(pool, sizeof(TerminalDerived)));
  clearTerminal(terminal);
  // Set after clearTerminal, which nulls it, and before any initTerminalBase, which reads it to
  // choose where the base goes.
  terminal->pool = pool;
  return terminal;
}

// At most one base is attached per call: with 2 non-factor responses and 1 factor, only the
// regression base is made. The index and size arrays are kept by pointer, not copied, so they must
// outlive the terminal. The result vectors start null and are filled in later, if at all.
void initTerminalBase(TerminalDerived* terminal, unsigned int, unsigned int, unsigned int,
                      unsigned int, unsigned int nonFactorCount, unsigned int* nonFactorIndex,
                      unsigned int factorCount, unsigned int* factorIndex,
                      unsigned int* factorSize) {
  if (nonFactorCount > 0) {
    auto* base = static_cast<TerminalRegressionBase*>(
        baseBlock(terminal, sizeof(TerminalRegressionBase)));
    base->terminal = terminal;
    base->nonFactorCount = nonFactorCount;
    base->nonFactorIndex = nonFactorIndex;
    base->meanResponse = nullptr;
    terminal->regressionBase = base;
  } else if (factorCount > 0) {
    auto* base = static_cast<TerminalClassificationBase*>(
        baseBlock(terminal, sizeof(TerminalClassificationBase)));
    base->terminal = terminal;
    base->factorCount = factorCount;
    base->factorIndex = factorIndex;
    base->factorSize = factorSize;
    base->classCount = nullptr;
    base->classProbability = nullptr;
    terminal->classificationBase = base;
  }
}

// The vectors inside a base are freed even when the base itself was carved, so they must come from
// the ordinary allocators. They go before the base because their lengths are stored in it.
void deinitTerminalBase(TerminalDerived* terminal) {
  if (TerminalRegressionBase* base = terminal->regressionBase) {
    if (base->meanResponse != nullptr) free_dvector(base->meanResponse, 1, base->nonFactorCount);
    releaseBaseBlock(terminal, base);
    terminal->regressionBase = nullptr;
  }
  if (TerminalClassificationBase* base = terminal->classificationBase) {
    if (base->classCount != nullptr) {
      for (unsigned int j = 1; j <= base->factorCount; ++j) {
        // The length comes from the borrowed factorSize array, which must therefore still be valid
        // when terminals are released.
        if (base->classCount[j] != nullptr) free_uivector(base->classCount[j], 1, base->factorSize[j]);
      }
      freePointerVector(base->classCount, 1, base->factorCount, 1);
    }
    if (base->classProbability != nullptr) {
      free_dvector(base->classProbability, 1, base->factorCount);
    }
    releaseBaseBlock(terminal, base);
    terminal->classificationBase = nullptr;
  }
}

void freeTerminalDerived(TerminalDerived* terminal) {
  deinitTerminalBase(terminal);
  // Zero skips all three training lists, not just ombrIdent.
  if (terminal->ombrAlloc > 0) {
    if (terminal->ombrIdent != nullptr) free_uivector(terminal->ombrIdent, 1, terminal->ombrAlloc);
    // A leaf without in-bag cases has no in-bag lists (1..0 cannot exist).
    if (terminal->rmbrCount > 0) {
      if (terminal->rmbrIdent != nullptr) free_uivector(terminal->rmbrIdent, 1, terminal->rmbrCount);
      // Freed over rmbrCount, its allocated length, not ibgCount: with 5 in-bag entries of 3
      // distinct cases, it goes back as 1..5.
      if (terminal->ibgIdent != nullptr) free_uivector(terminal->ibgIdent, 1, terminal->rmbrCount);
    }
  }
  // Kept outside the ombrAlloc test because the terminal owns its test cases even when its
  // training lists are borrowed or carved.
  if (terminal->tmbrCount > 0 && terminal->tmbrIdent != nullptr)
    free_uivector(terminal->tmbrIdent, 1, terminal->tmbrCount);
  if (terminal->pool == nullptr) free_gblock(terminal);
}
