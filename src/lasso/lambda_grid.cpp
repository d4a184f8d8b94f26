/*
 * Supplies the penalties of a path, either by wrapping the caller's grid or by building one from
 * the design's inner products. A generated grid is spaced evenly in logs, thinned in place and
 * closed with its smallest value. The generated flag then tells deallocLambda whether there is
 * anything to free.
 */
#include "lasso/lambda_grid.h"

#include <cmath>

#include "lasso/standardized_design.h"
#include "runtime/host.h"
#include "runtime/indexed_arrays.h"

void checkLambdaGridSize(unsigned int lambdaGridSize) {
  if (lambdaGridSize != 0) return;
  printR("\nVOSKAR:  *** ERROR *** ");
  printR("\nVOSKAR: Number of lambdas must be greater than zero.");
  exit2R();
}

double largestInnerProduct(const StandardizedDesign* design) {
  double largest = 0.0;
  for (unsigned int k = 1; k <= design->candidateCount; ++k) {
    const double a = std::fabs(design->xy[k]);
    if (a > largest) largest = a;
  }
  return largest;
}

LambdaGrid allocInitLambda(const StandardizedDesign* design, double* lambdaGrid,
                           unsigned int lambdaGridSize, double lambdaMinRatio,
                           double lambdaEpsilon) {
  if (lambdaGrid != nullptr) return LambdaGrid{lambdaGrid, lambdaGridSize, 0, false};

  const unsigned int G = lambdaGridSize;
  const double lambdaMax = largestInnerProduct(design);
  const double lambdaMin = lambdaEpsilon * lambdaMax;
  double* grid = dvector(1, G);
  if (G == 1) {
    grid[1] = lambdaMin;
    return LambdaGrid{grid, 1, 1, true};
  }
  const double logMin = std::log(lambdaMin);
  const double step = (std::log(lambdaMax) - logMin) / static_cast<double>(G - 1);
  // t = 0 fills the last slot and t = G - 1 the first, so values decrease.
  for (unsigned int t = 0; t < G; ++t) grid[G - t] = std::exp(logMin + t * step);
  // Thinning keeps the values above the ratio, packed to the front, and
  // always ends on the smallest lambda.
  unsigned int kept = 0;
  // kept never passes position, so packing overwrites no unread value. With grid 1, 0.1, 0.01,
  // 0.001, 0.0001 and ratio 0.005, the first three stay and 0.0001 is appended: count 4.
  for (unsigned int position = 1; position < G; ++position)
    if (grid[position] / lambdaMax > lambdaMinRatio) grid[++kept] = grid[position];
  grid[++kept] = lambdaMin;
  return LambdaGrid{grid, kept, G, true};
}

void deallocLambda(LambdaGrid* grid) {
  if (!grid->generated) return;
  // Freed by the allocated size, as count may be smaller after thinning.
  free_dvector(grid->value, 1, grid->capacity);
  grid->value = nullptr;
}
