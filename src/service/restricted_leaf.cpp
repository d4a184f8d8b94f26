#include "service/restricted_leaf.h"

#include "frame/run_state.h"
#include "runtime/indexed_arrays.h"

namespace {

// Term j is a power of one source: the dictionary's product over its one
// parent, which starts from 1.0, is that power itself.
bool singleSourceTerm(unsigned int j, unsigned int* source, unsigned int* power) {
  const unsigned int first = VK_basisTermOffset[j];
  if (VK_basisTermOffset[j + 1] != first + 1) return false;
  *source = VK_basisParentIndex[first];
  *power = VK_basisParentPower[first];
  return true;
}

bool centeredSource(unsigned int s) {
  return VK_basisCenterMask != nullptr && VK_basisCenterMask[s] == 1;
}

// A first power is x itself and a square x * x, as integerPower makes them.
double sourcePower(double x, unsigned int power) {
  if (power == 1) return x;
  if (power == 2) return x * x;
  return integerPower(x, power);
}

}  // namespace

RestrictedLeaf* makeRestrictedLeaf(const double* center, const NodeSupport* support,
                                   const double* beta) {
  const unsigned int S = VK_basisSourceSize;
  const unsigned int T = VK_basisTermSize;
  unsigned int terms = 0;
  for (unsigned int j = 1; j <= T; ++j) {
    unsigned int s = 0, power = 0;
    if (beta[j + 1] == 0.0) continue;  // a NaN coefficient counts as non-zero
    if (!singleSourceTerm(j, &s, &power) || s < 1 || s > S) return nullptr;
    ++terms;
  }
  auto* leaf = static_cast<RestrictedLeaf*>(gblock(sizeof(RestrictedLeaf)));
  leaf->sourceCount = S;
  leaf->termCount = terms;
  leaf->intercept = beta[1];
  leaf->responseMin = support->responseMin;
  leaf->responseMax = support->responseMax;
  leaf->values = dvector(1, 3 * S + 3 * terms);
  double* v = leaf->values + 1;
  for (unsigned int s = 1; s <= S; ++s, v += 3) {
    v[0] = support->sourceMin[s];
    v[1] = support->sourceMax[s];
    // Less 0 leaves every value as it is, a zero's sign and NaN included.
    v[2] = center != nullptr && centeredSource(s) ? center[s] : 0.0;
  }
  for (unsigned int j = 1; j <= T; ++j) {
    unsigned int s = 0, power = 0;
    if (beta[j + 1] == 0.0 || !singleSourceTerm(j, &s, &power)) continue;
    v[0] = s;
    v[1] = power;
    v[2] = beta[j + 1];
    v += 3;
  }
  return leaf;
}

void freeRestrictedLeaf(RestrictedLeaf* leaf) {
  if (leaf == nullptr) return;
  free_dvector(leaf->values, 1, 3 * leaf->sourceCount + 3 * leaf->termCount);
  free_gblock(leaf);
}

double evaluateRestrictedLeaf(const RestrictedLeaf& leaf, double* const* source, unsigned int h,
                              double* work) {
  const double* v = leaf.values + 1;
  for (unsigned int s = 1; s <= leaf.sourceCount; ++s, v += 3) {
    const double x = source[s][h];
    double c;
    if (v[0] > x) {
      c = v[0];
    } else {
      // A NaN x fails both comparisons and stays NaN.
      c = v[1] < x ? v[1] : x;
    }
    work[s] = c - v[2];
  }
  double prediction = leaf.intercept;
  for (unsigned int t = 0; t < leaf.termCount; ++t, v += 3)
    prediction +=
        v[2] * sourcePower(work[static_cast<unsigned int>(v[0])], static_cast<unsigned int>(v[1]));
  if (leaf.responseMin > prediction) return leaf.responseMin;
  return leaf.responseMax < prediction ? leaf.responseMax : prediction;
}
