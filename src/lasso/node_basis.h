// The node basis dictionary: each term is a product of powers of source
// variables; sources marked for centering are taken relative to the node's
// own weighted mean (its center), so that a node's lasso is a local
// polynomial around that center.  Restricted prediction clamps source
// values to the range the node saw in growth and the result to the node's
// in-bag response range.
//
// The dictionary itself (VK_basisSource and companions) is read-only run
// state; everything here is a pure computation, safe on any thread.
#pragma once

// Per source s (1..S) the minimum and maximum over a node's in-bag cases,
// and the range of the response over the same cases.
struct NodeSupport {
  unsigned int sourceCount;
  double* sourceMin;  // 1..S
  double* sourceMax;  // 1..S
  double responseMin;
  double responseMax;
};

NodeSupport* makeNodeSupport(unsigned int sourceCount);
void freeNodeSupport(NodeSupport* support);

// x to an integer power, by square-and-multiply over the power's bits, as
// the dictionary raises its sources; a power of 0 gives 1.
inline double integerPower(double x, unsigned int power) {
  double result = 1.0;
  double base = x;
  while (power != 0) {
    if (power & 1u) result *= base;
    power >>= 1;
    if (power != 0) base *= base;
  }
  return result;
}

// A source to its power in a dictionary term: a first power is x itself
// and a square x * x, as integerPower makes them, without its loop.
inline double sourcePower(double x, unsigned int power) {
  if (power == 1) return x;
  if (power == 2) return x * x;
  return integerPower(x, power);
}

// The node center over caseList[1..n] (repeats count each time), weighted
// by `weight` (by case number) or equally when none.  Entry s is the
// weighted mean of source s when it is centered and 0 otherwise.  False
// when the weights do not sum to a positive finite value or a centered
// mean is not finite.  With n = 0 or no list nothing is written and the
// result is true; the outputs must not be used then.
bool computeNodeCenter(unsigned int n, const unsigned int* caseList, const double* weight,
                       double* center);
// The same, also filling the support; false as well when a response or a
// source value at a listed case is not finite.
bool computeNodeCenterAndSupport(unsigned int n, const unsigned int* caseList,
                                 const double* weight, const double* y, double* center,
                                 NodeSupport* support);

// Term j at case h; `source` is VK_basisSource (training cases) or
// VK_fbasisSource (new cases), `center` may be none (no centering).
double evaluateNodeBasisTerm(double* const* source, const double* center, unsigned int h,
                             unsigned int j);

// out[h] = evaluateNodeBasisTerm(source, none, h, j) for h = 1..count: the
// same products, taken term by term down the column.
void evaluateNodeBasisColumn(double* const* source, unsigned int j, unsigned int count,
                             double* out);

// The node basis matrix [term][case] (T x TK_observationSize), filled at
// the in-bag cases and then at the out-of-bag cases only.  None unless
// centered basis mode is on, a dictionary exists, a center is given, n > 0
// with a list, and an out-of-bag list when m > 0.
double** makeNodeBasis(const double* center, unsigned int n, const unsigned int* inBagList,
                       unsigned int m, const unsigned int* oobList);
void freeNodeBasis(double** basis);

// The restricted prediction of beta (1..T+1) at case h: sources clamped to
// the node's range and centered, terms with an exactly zero coefficient
// skipped, the result clamped to the node's response range.  `work` is a
// caller's vector 1..S.
double evaluateRestrictedNodePrediction(double* const* source, const double* center,
                                        const NodeSupport* support, const double* beta,
                                        unsigned int h, double* work);
