// Weighted draws of cases for the bootstrap: integer weights become a
// density list drawn uniformly (class 2), general weights a cumulative
// distribution searched by bisection (class 3).  The same record carries
// the uniform covariate draw of the split search in its draw* fields.
#pragma once

#include <cstdint>

using DistributionDraw = float (*)(unsigned int stream);

struct DistributionObj {
  // Inputs, filled by the caller before initializeCDFNew.
  char* permissible;               // 1..size; 1 = drawable; null = all drawable
  unsigned int size;               // number of items
  unsigned int weightType;         // 2 = integer weights, 3 = general weights
  double* weight;                  // 1..size
  unsigned int* weightSorted;      // 1..size, items by increasing weight
  unsigned int densityAllocSize;   // class 2: sum of the integer weights

  // Class 3.
  double* cdf;                     // 1..size, cumulative weights
  unsigned int cdfSize;
  // Class 3 without replacement, from the first removal on: the weights
  // still drawable by cdf position, and their partial sums as a Fenwick
  // tree, so that a removal lowers every later cumulative weight at once.
  double* remainingWeight;         // 1..cdfSize
  double* remainingTree;           // 1..cdfSize
  unsigned int remainingCount;
  double rebuiltTotal;             // the total when the tree was last summed afresh

  // Class 2.
  unsigned int* density;           // 1..densityAllocSize, entry = item
  unsigned int densitySize;
  unsigned int** densitySlots;     // 1..size; item's positions in density, ascending

  // Class 3 (cdf position -> item) and the covariate draw.
  unsigned int* drawList;
  unsigned int drawRemaining;
  unsigned int drawCapacity;
  char drawAll;
  // Class 3: cdf position of the last draw; class 2: item of the last draw;
  // covariate draw: slot of the last draw; 0 after a failed weighted draw.
  unsigned int drawSlot;
};

// A raw block; its contents are not initialised.
DistributionObj* makeDistributionObjRaw();
void freeDistributionObjRaw(DistributionObj* obj);

void initializeCDFNew(unsigned int stream, DistributionObj* obj);
// The drawn item (1..size), or 0 when nothing is left to draw.
unsigned int sampleFromCDFNew(DistributionDraw draw, unsigned int stream, DistributionObj* obj);
// Removes the item of the last draw so that it cannot be drawn again.
void updateCDFNew(unsigned int stream, DistributionObj* obj);
void discardCDFNew(unsigned int stream, DistributionObj* obj);

// values[position] with position = ceil(m * u) for one draw u on stream;
// with m = 0 returns 0 and leaves position unchanged.
unsigned int sampleUniformlyFromVector(unsigned int stream, DistributionDraw draw,
                                       const unsigned int* values, unsigned int m,
                                       unsigned int* position);
