// Terminal records: one per leaf, holding the leaf's constant prediction
// and the lists of cases that belong to it.
#pragma once

struct NodeDerived;
struct TerminalDerived;
struct RecordPool;

// Outcome bookkeeping of a regression family.
struct TerminalRegressionBase {
  TerminalDerived* terminal;
  unsigned int nonFactorCount;   // TK_rNonFactorCount
  unsigned int* nonFactorIndex;  // their positions among the responses; not owned
  double* meanResponse;          // 1..nonFactorCount when set; owned; left empty here
};

// Outcome bookkeeping of a classification family.
struct TerminalClassificationBase {
  TerminalDerived* terminal;
  unsigned int factorCount;    // TK_rFactorCount
  unsigned int* factorIndex;   // their positions among the responses; not owned
  unsigned int* factorSize;    // level count of each factor response (1..factorCount); not owned
  unsigned int** classCount;   // per factor response j, 1..factorSize[j] when set; owned
  double* classProbability;    // when set, 1..factorCount; owned
};

struct TerminalDerived {
  unsigned int nodeID;
  NodeDerived* node;  // the leaf; the leaf points back through its terminal field
  unsigned int membrCount;  // in-bag support cases
  TerminalRegressionBase* regressionBase;
  TerminalClassificationBase* classificationBase;
  double predictedValue;
  unsigned int rmbrCount;   // entries of rmbrIdent
  unsigned int ombrCount;   // entries of ombrIdent in use
  unsigned int ibgCount;    // entries of ibgIdent in use
  unsigned int tmbrCount;   // entries of tmbrIdent
  // Allocated length of ombrIdent; nonzero exactly when the terminal owns
  // ombrIdent, rmbrIdent and ibgIdent.  A restored terminal points into the
  // forest's saved member arrays and keeps 0 here.
  unsigned int ombrAlloc;
  unsigned int* ombrIdent;  // 1..ombrAlloc: out-of-bag cases in the first ombrCount
  unsigned int* rmbrIdent;  // 1..rmbrCount: in-bag cases with repeats
  unsigned int* ibgIdent;   // 1..rmbrCount: distinct in-bag cases in the first ibgCount
  unsigned int* tmbrIdent;  // 1..tmbrCount: test cases; always owned
  // Non-null when the record and its outcome base are carved from a grown
  // tree's leaf-list pool (leaf_list.h); its case lists are then carved from
  // it too, and ombrAlloc stays 0.
  RecordPool* pool;
};

// Function-pointer slots, bound by the forest drivers to makeTerminalDerived
// and freeTerminalDerived before any tree is processed.
using MakeTerminalFn = TerminalDerived* (*)();
using FreeTerminalFn = void (*)(TerminalDerived* terminal);
extern MakeTerminalFn makeTerminal;
extern FreeTerminalFn freeTerminal;

// Every field zero or null.
TerminalDerived* makeTerminalDerived();
// The same carved from pool; freeTerminal then releases only what the
// record holds beyond the pool.
TerminalDerived* makeTerminalPooled(RecordPool* pool);
void freeTerminalDerived(TerminalDerived* terminal);

// Attaches a regression base when nonFactorCount > 0, otherwise a
// classification base when factorCount > 0, otherwise nothing.  The first
// four counts belong to survival families and are not read.
void initTerminalBase(TerminalDerived* terminal, unsigned int eventTypeSize,
                      unsigned int mortalityTimeSize, unsigned int survivalTimeSize,
                      unsigned int eventTimeSize, unsigned int nonFactorCount,
                      unsigned int* nonFactorIndex, unsigned int factorCount,
                      unsigned int* factorIndex, unsigned int* factorSize);
// Releases the attached base with its vectors and clears the pointer.
void deinitTerminalBase(TerminalDerived* terminal);
