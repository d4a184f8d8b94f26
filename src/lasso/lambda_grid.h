// The lambda grid of a path: the caller's, used as given, or one generated
// from the fit's own data, log-evenly spaced from the smallest penalty
// that keeps every coefficient at zero down to a fraction of it.
#pragma once

struct StandardizedDesign;

struct LambdaGrid {
  double* value;      // 1..count, decreasing when generated
  unsigned int count;
  unsigned int capacity;  // allocated size of a generated grid
  bool generated;     // released by deallocLambda; a caller's grid never is
};

// Refuses a grid size of zero (there is no grid to fit on).
void checkLambdaGridSize(unsigned int lambdaGridSize);

// lambda max: the largest |<x~_k, y~>|, the smallest penalty at which
// every coefficient is zero.
double largestInnerProduct(const StandardizedDesign* design);

LambdaGrid allocInitLambda(const StandardizedDesign* design, double* lambdaGrid,
                           unsigned int lambdaGridSize, double lambdaMinRatio,
                           double lambdaEpsilon);
void deallocLambda(LambdaGrid* grid);
