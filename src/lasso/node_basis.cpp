/*
 * Evaluates dictionary terms for a node, from its center and support through its basis matrix to a
 * clamped prediction. One routine computes center and support together, and one product routine
 * serves both the matrix and the prediction, each passing its own way to read a source. The
 * dictionary's offsets, parents, powers and center mask are shared global state that is only read
 * here. A center must be computed before the basis or prediction that uses it, and the same center
 * must serve both for the coefficients to keep their meaning.
 */
#include "lasso/node_basis.h"

#include <cmath>

#include "frame/option_bits.h"
#include "frame/run_state.h"
#include "runtime/indexed_arrays.h"

namespace {

// Term j from the value of each source, as given by value(s).
template <typename SourceValue>
double termValue(unsigned int j, SourceValue value) {
  // Term j owns entries first..next - 1 of the parent arrays. If those are 4 and 5, naming sources
  // 1 and 3 with powers 2 and 1, the result is x1 * x1 * x3. A term without entries is the
  // constant 1.
  const unsigned int first = VK_basisTermOffset[j];
  const unsigned int next = VK_basisTermOffset[j + 1];
  if (first >= next) return 1.0;
  double product = 1.0;
  for (unsigned int e = first; e < next; ++e) {
    product *= integerPower(value(VK_basisParentIndex[e]), VK_basisParentPower[e]);
  }
  return product;
}

bool centered(unsigned int s) {
  return VK_basisCenterMask != nullptr && VK_basisCenterMask[s] == 1;
}

// Shared by both center routines; the support is optional.
bool centerAndSupport(unsigned int n, const unsigned int* caseList, const double* weight,
                      const double* y, double* center, NodeSupport* support) {
  if (n == 0 || caseList == nullptr) return true;
  bool ok = true;
  double total = 0.0;
  if (weight != nullptr) {
    for (unsigned int i = 1; i <= n; ++i) total += weight[caseList[i]];
  } else {
    total = n;
  }
  // Checked before the division by total below; on this return neither center nor support has been
  // written.
  if (!std::isfinite(total) || total <= 0.0) return false;

  if (support != nullptr) {
    // A non-finite value only clears ok and the scan goes on, so the ranges are still filled but
    // must not be relied on when the result is false.
    double low = y[caseList[1]];
    double high = low;
    for (unsigned int i = 1; i <= n; ++i) {
      const double v = y[caseList[i]];
      if (!std::isfinite(v)) ok = false;
      if (v < low) low = v;
      if (v > high) high = v;
    }
    support->responseMin = low;
    support->responseMax = high;
  }

  const unsigned int S = VK_basisSourceSize;
  for (unsigned int s = 1; s <= S; ++s) {
    const double* source = VK_basisSource[s];
    const bool masked = centered(s);
    center[s] = 0.0;
    // Without a support to fill, an uncentered source needs no pass over the cases; its center is
    // already 0.
    if (!masked && support == nullptr) continue;
    double sum = 0.0;
    double low = source[caseList[1]];
    double high = low;
    for (unsigned int i = 1; i <= n; ++i) {
      const double v = source[caseList[i]];
      if (support != nullptr) {
        if (!std::isfinite(v)) ok = false;
        if (v < low) low = v;
        if (v > high) high = v;
      }
      if (masked) {
        // Weights are normalised as they are used. Weights 1 and 3 with values 2 and 6 have total
        // 4 and give 0.25 * 2 + 0.75 * 6 = 5.
        const double w = weight != nullptr ? weight[caseList[i]] / total : 1.0 / n;
        sum += w * v;
      }
    }
    if (support != nullptr) {
      support->sourceMin[s] = low;
      support->sourceMax[s] = high;
    }
    if (masked) {
      center[s] = sum;
      if (!std::isfinite(sum)) ok = false;
    }
  }
  return ok;
}

}  // namespace

NodeSupport* makeNodeSupport(unsigned int sourceCount) {
  NodeSupport* support = static_cast<NodeSupport*>(gblock(sizeof(NodeSupport)));
  support->sourceCount = sourceCount;
  support->sourceMin = dvector(1, sourceCount);
  support->sourceMax = dvector(1, sourceCount);
  support->responseMin = 0.0;
  support->responseMax = 0.0;
  return support;
}

void freeNodeSupport(NodeSupport* support) {
  if (support == nullptr) return;
  free_dvector(support->sourceMin, 1, support->sourceCount);
  free_dvector(support->sourceMax, 1, support->sourceCount);
  free_gblock(support);
}

bool computeNodeCenter(unsigned int n, const unsigned int* caseList, const double* weight,
                       double* center) {
  // The response may be null here because it is read only when a support is wanted.
  return centerAndSupport(n, caseList, weight, nullptr, center, nullptr);
}

bool computeNodeCenterAndSupport(unsigned int n, const unsigned int* caseList,
                                 const double* weight, const double* y, double* center,
                                 NodeSupport* support) {
  return centerAndSupport(n, caseList, weight, y, center, support);
}

double evaluateNodeBasisTerm(double* const* source, const double* center, unsigned int h,
                             unsigned int j) {
  // Centering is applied to the source before its power is taken, so a squared centered source is
  // (x - center) squared, not x squared less something.
  return termValue(j, [&](unsigned int s) {
    const double x = source[s][h];
    return (center != nullptr && centered(s)) ? x - center[s] : x;
  });
}

void evaluateNodeBasisColumn(double* const* source, unsigned int j, unsigned int count,
                             double* out) {
  // Each entry starts at 1 and is multiplied by one parent after another, so a term without
  // parents leaves a column of ones, as termValue does.
  for (unsigned int h = 1; h <= count; ++h) out[h] = 1.0;
  const unsigned int first = VK_basisTermOffset[j];
  const unsigned int next = VK_basisTermOffset[j + 1];
  for (unsigned int e = first; e < next; ++e) {
    const double* x = source[VK_basisParentIndex[e]];
    const unsigned int power = VK_basisParentPower[e];
    for (unsigned int h = 1; h <= count; ++h) out[h] *= sourcePower(x[h], power);
  }
}

double** makeNodeBasis(const double* center, unsigned int n, const unsigned int* inBagList,
                       unsigned int m, const unsigned int* oobList) {
  const unsigned int T = VK_basisTermSize;
  if ((VK_optLocal & OPTL_CENTER) == 0 || VK_basisSource == nullptr || T == 0 ||
      center == nullptr || n == 0 || inBagList == nullptr || (m > 0 && oobList == nullptr)) {
    return nullptr;
  }
  // Rows run over all case numbers so that the node's index lists address them directly. The loops
  // below set only the listed cases; no other entry may be read.
  double** basis = dmatrix(1, T, 1, TK_observationSize);
  for (unsigned int j = 1; j <= T; ++j) {
    double* row = basis[j];
    for (unsigned int i = 1; i <= n; ++i) {
      const unsigned int h = inBagList[i];
      row[h] = evaluateNodeBasisTerm(VK_basisSource, center, h, j);
    }
    for (unsigned int i = 1; i <= m; ++i) {
      const unsigned int h = oobList[i];
      row[h] = evaluateNodeBasisTerm(VK_basisSource, center, h, j);
    }
  }
  return basis;
}

void freeNodeBasis(double** basis) {
  if (basis == nullptr) return;
  // The bounds come from the globals, which must still hold the values they had when makeNodeBasis
  // allocated the matrix.
  free_dmatrix(basis, 1, VK_basisTermSize, 1, TK_observationSize);
}

double evaluateRestrictedNodePrediction(double* const* source, const double* center,
                                        const NodeSupport* support, const double* beta,
                                        unsigned int h, double* work) {
  const unsigned int S = VK_basisSourceSize;
  for (unsigned int s = 1; s <= S; ++s) {
    const double x = source[s][h];
    double v;
    if (support->sourceMin[s] > x) {
      v = support->sourceMin[s];
    } else {
      // A NaN x fails both comparisons and stays NaN.
      v = support->sourceMax[s] < x ? support->sourceMax[s] : x;
    }
    // The clamp comes first because the support is in raw source units. With range 2..5 and center
    // 3, x = 7 is cut to 5 and becomes 2; centering first would compare 4 with the raw range and
    // leave it.
    if (center != nullptr && centered(s)) v -= center[s];
    work[s] = v;
  }
  // beta[1] is the intercept, so term j has its coefficient at beta[j + 1].
  double prediction = beta[1];
  const unsigned int T = VK_basisTermSize;
  for (unsigned int j = 1; j <= T; ++j) {
    const double b = beta[j + 1];
    if (b == 0.0) continue;  // a NaN coefficient counts as non-zero
    // A term that is one source to the first power is that source's value
    // (the product and the power both start from 1.0), read directly.
    const unsigned int first = VK_basisTermOffset[j];
    if (VK_basisTermOffset[j + 1] == first + 1 && VK_basisParentPower[first] == 1) {
      prediction += b * work[VK_basisParentIndex[first]];
      continue;
    }
    prediction += b * termValue(j, [&](unsigned int s) { return work[s]; });
  }
  // A NaN prediction fails both comparisons and is returned as NaN rather than hidden by a bound.
  if (support->responseMin > prediction) return support->responseMin;
  return support->responseMax < prediction ? support->responseMax : prediction;
}
