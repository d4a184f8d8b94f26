// Plain lasso scores of the rows that stand at one node of a served tree.
// The rows share the node's coefficients, so several rows' sums run side
// by side in one vector register: each row's sum still takes its terms one
// at a time in feature order, so every score is bit for bit the one the
// drop of the case lists computes.
#pragma once

// scores[q] = c[0] + c[1] * v[0] + ... + c[p] * v[p - 1], summed left to
// right, for v = rowValues[q] and q = 0 .. count - 1.
void scoreRowsAtNode(const double* c, const double* const* rowValues, unsigned int count,
                     unsigned int p, double* scores);

// The same sum for one row: the full sum over the features the score runs
// over, zero coefficients included, as the drop of the case lists scores a
// lasso node.  A zero term of a finite value changes no sum (at most the
// sign of a zero one), and one of a value that is not finite makes the sum
// what it must be; the fixed number of terms keeps the loop's end
// predictable.
inline double orderedScore(double intercept, const double* b, const double* row,
                           unsigned int n) {
  double s = intercept;
  for (unsigned int j = 0; j < n; ++j) s += b[j] * row[j];
  return s;
}

// The same sum over the terms whose coefficient is not exactly zero, as the
// drop of the case lists takes it: a missing value of a feature the score
// does not use leaves it alone.  For a finite row it equals orderedScore (a
// zero term adds a zero), so the walks need it only for rows with a value
// that is not finite, and for leaf predictions.
inline double nonzeroTermScore(double intercept, const double* b, const double* row,
                               unsigned int n) {
  double s = intercept;
  for (unsigned int j = 0; j < n; ++j)
    if (b[j] != 0.0) s += b[j] * row[j];
  return s;
}
