// The bootstrap sample of one tree and its membership vectors.
#pragma once

// A position 1..m drawn uniformly from chain A of the tree (one draw below
// 2^23 positions, two from there on).
unsigned int drawUniformPosition(unsigned int m, unsigned int tree);

// Everything the draw reads and writes, gathered so that the draw does not
// depend on where the caller keeps it.
struct BootstrapRequest {
  unsigned int tree;
  const unsigned int* allIndex;  // the cases available, 1..allSize
  unsigned int allSize;
  unsigned int sampleSize;       // s
  int** bootstrapIn;             // [tree][subject] counts given by R, or null
  unsigned int subjSize;         // cases of the membership vectors
  const double* subjWeight;
  unsigned int subjWeightType;   // 1 uniform, 2 integer, 3 general
  unsigned int* subjWeightSorted;
  unsigned int subjWeightDensitySize;
  unsigned int* sample;          // 1..s, filled
  char* bootFlag;                // 1..subjSize
  char* oobFlag;
  unsigned int* bootCount;
  unsigned int* ibgIndex;
  unsigned int* oobIndex;
  unsigned int* oobSize;         // the tree's counters
  unsigned int* ibgSize;
  int* bootCountOut;             // the tree's row of "bootstrapCount", or null
};

// Draws the sample as TK_opt and TK_optHigh say (none, random with or
// without replacement, uniform or by the subject weights, or given by R)
// from chain A of the tree, then fills the membership vectors.
bool bootstrap(const BootstrapRequest& request);
