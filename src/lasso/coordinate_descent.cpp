#include "lasso/coordinate_descent.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>

#include "lasso/dense_kernels.h"
#include "lasso/lambda_grid.h"
#include "lasso/lasso_tolerance.h"
#include "lasso/standardized_design.h"
#include "runtime/host.h"
#include "runtime/indexed_arrays.h"
#include "runtime/release_on_abort.h"

double softThreshold(double z, double lambda) {
  if (z > kLassoZero) return (std::fabs(z) - lambda > kLassoZero) ? z - lambda : 0.0;
  if (z < -kLassoZero) return (std::fabs(z) - lambda > kLassoZero) ? z + lambda : 0.0;
  return 0.0;
}

namespace {

// Live StoppingOnInterrupt guards.
std::atomic<int> g_stoppingOnInterrupt(0);

enum class DescentMode { Covariance, Residual };

// From this many cases on, the residual mode reads two coordinates a pass
// over the residual.  Shorter columns stay in the core's own caches, where
// the product of the two columns costs more than the second pass saves.
// (Measured on a Zen 2 core: two a pass lose up to a tenth at 1200 cases
// and gain a tenth to a fifth from 1600 on.)
constexpr unsigned int kPairedPassCases = 1536;

// Everything that carries over from one lambda to the next.  All vectors
// are made once per fit, so the sweeps allocate nothing but the Gram
// columns, each at most once.
struct DescentState {
  const StandardizedDesign* design;
  unsigned int count;  // p'
  unsigned int n;
  double* beta;        // 1..p', standardised scale
  double* gradient;    // covariance: 1..p'
  double** gram;       // covariance: column k (1..p') once filled
  unsigned char* gramFilled;
  // Residual mode: the residual r is residual + the sum of pendingStep[q] *
  // pendingColumn[q] over the pending changes.  The last coordinates'
  // changes are applied to the stored residual only when the next inner
  // products read it, in the same pass (denseAxpyDot, denseResidualPass),
  // so that a coordinate update costs one pass over the residual instead of
  // two, and on long columns two updates one pass; the stored values after
  // each step are those of applying it at once.
  double* residual;    // residual: 0-based, n values
  double* residualStorage;
  const double* pendingColumn[2];
  double pendingStep[2];
  unsigned int pendingCount;
  double* columnSquares;  // residual: 1..p', squared norms of the columns (1 or 0)
  double innerProduct;    // residual: <x~_k, r> of the coordinate last updated
  // Residual mode skips inner products that cannot move a coordinate off
  // zero.  drift bounds how far the residual has moved since the start of
  // the fit (the sum of |change| * |x~_k| over all its updates); each
  // candidate keeps its last inner product and the drift at that moment,
  // so |<x~_k, r>| <= |last| + (drift - then) by the triangle inequality.
  double* columnNorm;     // residual: 1..p'
  double* lastInner;      // residual: 1..p', |<x~_k, r>| when last computed
  double* driftThen;      // residual: 1..p'
  double drift;
  unsigned char* active;
  unsigned char* activeCopy;
  double convergThreshold;
  unsigned int maxIter;
};

DescentState makeDescentState(const StandardizedDesign* design, DescentMode mode,
                              double convergThreshold, unsigned int maxIter) {
  DescentState s{};
  s.design = design;
  s.count = design->candidateCount;
  s.n = design->caseCount;
  s.convergThreshold = convergThreshold;
  s.maxIter = maxIter;
  s.beta = dvector(1, s.count);
  s.active = reinterpret_cast<unsigned char*>(cvector(1, s.count));
  s.activeCopy = reinterpret_cast<unsigned char*>(cvector(1, s.count));
  s.gramFilled = reinterpret_cast<unsigned char*>(cvector(1, s.count));
  for (unsigned int k = 1; k <= s.count; ++k) {
    s.beta[k] = 0.0;
    s.active[k] = 0;
    s.activeCopy[k] = 0;
  }
  if (mode == DescentMode::Covariance) {
    // initializeGradient
    s.gradient = dvector(1, s.count);
    s.gram = pointerVector<double>(1, s.count, 0);
    for (unsigned int k = 1; k <= s.count; ++k) {
      s.gradient[k] = design->xy[k];
      s.gram[k] = nullptr;
      s.gramFilled[k] = 0;
    }
  } else {
    // initializeResidual; every Gram column counts as filled, so none is
    // ever built.
    s.residual = lineAlignedVector(s.n, &s.residualStorage);
    for (unsigned int i = 0; i < s.n; ++i) s.residual[i] = design->yTilde[i + 1];
    s.columnSquares = dvector(1, s.count);
    s.columnNorm = dvector(1, s.count);
    s.lastInner = dvector(1, s.count);
    s.driftThen = dvector(1, s.count);
    s.drift = 0.0;
    for (unsigned int k = 1; k <= s.count; ++k) {
      s.gramFilled[k] = 1;
      s.columnSquares[k] = denseSquares(designColumn(design, k), s.n);
      s.columnNorm[k] = std::sqrt(s.columnSquares[k]);
      s.lastInner[k] = HUGE_VAL;  // nothing known yet
      s.driftThen[k] = 0.0;
    }
  }
  return s;
}

void freeDescentState(DescentState* s) {
  if (s->gram != nullptr) {
    for (unsigned int k = 1; k <= s->count; ++k)
      if (s->gram[k] != nullptr) free_dvector(s->gram[k], 1, s->count);
    freePointerVector(s->gram, 1, s->count, 0);
    free_dvector(s->gradient, 1, s->count);
  }
  if (s->residual != nullptr) {
    free_dvector(s->driftThen, 1, s->count);
    free_dvector(s->lastInner, 1, s->count);
    free_dvector(s->columnNorm, 1, s->count);
    free_dvector(s->columnSquares, 1, s->count);
    free_dvector(s->residualStorage, 1, s->n + kLineDoubles);
  }
  free_cvector(reinterpret_cast<char*>(s->gramFilled), 1, s->count);
  free_cvector(reinterpret_cast<char*>(s->activeCopy), 1, s->count);
  free_cvector(reinterpret_cast<char*>(s->active), 1, s->count);
  free_dvector(s->beta, 1, s->count);
}

// Columns of the Gram matrix, <x~_j, x~_k> for j = 1..p', for up to four
// unfilled candidates k at once.  Entries whose own column is already
// filled are read from it (the products are the same, term by term), so
// the cache costs about half the inner products.  Every other partner
// column is read once for all the columns being filled; each product is
// the one denseDot(x~_j, x~_k) gives, so the cache holds the same values
// whichever columns are filled together.
void fillGramColumns(DescentState* s, const unsigned int* member, unsigned int count) {
  double* column[4];
  for (unsigned int b = 0; b < count; ++b) column[b] = dvector(1, s->count);
  const bool vectorKernels = s->n >= kShortVector;
  if (count == 1 || !vectorKernels) {
    // One column: its unfilled partners are taken four at a time, so the
    // column is read once per four of them.
    const double* xk = designColumn(s->design, member[0]);
    unsigned int pending[4];
    unsigned int waiting = 0;
    auto flush = [&] {
      if (waiting == 4 && vectorKernels && count == 1) {
        const double* partner[4] = {designColumn(s->design, pending[0]),
                                    designColumn(s->design, pending[1]),
                                    designColumn(s->design, pending[2]),
                                    designColumn(s->design, pending[3])};
        double value[4];
        denseDot4(partner, xk, s->n, value);
        for (unsigned int q = 0; q < 4; ++q) column[0][pending[q]] = value[q];
      } else {
        for (unsigned int q = 0; q < waiting; ++q)
          for (unsigned int b = 0; b < count; ++b)
            column[b][pending[q]] = denseDot(designColumn(s->design, pending[q]),
                                             designColumn(s->design, member[b]), s->n);
      }
      waiting = 0;
    };
    for (unsigned int j = 1; j <= s->count; ++j) {
      if (s->gram[j] != nullptr) {
        for (unsigned int b = 0; b < count; ++b) column[b][j] = s->gram[j][member[b]];
        continue;
      }
      pending[waiting++] = j;
      if (waiting == 4) flush();
    }
    flush();
  } else {
    // Several columns: each unfilled partner is read once for all of them
    // (a short group repeats its last column in the spare slots).
    const double* own[4];
    for (unsigned int b = 0; b < 4; ++b)
      own[b] = designColumn(s->design, member[b < count ? b : count - 1]);
    for (unsigned int j = 1; j <= s->count; ++j) {
      if (s->gram[j] != nullptr) {
        for (unsigned int b = 0; b < count; ++b) column[b][j] = s->gram[j][member[b]];
        continue;
      }
      double value[4];
      denseDot4(own, designColumn(s->design, j), s->n, value);
      for (unsigned int b = 0; b < count; ++b) column[b][j] = value[b];
    }
  }
  for (unsigned int b = 0; b < count; ++b) {
    s->gram[member[b]] = column[b];
    s->gramFilled[member[b]] = 1;
  }
}

// A candidate whose gradient is this close to lambda is likely to become
// active soon, typically at the next lambdas of the path.
constexpr double kNearEntry = 0.8;
// Designs smaller than this stay in a core's cache, where filling columns
// together saves nothing and a column filled for nothing is pure cost.
constexpr double kStreamedDesignBytes = 1 << 20;

// Fills Gram column k, which its candidate needs now.  When the design is
// streamed from memory, the columns of up to three unfilled candidates
// nearest to entering (largest |g_j| of at least kNearEntry * lambda) are
// filled with it: one pass over the design then serves up to four columns
// instead of one.  A column filled early holds exactly what it would hold
// if filled when needed.
void fillGramColumn(DescentState* s, unsigned int k, double lambda) {
  unsigned int member[4] = {k, 0, 0, 0};
  double size[4] = {0.0, 0.0, 0.0, 0.0};
  unsigned int count = 1;
  const double floor = kNearEntry * lambda;
  const double designBytes = 8.0 * static_cast<double>(s->n) * s->count;
  for (unsigned int j = 1; designBytes >= kStreamedDesignBytes && j <= s->count; ++j) {
    if (j == k || s->gramFilled[j]) continue;
    const double g = std::fabs(s->gradient[j]);
    if (!(g >= floor)) continue;
    // Keep the three largest in members 1..3, largest first.
    unsigned int at = count;
    if (count == 4) {
      if (!(g > size[3])) continue;
      at = 3;
    } else {
      ++count;
    }
    while (at > 1 && g > size[at - 1]) {
      member[at] = member[at - 1];
      size[at] = size[at - 1];
      --at;
    }
    member[at] = j;
    size[at] = g;
  }
  fillGramColumns(s, member, count);
}

// `ahead` is the column the descent expects to read next (residual mode).
template <DescentMode M>
inline double updateBeta(DescentState* s, unsigned int k, double lambda,
                         const double* ahead) {
  if constexpr (M == DescentMode::Covariance) {
    // updateBetaEfficient
    return softThreshold(s->beta[k] + s->gradient[k], lambda);
  } else {
    // updateBetaNaive
    const double* column = designColumn(s->design, k);
    if (s->pendingCount != 0) {
      // One at most: a sweep of single updates leaves no more.
      s->innerProduct = denseAxpyDot(s->pendingStep[0], s->pendingColumn[0], s->residual, column,
                                     s->n, ahead);
      s->pendingCount = 0;
    } else {
      s->innerProduct = denseDotAhead(column, s->residual, s->n, ahead);
    }
    s->lastInner[k] = std::fabs(s->innerProduct);
    s->driftThen[k] = s->drift;
    return softThreshold(s->beta[k] + s->innerProduct, lambda);
  }
}

// Bookkeeping after beta_k moved from bOld to bNew; returns the change
// measure the active phase compares with the convergence threshold.  It
// follows every move, however small: a move stored without it would leave
// the gradient or residual behind the coefficients, an error that no
// threshold removes and that builds up along the path.
template <DescentMode M>
inline double updateAfterChange(DescentState* s, unsigned int k, double bOld, double bNew,
                                double lambda) {
  const double d = bOld - bNew;
  const double penalty = lambda * (std::fabs(bNew) - std::fabs(bOld));
  if constexpr (M == DescentMode::Covariance) {
    // updateGradient
    denseAxpy(d, s->gram[k] + 1, s->gradient + 1, s->count);
    return (s->gradient[k] + bOld) * d + 0.5 * bNew * bNew - 0.5 * bOld * bOld + penalty;
  } else {
    // updateResidual.  With r_new = r + d x, half the sum of r_new^2 - r^2
    // over the cases is d <x, r> + d^2 |x|^2 / 2, the change of the lasso
    // objective's loss, so both modes judge convergence by the same
    // measure; <x, r> is the inner product the new value was computed from,
    // so the change costs no second reduction.
    s->pendingColumn[s->pendingCount] = designColumn(s->design, k);
    s->pendingStep[s->pendingCount] = d;
    ++s->pendingCount;
    s->drift += std::fabs(d) * s->columnNorm[k];
    return d * s->innerProduct + 0.5 * d * d * s->columnSquares[k] + penalty;
  }
}

// Residual mode: true when candidate k is at zero and its inner product
// with the residual provably stays below lambda, so its update would leave
// it at zero and change nothing.  The margin covers the rounding of the
// inner products and of the drift, which are far smaller.
constexpr double kScreenMargin = 1e-10;

inline bool staysAtZero(const DescentState* s, unsigned int k, double lambda) {
  if (s->beta[k] != 0.0) return false;
  const double bound = s->lastInner[k] + (s->drift - s->driftThen[k]) * (1.0 + 1e-12);
  return bound + kScreenMargin < lambda;
}

// The column of candidate k, or of `fallback` when k is past the last:
// the one a sweep reads next.
inline const double* columnAhead(const DescentState* s, unsigned int k, unsigned int fallback) {
  return designColumn(s->design, k <= s->count ? k : fallback);
}

// The first candidate after k that the complete sweep will read, as far as
// the screening tells now: a move of the residual before the sweep gets
// there can bring in one more, which the sweep then reads too.
inline unsigned int nextUnscreened(const DescentState* s, unsigned int k, double lambda) {
  ++k;
  while (k <= s->count && staysAtZero(s, k, lambda)) ++k;
  return k;
}

// The first marked candidate after k.
inline unsigned int nextMarked(const DescentState* s, unsigned int k) {
  ++k;
  while (k <= s->count && !s->active[k]) ++k;
  return k;
}

// cdlFastComplete: one sweep over every candidate; marks are only set.
template <DescentMode M>
void completeSweep(DescentState* s, double lambda) {
  for (unsigned int k = 1; k <= s->count; ++k) {
    const double* ahead = nullptr;
    if constexpr (M == DescentMode::Residual) {
      if (staysAtZero(s, k, lambda)) continue;
      ahead = columnAhead(s, nextUnscreened(s, k, lambda), k);
    }
    const double bOld = s->beta[k];
    const double bNew = updateBeta<M>(s, k, lambda, ahead);
    s->beta[k] = bNew;
    if (std::fabs(bNew) > kLassoZero) s->active[k] = 1;
    if constexpr (M == DescentMode::Covariance) {
      if (s->active[k] && !s->gramFilled[k]) fillGramColumn(s, k, lambda);
    }
    if (bNew != bOld) updateAfterChange<M>(s, k, bOld, bNew, lambda);
  }
}

// cdlFastActive: sweeps over the marked candidates until every change of
// a sweep is below the threshold, nothing is left to visit, or more than
// maxIter single updates were spent.
template <DescentMode M>
void activePhase(DescentState* s, double lambda) {
  unsigned long long updates = 0;
  for (;;) {
    bool visited = false;
    bool converged = true;
    const unsigned int first = nextMarked(s, 0);
    for (unsigned int k = first, next; k <= s->count; k = next) {
      // Marks after k do not change while k is updated.
      next = nextMarked(s, k);
      visited = true;
      ++updates;
      const double bOld = s->beta[k];
      const double bNew = updateBeta<M>(s, k, lambda, columnAhead(s, next, first));
      s->beta[k] = bNew;
      if (std::fabs(bNew) <= kLassoZero) s->active[k] = 0;
      if (bNew != bOld) {
        const double delta = updateAfterChange<M>(s, k, bOld, bNew, lambda);
        if (!(std::fabs(delta) <= s->convergThreshold)) converged = false;
      }
    }
    if (!visited || converged || updates > s->maxIter) return;
  }
}

// updateBetaNaive, given the inner product of candidate k's column with
// the current residual.
inline double updateBetaNaive(const DescentState* s, unsigned int k, double inner,
                              double lambda) {
  return softThreshold(s->beta[k] + inner, lambda);
}

// Residual mode reads the residual once for two coordinates: one pass
// applies the pending changes and takes the inner products of both
// columns with the residual, and of the two columns with each other; the
// second coordinate's product then follows the first one's change,
// <x~_b, r + d x~_a> = <x~_b, r> + d <x~_a, x~_b>, as if it had been read
// after it.  b = 0 reads candidate a alone.
void residualPass(DescentState* s, unsigned int a, unsigned int b, const double* ahead0,
                  const double* ahead1, double* out) {
  denseResidualPass(s->pendingColumn, s->pendingStep, s->pendingCount, s->residual,
                    designColumn(s->design, a), b != 0 ? designColumn(s->design, b) : nullptr,
                    s->n, ahead0, ahead1, out);
  s->pendingCount = 0;
}

struct Move {
  bool moved;
  double delta;  // the change measure, when moved
  double step;   // b_old - b_new
};

// Candidate k's update from its inner product with the current residual.
inline Move moveNaive(DescentState* s, unsigned int k, double inner, double lambda) {
  s->innerProduct = inner;
  s->lastInner[k] = std::fabs(inner);
  s->driftThen[k] = s->drift;
  const double bOld = s->beta[k];
  const double bNew = updateBetaNaive(s, k, inner, lambda);
  s->beta[k] = bNew;
  Move m{bNew != bOld, 0.0, bOld - bNew};
  if (m.moved) m.delta = updateAfterChange<DescentMode::Residual>(s, k, bOld, bNew, lambda);
  return m;
}

// The second inner product of a pass once the first candidate has moved.
inline double afterFirstMove(const Move& first, const double* out) {
  return first.moved ? out[1] + out[2] * first.step : out[1];
}

// cdlFastComplete, residual mode on long columns: two candidates a pass.  The candidates
// it skips are those the screening proves to stay at zero; the first
// candidate's move can undo that proof for one between the two, which is
// then read next and the second product goes unused.
void completeSweepPaired(DescentState* s, double lambda) {
  const auto mark = [s](unsigned int k) {
    if (std::fabs(s->beta[k]) > kLassoZero) s->active[k] = 1;
  };
  unsigned int a = nextUnscreened(s, 0, lambda);
  while (a <= s->count) {
    const unsigned int b = nextUnscreened(s, a, lambda);
    double out[3];
    if (b > s->count) {
      // The last candidate, as far as the screening tells before its move;
      // the screening is asked again after it.
      residualPass(s, a, 0, columnAhead(s, b, a), nullptr, out);
      moveNaive(s, a, out[0], lambda);
      mark(a);
      a = nextUnscreened(s, a, lambda);
      continue;
    }
    const unsigned int c = nextUnscreened(s, b, lambda);
    const unsigned int d = c <= s->count ? nextUnscreened(s, c, lambda) : c;
    residualPass(s, a, b, columnAhead(s, c, b), columnAhead(s, d, b), out);
    const Move first = moveNaive(s, a, out[0], lambda);
    mark(a);
    unsigned int t = first.moved ? a + 1 : b;
    while (t < b && staysAtZero(s, t, lambda)) ++t;
    if (t < b) {
      a = t;
      continue;
    }
    moveNaive(s, b, afterFirstMove(first, out), lambda);
    mark(b);
    a = nextUnscreened(s, b, lambda);
  }
}

// cdlFastActive, residual mode on long columns: two marked candidates a
// pass.
void activePhasePaired(DescentState* s, double lambda) {
  unsigned long long updates = 0;
  for (;;) {
    bool visited = false;
    bool converged = true;
    const auto settle = [&](unsigned int k, const Move& m) {
      ++updates;
      if (std::fabs(s->beta[k]) <= kLassoZero) s->active[k] = 0;
      if (m.moved && !(std::fabs(m.delta) <= s->convergThreshold)) converged = false;
    };
    const unsigned int first = nextMarked(s, 0);
    for (unsigned int a = first; a <= s->count;) {
      visited = true;
      // Marks after a do not change while a and b are updated.
      const unsigned int b = nextMarked(s, a);
      double out[3];
      if (b > s->count) {
        residualPass(s, a, 0, columnAhead(s, first, first), nullptr, out);
        settle(a, moveNaive(s, a, out[0], lambda));
        break;
      }
      const unsigned int c = nextMarked(s, b);
      const unsigned int d = c <= s->count ? nextMarked(s, c) : c;
      residualPass(s, a, b, columnAhead(s, c, first), columnAhead(s, d, first), out);
      const Move m = moveNaive(s, a, out[0], lambda);
      settle(a, m);
      settle(b, moveNaive(s, b, afterFirstMove(m, out), lambda));
      a = c;
    }
    if (!visited || converged || updates > s->maxIter) return;
  }
}

// The sweeps of one mode: the residual mode's paired ones on long columns.
inline bool pairedPasses(const DescentState* s) { return s->n >= kPairedPassCases; }

template <DescentMode M>
void sweepAll(DescentState* s, double lambda) {
  if constexpr (M == DescentMode::Residual) {
    if (pairedPasses(s)) {
      completeSweepPaired(s, lambda);
      return;
    }
  }
  completeSweep<M>(s, lambda);
}

template <DescentMode M>
void sweepActive(DescentState* s, double lambda) {
  if constexpr (M == DescentMode::Residual) {
    if (pairedPasses(s)) {
      activePhasePaired(s, lambda);
      return;
    }
  }
  activePhase<M>(s, lambda);
}

// cdlFast: one lambda; returns its outer iteration count.
template <DescentMode M>
unsigned int cdlFast(DescentState* s, double lambda) {
  unsigned int outer = 0;
  for (;;) {
    ++outer;
    sweepAll<M>(s, lambda);
    sweepActive<M>(s, lambda);
    for (unsigned int k = 1; k <= s->count; ++k) s->activeCopy[k] = s->active[k];
    sweepAll<M>(s, lambda);
    bool unchanged = true;
    for (unsigned int k = 1; k <= s->count; ++k) {
      if (s->active[k] != s->activeCopy[k]) {
        unchanged = false;
        break;
      }
    }
    if (unchanged) return outer;
  }
}

// Coefficients of the working solution on the caller's scale.
void recordCoefficients(const StandardizedDesign* design, const double* beta, unsigned int p,
                        double* b) {
  for (unsigned int j = 2; j <= p + 1; ++j) b[j] = 0.0;
  double intercept = design->yBar;
  for (unsigned int k = 1; k <= design->candidateCount; ++k) {
    const unsigned int j = design->candidate[k];
    b[j + 1] = beta[k] * design->yNorm / design->xScale[k];
  }
  for (unsigned int k = 1; k <= design->candidateCount; ++k)
    intercept -= design->xBar[k] * b[design->candidate[k] + 1];
  b[1] = intercept;
}

CDLInfo* makeNullPath(unsigned int p, double yBar) {
  CDLInfo* info = makeCDLInfo(p, 1);
  info->lambda[1] = 0.0;
  info->convgCount[1] = 0;
  info->beta[1][1] = yBar;
  for (unsigned int j = 2; j <= p + 1; ++j) info->beta[1][j] = 0.0;
  info->nonZeroFlag = 0;
  info->lambdaMinIndx = 1;
  return info;
}

}  // namespace

// The host thread asks the host now and then (at most every 20 ms); other
// threads read what it found.
bool lassoRunInterrupted() {
  if (g_stoppingOnInterrupt.load(std::memory_order_relaxed) == 0) return false;
  if (!onHostThread()) return callInterrupted();
  using Clock = std::chrono::steady_clock;
  thread_local Clock::time_point lastLook{};
  const Clock::time_point now = Clock::now();
  if (now - lastLook < std::chrono::milliseconds(20)) return callInterrupted();
  lastLook = now;
  return pollUserInterrupt();
}

namespace {

template <DescentMode M>
void fitPath(const StandardizedDesign* design, const LambdaGrid& grid,
             double convergThreshold, unsigned int maxIter, CDLInfo* info) {
  DescentState state = makeDescentState(design, M, convergThreshold, maxIter);
  bool stopped = false;
  for (unsigned int l = 1; l <= grid.count; ++l) {
    const double lambda = grid.value[l];
    stopped = stopped || lassoRunInterrupted();
    // An abandoned path still holds defined values at every lambda.
    info->convgCount[l] = stopped ? 0 : cdlFast<M>(&state, lambda);
    info->lambda[l] = lambda;
    recordCoefficients(design, state.beta, info->covariateCount, info->beta[l]);
  }
  freeDescentState(&state);
}

}  // namespace

CDLInfo* coordinateDescentRegr(double* lambdaGrid, unsigned int lambdaGridSize,
                               double lambdaMinRatio, double lambdaEpsilon,
                               double convergThreshold, unsigned int maxIter,
                               unsigned char efficiency, double* weight, unsigned int n,
                               unsigned int p, unsigned int* caseList,
                               unsigned char* covariateMask, double* y, double** X) {
  checkLambdaGridSize(lambdaGridSize);
  StandardizedDesign* design =
      makeStandardizedDesign(weight, n, p, caseList, covariateMask, y, X);
  if (design->nullFit || design->allColumnsConstant) {
    CDLInfo* info = makeNullPath(p, design->yBar);
    freeStandardizedDesign(design);
    return info;
  }
  if (lambdaGrid == nullptr && !(largestInnerProduct(design) > 0.0)) {
    // Every inner product with the response is zero: no lambda moves any
    // coefficient, and a generated grid would have no scale.
    CDLInfo* info = makeNullPath(p, design->yBar);
    freeStandardizedDesign(design);
    return info;
  }
  // A failure (memory for a path of very many lambdas) frees what the fit
  // holds before it goes on.
  LambdaGrid grid{};
  CDLInfo* info = nullptr;
  const ReleaseOnAbort onAbort([&] {
    if (info != nullptr) freeCDLInfo(info);
    if (grid.value != nullptr) deallocLambda(&grid);
    freeStandardizedDesign(design);
  });
  grid = allocInitLambda(design, lambdaGrid, lambdaGridSize, lambdaMinRatio, lambdaEpsilon);
  info = makeCDLInfo(p, grid.count);
  if (efficiency == 1)
    fitPath<DescentMode::Covariance>(design, grid, convergThreshold, maxIter, info);
  else
    fitPath<DescentMode::Residual>(design, grid, convergThreshold, maxIter, info);
  info->nonZeroFlag = hasNonZeroCoefficient(info, grid.count) ? 1 : 0;
  info->lambdaMinIndx = grid.count;
  deallocLambda(&grid);
  freeStandardizedDesign(design);
  return info;
}

StoppingOnInterrupt::StoppingOnInterrupt() { g_stoppingOnInterrupt.fetch_add(1); }
StoppingOnInterrupt::~StoppingOnInterrupt() { g_stoppingOnInterrupt.fetch_sub(1); }
