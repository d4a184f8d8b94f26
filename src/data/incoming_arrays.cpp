/*
 * Checks the type letters and run parameters of a call, and sorts weight vectors into three kinds.
 * stackIncomingArrays first scans the responses, which sets the survival positions, then for
 * RF_GROW tests the parameters together with those positions, then scans the covariates. Messages
 * are printed along the way and the outcomes are combined into one bool. stackWeights stands apart
 * from this: it picks a type for a weight vector and hands the caller a sorted index unless the
 * weights count as equal.
 */
#include "data/incoming_arrays.h"

#include <cmath>

#include "frame/option_bits.h"
#include "frame/run_state.h"
#include "runtime/host.h"
#include "runtime/indexed_arrays.h"
#include "runtime/sorting.h"

unsigned int TK_timeIndex = 0;
unsigned int TK_statusIndex = 0;
unsigned int TK_startTimeIndex = 0;
unsigned int TK_sortedTimeInterestSize = 0;
unsigned int TK_subjWeightType = 1;
unsigned int* TK_subjWeightSorted = nullptr;
unsigned int TK_subjWeightDensitySize = 0;

namespace {

void errorHeader() { printR("\nMELDRA:  *** ERROR *** "); }

void parameterFailure() {
  errorHeader();
  printR("\nMELDRA:  Parameter verification failed.");
}

bool isResponseLetter(char c) {
  return c == 'B' || c == 'R' || c == 'I' || c == 'C' || c == 't' || c == 'T' || c == 'S';
}

bool isCovariateLetter(char c) { return c == 'B' || c == 'R' || c == 'I' || c == 'C'; }

// Check 1: the response letters, and where the survival responses are.
bool verifyResponses(unsigned int mode) {
  bool result = true;
  // An invalid letter stops the recording of positions for the rest of the scan, while the letters
  // go on being checked. For T, X, S the time position is 1 and the status position stays 0. If a
  // letter is repeated, its last recorded position wins.
  bool recording = true;
  for (unsigned int k = 1; k <= TK_ySize; ++k) {
    const char letter = TK_rType[k];
    if (!isResponseLetter(letter)) {
      errorHeader();
      printR("\nMELDRA:  Invalid type:  [%10d] = %2c", static_cast<int>(k), letter);
      printR("\nMELDRA:  Variables must be [B], [R], [I], [C], [t], [T], [S].");
      result = false;
      recording = false;
      continue;
    }
    if (!recording) continue;
    if (letter == 'T') TK_timeIndex = k;
    else if (letter == 't') TK_startTimeIndex = k;
    else if (letter == 'S') TK_statusIndex = k;
  }
  if (mode == RF_PRED) {
    // Test responses are optional, but when present they must have as many columns as the training
    // responses. Without them PERF and VIMP cannot be requested.
    if (TK_frSize > 0) {
      if (TK_frSize != TK_ySize) {
        errorHeader();
        printR("\nMELDRA:  train and test outcome/response matrices must be of the same dimension.  ");
        printR("\nMELDRA:  train vs test:  %10d vs %10d  ", static_cast<int>(TK_ySize),
               static_cast<int>(TK_frSize));
        result = false;
      }
    } else if (TK_opt & (OPT_PERF | OPT_VIMP)) {
      errorHeader();
      printR("\nMELDRA:  test outcome/response matrix must be present when PERF or VIMP is requested.  ");
      result = false;
    }
  }
  // For modes other than RF_PRED this edits the global TK_opt itself, so code that runs later sees
  // both requests switched off.
  if ((TK_opt & OPT_QUALITATIVE) && mode != RF_PRED) TK_opt &= ~(OPT_PERF | OPT_VIMP);
  return result;
}

// Check 2: the run parameters of a grow call.
bool verifyGrowParameters() {
  bool result = true;
  if (TK_nodeSize == 0) {
    parameterFailure();
    printR("\nMELDRA:  Minimum node size must be greater than zero:  %10d \n", 0);
    result = false;
  }
  if (TK_bootstrapSize == 0) {
    parameterFailure();
    printR("\nMELDRA:  Bootstrap size must be greater than zero:  %12d \n", 0);
    result = false;
  }
  if (TK_ySize == 0) {
    parameterFailure();
    printR("\nMELDRA:  Number of response variables must be greater than zero:  %10d \n", 0);
    result = false;
  }
  // Unsigned on purpose: mtry = 0 wraps round and fails as well.
  if (static_cast<unsigned int>(TK_mtry - 1) >= TK_xSize) {
    parameterFailure();
    printR("\nMELDRA:  Number of random covariate parameters must be greater");
    printR("\nMELDRA:  than zero and less than or equal to the total number of covariates:  %10d \n",
           static_cast<int>(TK_mtry));
    result = false;
  }
  // Counts what is left after the time, status and start-time responses. The letters T and t
  // without S give 2 - 1 - 1 = 0, which is refused. The unsigned count cannot wrap, because the
  // indices that are set name different columns.
  if (!(TK_timeIndex > 0 && TK_statusIndex > 0)) {
    unsigned int others = TK_ySize;
    if (TK_timeIndex > 0) --others;
    if (TK_statusIndex > 0) --others;
    if (TK_startTimeIndex > 0) --others;
    if (others == 0) {
      errorHeader();
      printR("\nMELDRA:  No non-[S] and non-[C] responses found.");
      result = false;
    }
  }
  if ((TK_timeIndex > 0) != (TK_statusIndex > 0)) {
    errorHeader();
    printR("\nMELDRA:  Data set contains mixed outcomes with no comatible split rule.");
    printR("\nMELDRA:  Please Contact Technical Support.");
    result = false;
  }
  return result;
}

// Check 3: the covariate letters.
bool verifyCovariates() {
  bool result = true;
  for (unsigned int j = 1; j <= TK_xSize; ++j) {
    const char letter = TK_xType[j];
    if (!isCovariateLetter(letter)) {
      errorHeader();
      printR("\nMELDRA:  Invalid type:  [%10d] = %2c", static_cast<int>(j), letter);
      printR("\nMELDRA:  Variables must be [B], [R], [I] or [C].");
      result = false;
    }
  }
  return result;
}

}  // namespace

bool stackIncomingArrays(unsigned int mode) {
  TK_timeIndex = 0;
  TK_statusIndex = 0;
  TK_startTimeIndex = 0;
  TK_sortedTimeInterestSize = 0;
  // The responses must be verified first because verifyGrowParameters reads the positions found
  // there. The later checks stand to the left of &&, so they run and report even when result is
  // already false.
  bool result = verifyResponses(mode);
  if (mode == RF_GROW) result = verifyGrowParameters() && result;
  result = verifyCovariates() && result;
  return result;
}

// Verification allocates nothing; the twin exists so that every driver
// unwinds the same way.
void unstackIncomingArrays(unsigned int) {}

// 16M entries: 64 MB for the list and as much for its slots.
constexpr double kMostDensityEntries = 16777216.0;

// Weights 1, 1, 1 give type 1; 2, 0, 3 give type 2 with a density size of 5; 0.5, 1, 2 give type
// 3. For types 2 and 3 the caller owns *sorted and must free it over 1..n.
void stackWeights(const double* weights, unsigned int n, unsigned int* type,
                  unsigned int** sorted, unsigned int* densitySize) {
  *sorted = nullptr;
  *densitySize = 0;
  if (n == 0) {
    *type = 1;
    return;
  }
  double sum = 0.0;
  for (unsigned int i = 1; i <= n; ++i) sum += weights[i];
  const double mean = sum / n;
  bool allEqual = true;
  for (unsigned int i = 1; i <= n && allEqual; ++i)
    if (std::fabs(weights[i] - mean) > 0.0) allEqual = false;
  if (allEqual) {
    *type = 1;
    return;
  }
  bool integral = true;
  for (unsigned int i = 1; i <= n && integral; ++i)
    if (weights[i] != std::nearbyint(weights[i])) integral = false;
  // The density list holds one entry per unit of weight: whole weights
  // that add up to more than kMostDensityEntries are drawn from their
  // cumulative sums instead, with the same probabilities, rather than from
  // a list of hundreds of megabytes, or from a total that wrapped.
  if (integral) {
    // Summed as double so that a total beyond 32 bits can still be compared with the limit.
    double total = 0.0;
    for (unsigned int i = 1; i <= n; ++i) total += std::trunc(weights[i]);
    if (total > kMostDensityEntries) integral = false;
  }
  *sorted = uivector(1, n);
  indexx(n, weights, *sorted);
  if (!integral) {
    *type = 3;
    return;
  }
  *type = 2;
  // Nonnegative weights cannot overflow this sum: the test above has capped it at 16777216.
  unsigned int total = 0;
  for (unsigned int i = 1; i <= n; ++i) total += static_cast<unsigned int>(weights[i]);
  *densitySize = total;
}
