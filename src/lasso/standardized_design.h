// The working data of one lasso fit: normalised case weights, the centred
// and scaled response, and the candidate columns centred, weighted and
// scaled to unit norm, laid out contiguously so that every sweep of the
// descent reads memory in order.  Built once per fit and shared by every
// lambda of its path.
#pragma once

#include <cstddef>

// Vectors the sweeps stream start on a cache line (64 bytes), so that no
// vector load straddles two lines.
constexpr std::size_t kLineDoubles = 8;

// A 0-based view of `count` doubles starting on a cache line, inside a
// vector 1..count + kLineDoubles that *storage receives (release it with
// free_dvector(*storage, 1, count + kLineDoubles)).
double* lineAlignedVector(std::size_t count, double** storage);

struct StandardizedDesign {
  unsigned int caseCount;       // n
  unsigned int candidateCount;  // p', covariates taking part
  unsigned int* candidate;      // 1..p': covariate number of candidate k
  double yBar;                  // weighted mean response
  double yNorm;                 // norm of the weighted centred response
  double* yTilde;               // 1..n: standardised response
  double* xBar;                 // 1..p': weighted means
  double* xScale;               // 1..p': column norms (1 for a constant column)
  double* columnBlock;          // p' columns of n values, column k first at (k-1)*columnStride
  std::size_t columnStride;     // n rounded up to whole cache lines
  double* columnStorage;        // the allocation columnBlock lies in
  double* xy;                   // 1..p': <x~_k, y~>
  bool nullFit;                 // constant response, no candidate or no case
  bool allColumnsConstant;
};

// Reads y[h] and X[j][h] for the listed case numbers h (caseList 1..n, or
// none for 1..n) and the covariates j whose mask byte is 1 (mask 1..p, or
// none for all).  weight is indexed by case number, or none.
StandardizedDesign* makeStandardizedDesign(const double* weight, unsigned int n, unsigned int p,
                                           const unsigned int* caseList,
                                           const unsigned char* covariateMask, const double* y,
                                           double* const* X);
void freeStandardizedDesign(StandardizedDesign* design);

// Standardised column of candidate k as a 0-based pointer to n values.
inline const double* designColumn(const StandardizedDesign* design, unsigned int k) {
  return design->columnBlock + static_cast<std::size_t>(k - 1) * design->columnStride;
}
