/*
 * Tests the lasso coordinate-descent engine and its predictions from several independent sides. A
 * typical test draws a design, runs the engine through one helper, and then judges the returned
 * path by its optimality conditions, by a second run that must give the same answer, or by a plain
 * reimplementation of the sweeps. The arrays handed to the engine are 1-based, so slot 0 is a
 * placeholder. In a path's coefficients, slot 1 is the intercept and slot j + 1 the slope of
 * covariate j. Paths and predictions are owned by the test and released with their own free
 * functions, predictions with the dimensions they were made with.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lasso/cdl_info.h"
#include "lasso/coordinate_descent.h"
#include "lasso/predict_cdl.h"
#include "lasso/standardized_design.h"
#include "lasso_test_data.h"
#include "runtime/host.h"
#include "support/console_capture.h"

namespace {

constexpr unsigned char kCovariance = 1;
constexpr unsigned char kResidual = 0;

struct PathSettings {
  // Ignored when fit is handed a grid; the number of lambdas then comes from the grid's length.
  unsigned int gridSize = 40;
  // At 0 no thinning happens, because each generated lambda has a positive ratio to the largest
  // one.
  double minRatio = 0.0;
  // Ratio of the smallest generated lambda to the largest.
  double epsilon = 1e-3;
  // Bounds the change measure of a single coordinate move, not the coefficient error. It is tight
  // by default so that tests can compare separately computed solutions closely.
  double thresh = 1e-14;
  unsigned int maxIter = 100000;
};

// Turns the optional vectors into the engine's raw pointers, null meaning absent. Vectors carry
// the unused slot 0, so size() - 1 is the true count: a grid of {0.0, 0.5, 0.25} gives two
// lambdas. With a case list, n is the length of the list, repeats included, rather than d.n. The
// caller frees the result.
CDLInfo* fit(LassoData& d, unsigned char mode, const PathSettings& s = PathSettings{},
             std::vector<double>* weight = nullptr, std::vector<unsigned int>* cases = nullptr,
             std::vector<unsigned char>* mask = nullptr, std::vector<double>* grid = nullptr) {
  const unsigned int n = cases ? static_cast<unsigned int>(cases->size() - 1) : d.n;
  return coordinateDescentRegr(grid ? grid->data() : nullptr,
                               grid ? static_cast<unsigned int>(grid->size() - 1) : s.gridSize,
                               s.minRatio, s.epsilon, s.thresh, s.maxIter, mode,
                               weight ? weight->data() : nullptr, n, d.p,
                               cases ? cases->data() : nullptr, mask ? mask->data() : nullptr,
                               d.y(), d.X());
}

// Largest gap between the fitted values of two paths over all cases and
// lambdas, relative to the spread of the response.
double maxFittedGap(const CDLInfo* a, const CDLInfo* b, LassoData& d) {
  // The response must vary, since the gap is divided by its standard deviation at the end.
  double mean = 0.0, spread = 0.0;
  for (unsigned int h = 1; h <= d.n; ++h) mean += d.yStore[h] / d.n;
  for (unsigned int h = 1; h <= d.n; ++h) spread += std::pow(d.yStore[h] - mean, 2) / d.n;
  // A null case list with zero requested lambdas asks for each case at each lambda of the path, so
  // fa and fb are indexed [lambda][case].
  double** fa = predictCDL(a, d.n, nullptr, d.X(), 0, nullptr);
  double** fb = predictCDL(b, d.n, nullptr, d.X(), 0, nullptr);
  double gap = 0.0;
  // The bound comes from a alone, so b must hold at least as many lambdas.
  for (unsigned int l = 1; l <= a->lambdaCount; ++l)
    for (unsigned int h = 1; h <= d.n; ++h) gap = std::fmax(gap, std::fabs(fa[l][h] - fb[l][h]));
  freePredictCDL(fa, a->lambdaCount, d.n);
  freePredictCDL(fb, b->lambdaCount, d.n);
  return gap / std::sqrt(spread);
}

// Absolute gap, with the intercept included: j starts at 1 and runs to covariateCount + 1. Both
// paths need the same shape.
double maxCoefficientGap(const CDLInfo* a, const CDLInfo* b) {
  double gap = 0.0;
  for (unsigned int l = 1; l <= a->lambdaCount; ++l)
    for (unsigned int j = 1; j <= a->covariateCount + 1; ++j)
      gap = std::fmax(gap, std::fabs(a->beta[l][j] - b->beta[l][j]));
  return gap;
}

// One row of the parameter table. The flags choose which optional inputs reach both the engine and
// the KKT check, which must see the same ones.
struct KktCase {
  const char* name;
  unsigned char mode;
  bool weighted;
  bool masked;
  bool caseList;  // a case list with repeats and omissions
};

class KktConditions : public ::testing::TestWithParam<KktCase> {};

// Judges each solution by the lasso's optimality conditions, so no reference solution is needed.
// The check gets the same weights, mask and cases as the fit; without a case list the fit gets
// null and the check gets the equivalent full list.
TEST_P(KktConditions, HoldAtEveryLambdaOfThePath) {
  const KktCase c = GetParam();
  constexpr unsigned int p = 24;
  LassoData d = makeLassoData(150, p, 11);
  std::vector<double> weight(d.n + 1);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> unit(0.2, 3.0);
  for (unsigned int h = 1; h <= d.n; ++h) weight[h] = unit(rng);
  std::vector<unsigned char> mask(p + 1, 1);
  // Masks out covariates 1, 5, 9, 13, 17 and 21. With covariate 6 below, 17 of the 24 remain.
  for (unsigned int j = 1; j <= p; j += 4) mask[j] = 0;
  mask[6] = 2;  // only an entry of exactly 1 takes part
  std::vector<unsigned int> cases = allCases(d.n);
  if (c.caseList) {
    // Restarts the list with just the placeholder slot, because fit takes size() - 1 as the number
    // of cases.
    cases.assign(1, 0);
    for (unsigned int h = 1; h <= d.n; ++h) {
      // Comes before the repeat below, so a case such as 15 is dropped although it divides by 3.
      // The list runs 1, 2, 3, 3, 4, 6, 6, 7 and so on: 120 kept cases plus 40 repeats give 160
      // entries, more than the 150 rows of the design.
      if (h % 5 == 0) continue;
      cases.push_back(h);
      if (h % 3 == 0) cases.push_back(h);
    }
  }
  CDLInfo* info = fit(d, c.mode, PathSettings{}, c.weighted ? &weight : nullptr,
                      c.caseList ? &cases : nullptr, c.masked ? &mask : nullptr);
  ASSERT_EQ(info->lambdaCount, 40u);
  // Counts slopes at the smallest lambda, to show that the path really left zero and that the
  // conditions for non-zero coefficients were exercised too.
  unsigned int nonZeroAtEnd = 0;
  for (unsigned int l = 1; l <= info->lambdaCount; ++l) {
    EXPECT_LT(kktViolation(info, l, d, cases, c.weighted ? &weight : nullptr,
                           c.masked ? &mask : nullptr),
              1e-6)
        << "lambda " << l;
    EXPECT_GE(info->convgCount[l], 1u);
  }
  for (unsigned int j = 2; j <= d.p + 1; ++j)
    if (info->beta[info->lambdaCount][j] != 0.0) ++nonZeroAtEnd;
  EXPECT_GT(nonZeroAtEnd, 5u);
  freeCDLInfo(info);
}

// The last argument builds the test names from the table. GoogleTest needs these to be unique and
// made of letters, digits or underscores. Note that covarianceCaseList also switches on weights
// and mask, while residualCaseList uses the case list alone.
INSTANTIATE_TEST_SUITE_P(
    BothModes, KktConditions,
    ::testing::Values(KktCase{"covariance", kCovariance, false, false, false},
                      KktCase{"residual", kResidual, false, false, false},
                      KktCase{"covarianceWeighted", kCovariance, true, false, false},
                      KktCase{"residualWeighted", kResidual, true, false, false},
                      KktCase{"covarianceMasked", kCovariance, false, true, false},
                      KktCase{"residualWeightedMasked", kResidual, true, true, false},
                      KktCase{"covarianceCaseList", kCovariance, true, true, true},
                      KktCase{"residualCaseList", kResidual, false, false, true}),
    [](const ::testing::TestParamInfo<KktCase>& info) { return std::string(info.param.name); });

TEST(CoordinateDescent, TheTwoModesFindTheSamePath) {
  LassoData d = makeLassoData(120, 30, 3, 0.8);
  std::vector<double> weight(d.n + 1);
  // Weights cycle through 2, 3, 4, 1.
  for (unsigned int h = 1; h <= d.n; ++h) weight[h] = 1.0 + (h % 4);
  CDLInfo* a = fit(d, kCovariance, PathSettings{}, &weight);
  CDLInfo* b = fit(d, kResidual, PathSettings{}, &weight);
  ASSERT_EQ(a->lambdaCount, b->lambdaCount);
  for (unsigned int l = 1; l <= a->lambdaCount; ++l) EXPECT_DOUBLE_EQ(a->lambda[l], b->lambda[l]);
  // Fitted values are compared rather than coefficients: a lasso solution determines them
  // uniquely, while correlated columns can trade coefficient size between them at little cost.
  EXPECT_LT(maxFittedGap(a, b, d), 1e-5);
  freeCDLInfo(a);
  freeCDLInfo(b);
}

// Coordinates that move by less than the engine's zero tolerance still move
// the gradient or residual with them: otherwise the two drift apart a
// little at every lambda, and a long path ends far from its own optimum
// however tight the threshold.
TEST(CoordinateDescent, LongPathsKeepTheirAccuracy) {
  LassoData d = makeLassoData(100, 10, 21, 0.6);
  const std::vector<unsigned int> cases = allCases(d.n);
  PathSettings s;
  s.gridSize = 3000;
  s.thresh = 1e-18;
  for (const unsigned char mode : {kCovariance, kResidual}) {
    CDLInfo* info = fit(d, mode, s);
    ASSERT_EQ(info->lambdaCount, 3000u);
    // Looks at lambdas 2900, 2925, 2950, 2975 and 3000, the far end of the path, where small
    // errors carried from lambda to lambda would have piled up.
    for (unsigned int l = 2900; l <= info->lambdaCount; l += 25)
      EXPECT_LT(kktViolation(info, l, d, cases, nullptr, nullptr), 1e-8)
          << "mode " << int(mode) << ", lambda " << l;
    freeCDLInfo(info);
  }
}

// The residual mode's sweeps as plainly written: every candidate read in
// order, each change applied to the residual at once, nothing screened.
// The engine reads two candidates a pass, applies changes late and skips
// candidates the screening proves to stay at zero; none of that may change
// which coordinates move, or when.
struct PlainResidualPath {
  // The outer vector is 0-based, so lambda l sits at beta[l - 1], while the inner one keeps the
  // unused slot 0.
  std::vector<std::vector<double>> beta;  // per lambda, standardised scale, 1..p'
  // Rounds of the outer loop per lambda, to be compared with the engine's convgCount.
  std::vector<unsigned int> outer;
};

// Takes only the lambdas from the engine's path, not its solutions. The coefficients, residual and
// active set live outside the lambda loop, so each lambda starts warm from the one before.
// Resetting any of them would change the sequence of moves that the comparison relies on.
PlainResidualPath plainResidualPath(const StandardizedDesign* design, const CDLInfo* path,
                                    double thresh, unsigned int maxIter) {
  const unsigned int n = design->caseCount, p = design->candidateCount;
  const auto column = [&](unsigned int k) { return designColumn(design, k); };
  const auto dot = [&](const double* a, const double* b) {
    double sum = 0.0;
    for (unsigned int i = 0; i < n; ++i) sum += a[i] * b[i];
    return sum;
  };
  // yTilde is 1-based and r is 0-based, hence the shift. With all coefficients at zero, the
  // residual is the standardised response itself.
  std::vector<double> beta(p + 1, 0.0), r(design->yTilde + 1, design->yTilde + 1 + n);
  std::vector<unsigned char> active(p + 1, 0), copy(p + 1, 0);
  // One coordinate; returns its change measure, 0 when it did not move.
  const auto update = [&](unsigned int k, double lambda, bool* moved) {
    const double inner = dot(column(k), r.data());
    const double bOld = beta[k];
    // Adding bOld puts the coordinate's own contribution back into the inner product. There is no
    // division by the column's sum of squares, so this is the exact minimiser when that sum is 1.
    const double bNew = softThreshold(bOld + inner, lambda);
    beta[k] = bNew;
    *moved = bNew != bOld;
    if (!*moved) return 0.0;
    const double d = bOld - bNew;
    // Keeps r equal to the response minus the current fit. A move from 0 to 0.2 gives d = -0.2 and
    // takes 0.2 times the column off r.
    for (unsigned int i = 0; i < n; ++i) r[i] += column(k)[i] * d;
    // The change in half the residual sum of squares plus lambda times the absolute coefficient,
    // using the inner product from before the move. On a column of unit length with bOld = 0,
    // inner = 0.5 and lambda = 0.3: bNew = 0.2, d = -0.2, and the change is -0.1 + 0.02 + 0.06 =
    // -0.02.
    return d * inner + 0.5 * d * d * dot(column(k), column(k)) +
           lambda * (std::fabs(bNew) - std::fabs(bOld));
  };
  PlainResidualPath out;
  for (unsigned int l = 1; l <= path->lambdaCount; ++l) {
    const double lambda = path->lambda[l];
    // A sweep over all candidates that can add to the active set but not remove from it. A
    // coefficient that is non-zero yet within 1e-9 keeps its value and stays out of the set unless
    // it was already in.
    const auto complete = [&] {
      for (unsigned int k = 1; k <= p; ++k) {
        bool moved;
        update(k, lambda, &moved);
        if (std::fabs(beta[k]) > 1e-9) active[k] = 1;
      }
    };
    unsigned int outer = 0;
    // A round is a complete sweep, sweeps over the active set until they settle, and a second
    // complete sweep as a check. If the check brings in a new candidate, the next round opens with
    // yet another complete sweep. That repetition affects both the moves and the round count, so
    // it has to stay.
    for (;;) {
      ++outer;
      complete();
      // The budget starts afresh in each round and is tested only after a whole active sweep, so
      // the count can pass maxIter by part of a sweep.
      unsigned long long updates = 0;
      for (;;) {
        bool visited = false, converged = true;
        for (unsigned int k = 1; k <= p; ++k) {
          if (!active[k]) continue;
          visited = true;
          ++updates;
          bool moved;
          const double delta = update(k, lambda, &moved);
          // Candidates that shrink back to within the tolerance leave the set here; a later
          // complete sweep can readmit them.
          if (std::fabs(beta[k]) <= 1e-9) active[k] = 0;
          // Written as a negated comparison so that a NaN change counts as not converged.
          if (moved && !(std::fabs(delta) <= thresh)) converged = false;
        }
        if (!visited || converged || updates > maxIter) break;
      }
      // The snapshot must be taken before the checking sweep, which may add to active; equal sets
      // afterwards mean that nothing entered.
      copy = active;
      complete();
      if (copy == active) break;
    }
    out.beta.push_back(beta);
    out.outer.push_back(outer);
  }
  return out;
}

// Rebuilds the standardised design that the fit works on, runs the plain sweeps over it with the
// same lambdas and limits, and compares round counts, zero patterns and values.
TEST(CoordinateDescent, ResidualModeMovesAsThePlainSweepsDo) {
  struct Case {
    unsigned int n, p, seed;
    double shared;
  };
  // Designs on which reading a screened candidate late, or not at all,
  // shows: on short columns (one candidate a pass) and on long ones (two a
  // pass), after the first of two candidates or after the last one.
  for (const Case& c : {Case{55, 40, 5, 0.6}, Case{71, 54, 7, 0.8}, Case{85, 40, 305, 0.9},
                        Case{109, 16, 353, 0.3}, Case{20, 40, 5, 0.6}, Case{17, 9, 2, 0.3},
                        Case{1627, 54, 7, 0.8}, Case{1661, 3, 25, 0.4},
                        Case{1540, 2, 108, 0.7}}) {
    LassoData d = makeLassoData(c.n, c.p, c.seed, c.shared);
    PathSettings s;
    s.gridSize = 80;
    // Looser than the default on purpose of the comparison: on a unit column, moves of about 1e-5
    // already pass as converged. Two runs that agree to 1e-9 must therefore have made the same
    // moves, not merely reached the same optimum.
    s.thresh = 1e-10;
    s.epsilon = 1e-4;
    CDLInfo* info = fit(d, kResidual, s);
    StandardizedDesign* design =
        makeStandardizedDesign(nullptr, d.n, d.p, nullptr, nullptr, d.y(), d.X());
    const PlainResidualPath plain = plainResidualPath(design, info, s.thresh, s.maxIter);
    double largest = 0.0;
    for (unsigned int l = 1; l <= info->lambdaCount; ++l) {
      EXPECT_EQ(info->convgCount[l], plain.outer[l - 1]) << c.seed << ", lambda " << l;
      for (unsigned int k = 1; k <= design->candidateCount; ++k) {
        // Back to the original units: multiplied by the response's norm and divided by the
        // column's scale. Candidate k is not necessarily covariate k, so candidate[k] gives the
        // covariate, and + 1 steps over the intercept.
        const double b = plain.beta[l - 1][k] * design->yNorm / design->xScale[k];
        const double gap = std::fabs(info->beta[l][design->candidate[k] + 1] - b);
        // Relative for large coefficients and absolute for small ones, so values near zero do not
        // blow the ratio up.
        largest = std::fmax(largest, gap / (1.0 + std::fabs(b)));
        // Zero must match zero exactly, which a tolerance on the gap would not show.
        EXPECT_EQ(b == 0.0, info->beta[l][design->candidate[k] + 1] == 0.0)
            << c.seed << ", lambda " << l << ", candidate " << k;
      }
    }
    EXPECT_LT(largest, 1e-9) << c.seed;
    freeStandardizedDesign(design);
    freeCDLInfo(info);
  }
}

bool alwaysInterrupted() { return true; }

// The same check function, reporting an interrupt on each call, is in force for the whole test;
// what differs is whether a StoppingOnInterrupt object is alive. The first fit is made before one
// exists and serves as the reference for those made inside its scope.
TEST(CoordinateDescent, AnInterruptStopsOnlyTheStandaloneRunsFits) {
  LassoData d = makeLassoData(120, 30, 3, 0.8);
  setInterruptCheck(alwaysInterrupted);
  // A node's fit runs to the end whatever the user does.
  CDLInfo* node = fit(d, kResidual);
  for (unsigned int l = 1; l <= node->lambdaCount; ++l) EXPECT_GE(node->convgCount[l], 1u);
  {
    // Takes effect for the enclosing block and ends with it, so the prediction after the block is
    // made in full again.
    const StoppingOnInterrupt standalone;
    for (unsigned char mode : {kCovariance, kResidual}) {
      CDLInfo* stopped = fit(d, mode);
      ASSERT_EQ(stopped->lambdaCount, node->lambdaCount);
      // Given up at once, every lambda still defined: the starting zeros.
      for (unsigned int l = 1; l <= stopped->lambdaCount; ++l) {
        EXPECT_EQ(stopped->convgCount[l], 0u);
        // The lambda grid is still worked out in full when the descent is given up.
        EXPECT_EQ(stopped->lambda[l], node->lambda[l]);
        for (unsigned int j = 2; j <= d.p + 1; ++j) EXPECT_EQ(stopped->beta[l][j], 0.0);
      }
      freeCDLInfo(stopped);
    }
    // Predictions, thrown away with the run, are not worked out either:
    // only the intercepts are laid.
    double** fitted = predictCDL(node, d.n, nullptr, d.X(), 0, nullptr);
    // The smallest lambda is used because slopes are non-zero there, so a full prediction differs
    // from the bare intercept, as the check after the block confirms.
    const unsigned int last = node->lambdaCount;
    for (unsigned int h = 1; h <= d.n; ++h) EXPECT_EQ(fitted[last][h], node->beta[last][1]);
    freePredictCDL(fitted, last, d.n);
  }
  // Outside a standalone run the same prediction is made in full.
  double** full = predictCDL(node, d.n, nullptr, d.X(), 0, nullptr);
  EXPECT_NE(full[node->lambdaCount][1], node->beta[node->lambdaCount][1]);
  freePredictCDL(full, node->lambdaCount, d.n);
  // The record of the interrupt outlasts the scope. It is cleared and the check function removed
  // so that later tests in the same process start clean.
  EXPECT_TRUE(callInterrupted());
  clearCallInterrupted();
  setInterruptCheck(nullptr);
  freeCDLInfo(node);
}

// A design too large for a core's cache has its Gram columns filled
// several at a time, some before their candidates enter; the path must
// still solve the lasso at every lambda and agree with the residual mode.
TEST(CoordinateDescent, StreamedDesignFillsGramColumnsTogether) {
  LassoData d = makeLassoData(2400, 60, 21, 0.7);  // 1.15 MB of columns
  const std::vector<unsigned int> cases = allCases(d.n);
  CDLInfo* a = fit(d, kCovariance);
  CDLInfo* b = fit(d, kResidual);
  ASSERT_EQ(a->lambdaCount, 40u);
  for (unsigned int l = 1; l <= a->lambdaCount; ++l)
    EXPECT_LT(kktViolation(a, l, d, cases, nullptr, nullptr), 1e-6) << "lambda " << l;
  EXPECT_LT(maxFittedGap(a, b, d), 1e-5);
  freeCDLInfo(a);
  freeCDLInfo(b);
}

// Case h appears 1 + h % 3 times, that is 2, 3, 1, 2, 3, 1 and so on, which makes 161 entries out
// of 80 cases. The weighted run has n = 80 instead, so agreement also shows that the penalty's
// scale follows the total weight and not the number of entries.
TEST(CoordinateDescent, RepeatedCasesActAsIntegerWeights) {
  LassoData d = makeLassoData(80, 10, 8);
  std::vector<unsigned int> cases(1, 0);
  std::vector<double> weight(d.n + 1);
  for (unsigned int h = 1; h <= d.n; ++h) {
    weight[h] = 1 + h % 3;
    for (unsigned int r = 0; r < 1 + h % 3; ++r) cases.push_back(h);
  }
  CDLInfo* repeated = fit(d, kResidual, PathSettings{}, nullptr, &cases);
  CDLInfo* weighted = fit(d, kResidual, PathSettings{}, &weight);
  ASSERT_EQ(repeated->lambdaCount, weighted->lambdaCount);
  EXPECT_LT(maxCoefficientGap(repeated, weighted), 1e-8);
  freeCDLInfo(repeated);
  freeCDLInfo(weighted);
}

TEST(CoordinateDescent, NoWeightsEqualsEqualWeights) {
  LassoData d = makeLassoData(60, 8, 2);
  // A common factor in the weights must cancel, so the value 2.5 has no influence on the path.
  std::vector<double> weight(d.n + 1, 2.5);
  CDLInfo* a = fit(d, kCovariance);
  CDLInfo* b = fit(d, kCovariance, PathSettings{}, &weight);
  EXPECT_LT(maxCoefficientGap(a, b), 1e-10);
  freeCDLInfo(a);
  freeCDLInfo(b);
}

TEST(LambdaGrid, GeneratedGridRunsFromLambdaMaxToItsFraction) {
  LassoData d = makeLassoData(100, 12, 4);
  PathSettings s;
  s.gridSize = 25;
  s.epsilon = 0.01;
  CDLInfo* info = fit(d, kCovariance, s);
  ASSERT_EQ(info->lambdaCount, 25u);
  // At the first lambda the slopes are exactly zero, which is what makes it lambda max.
  for (unsigned int j = 2; j <= d.p + 1; ++j) EXPECT_EQ(info->beta[1][j], 0.0);
  EXPECT_NEAR(info->lambda[25], 0.01 * info->lambda[1], 1e-12 * info->lambda[1]);
  for (unsigned int l = 2; l <= 25; ++l) {
    EXPECT_LT(info->lambda[l], info->lambda[l - 1]);
    // Twenty-five values make 24 equal steps on the log scale, together spanning log(1 / 0.01) =
    // log(100).
    EXPECT_NEAR(std::log(info->lambda[l - 1] / info->lambda[l]), std::log(100.0) / 24, 1e-9);
  }
  // Just below lambda max the strongest covariate enters.
  std::vector<double> grid = {0.0, info->lambda[1] * 0.999};
  CDLInfo* below = fit(d, kCovariance, s, nullptr, nullptr, nullptr, &grid);
  unsigned int entered = 0;
  for (unsigned int j = 2; j <= d.p + 1; ++j) entered += below->beta[1][j] != 0.0;
  EXPECT_EQ(entered, 1u);
  EXPECT_EQ(info->lambdaMinIndx, 25u);
  EXPECT_EQ(info->nonZeroFlag, 1);
  freeCDLInfo(below);
  freeCDLInfo(info);
}

TEST(LambdaGrid, ThinningKeepsValuesAboveTheRatioAndEndsOnLambdaMin) {
  LassoData d = makeLassoData(100, 12, 4);
  PathSettings s;
  // Twenty-one values make 20 steps over a factor of 100, hence the step noted below. At t = 10
  // the ratio is 0.1 and is kept; at t = 11 it is about 0.079 and is dropped.
  s.gridSize = 21;
  s.epsilon = 1e-2;  // grid steps of 10^(-0.1)
  s.minRatio = 0.095;
  CDLInfo* info = fit(d, kResidual, s);
  // 10^(-0.1 t) > 0.095 for t = 0..10, then lambda min appended.
  ASSERT_EQ(info->lambdaCount, 12u);
  EXPECT_NEAR(info->lambda[11] / info->lambda[1], 0.1, 1e-9);
  EXPECT_NEAR(info->lambda[12] / info->lambda[1], 0.01, 1e-9);
  freeCDLInfo(info);

  // The comparison is strict: even lambda max, whose ratio is exactly 1, does not exceed 1.0.
  s.minRatio = 1.0;  // removes everything but lambda min
  info = fit(d, kResidual, s);
  ASSERT_EQ(info->lambdaCount, 1u);
  EXPECT_GT(info->lambda[1], 0.0);
  EXPECT_EQ(info->nonZeroFlag, 1);
  freeCDLInfo(info);
}

// With one value the grid consists of its lower end, epsilon times lambda max, and not of lambda
// max. The solution reached directly must match the one reached through nine larger lambdas.
TEST(LambdaGrid, SizeOneGivesTheSingleSmallestLambda) {
  LassoData d = makeLassoData(100, 12, 4);
  PathSettings s;
  s.gridSize = 1;
  s.epsilon = 0.05;
  CDLInfo* one = fit(d, kCovariance, s);
  s.gridSize = 10;
  CDLInfo* ten = fit(d, kCovariance, s);
  ASSERT_EQ(one->lambdaCount, 1u);
  EXPECT_DOUBLE_EQ(one->lambda[1], ten->lambda[10]);
  for (unsigned int j = 1; j <= d.p + 1; ++j)
    EXPECT_NEAR(one->beta[1][j], ten->beta[10][j], 1e-6);
  freeCDLInfo(one);
  freeCDLInfo(ten);
}

TEST(LambdaGrid, CallersGridIsUsedAsGivenInItsOrder) {
  LassoData d = makeLassoData(90, 10, 6);
  // Unsorted and with a repeat, so sorting or removing duplicates would show. The value 0.3 is
  // reached once from 0.05 and once from 0.01.
  std::vector<double> grid = {0.0, 0.05, 0.3, 0.01, 0.3};
  CDLInfo* info = fit(d, kResidual, PathSettings{}, nullptr, nullptr, nullptr, &grid);
  ASSERT_EQ(info->lambdaCount, 4u);
  for (unsigned int l = 1; l <= 4; ++l) EXPECT_EQ(info->lambda[l], grid[l]);
  // A warm start from another lambda reaches the same solution.
  for (unsigned int j = 1; j <= d.p + 1; ++j) EXPECT_NEAR(info->beta[2][j], info->beta[4][j], 1e-7);
  std::vector<unsigned int> cases = allCases(d.n);
  for (unsigned int l = 1; l <= 4; ++l) EXPECT_LT(kktViolation(info, l, d, cases, nullptr, nullptr), 1e-6);
  freeCDLInfo(info);
}

TEST(LambdaGrid, SizeZeroWithoutAGridIsRefused) {
  LassoData d = makeLassoData(20, 3, 1);
  // Must exist before the fit so that the message printed ahead of the exception is captured.
  ConsoleCapture console;
  PathSettings s;
  s.gridSize = 0;
  EXPECT_THROW(fit(d, kCovariance, s), FatalError);
  EXPECT_EQ(console.text(),
            "\nVOSKAR:  *** ERROR *** \nVOSKAR: Number of lambdas must be greater than zero."
            "\nMELDRA:  The application will now exit.\n");
}

// The shape of a path with nothing to fit: one lambda of 0, no rounds, the response's mean as
// intercept, and a zero slope for each of the p covariates. The ASSERT leaves only this helper
// when it fails, so the caller still goes on to free the path.
void expectNullPath(CDLInfo* info, unsigned int p, double yBar) {
  ASSERT_EQ(info->lambdaCount, 1u);
  EXPECT_EQ(info->covariateCount, p);
  EXPECT_EQ(info->lambda[1], 0.0);
  EXPECT_EQ(info->convgCount[1], 0u);
  EXPECT_NEAR(info->beta[1][1], yBar, 1e-12);
  for (unsigned int j = 2; j <= p + 1; ++j) EXPECT_EQ(info->beta[1][j], 0.0);
  EXPECT_EQ(info->nonZeroFlag, 0);
  EXPECT_EQ(info->lambdaMinIndx, 1u);
}

TEST(NullPath, ConstantResponse) {
  LassoData d = makeLassoData(30, 5, 1);
  for (unsigned int h = 1; h <= d.n; ++h) d.yStore[h] = 4.25;
  for (unsigned char mode : {kCovariance, kResidual}) {
    CDLInfo* info = fit(d, mode);
    expectNullPath(info, d.p, 4.25);
    freeCDLInfo(info);
  }
}

TEST(NullPath, EmptyMaskKeepsEveryCoefficientSlot) {
  LassoData d = makeLassoData(30, 5, 1);
  std::vector<double> weight(d.n + 1);
  double sw = 0.0, swy = 0.0;
  for (unsigned int h = 1; h <= d.n; ++h) {
    // Unequal weights make the weighted mean differ from the plain one, so the intercept shows
    // which of them was used.
    weight[h] = h;
    sw += h;
    swy += h * d.yStore[h];
  }
  std::vector<unsigned char> mask(d.p + 1, 0);
  CDLInfo* info = fit(d, kCovariance, PathSettings{}, &weight, nullptr, &mask);
  expectNullPath(info, d.p, swy / sw);
  freeCDLInfo(info);
}

TEST(NullPath, EveryCandidateConstantOrNoCases) {
  LassoData d = makeLassoData(30, 4, 1);
  double mean = 0.0;
  for (unsigned int h = 1; h <= d.n; ++h) mean += d.yStore[h] / d.n;
  for (unsigned int j = 1; j <= d.p; ++j)
    for (unsigned int h = 1; h <= d.n; ++h) d.columns[j - 1][h] = 7.0 * j;
  // Two lambdas are supplied, yet the result has the single lambda 0: having no usable candidate
  // overrides the caller's grid.
  std::vector<double> grid = {0.0, 0.2, 0.1};
  CDLInfo* info = fit(d, kResidual, PathSettings{}, nullptr, nullptr, nullptr, &grid);
  expectNullPath(info, d.p, mean);
  freeCDLInfo(info);
  // Calls the engine directly to pass zero cases with no case list. The intercept is then 0 rather
  // than the outcome of 0 / 0.
  info = coordinateDescentRegr(nullptr, 10, 0.0, 1e-3, 1e-7, 1000, 1, nullptr, 0, d.p, nullptr,
                               nullptr, d.y(), d.X());
  expectNullPath(info, d.p, 0.0);
  freeCDLInfo(info);
}

TEST(CoordinateDescent, ConstantCovariateNeverEnters) {
  LassoData d = makeLassoData(50, 6, 9);
  // The outer index of columns is 0-based, so columns[2] is covariate 3, whose slope sits in
  // beta[l][4].
  for (unsigned int h = 1; h <= d.n; ++h) d.columns[2][h] = -3.0;
  CDLInfo* info = fit(d, kCovariance);
  for (unsigned int l = 1; l <= info->lambdaCount; ++l) EXPECT_EQ(info->beta[l][4], 0.0);
  freeCDLInfo(info);
}

TEST(CoordinateDescent, IntercepAndSlopesReproduceTheFit) {
  LassoData d = makeLassoData(70, 6, 10);
  CDLInfo* info = fit(d, kResidual);
  // At the smallest lambda the fit is close to least squares: residuals
  // have (weighted) mean zero exactly because of the intercept.
  const unsigned int L = info->lambdaCount;
  double meanResidual = 0.0;
  for (unsigned int h = 1; h <= d.n; ++h) {
    double fitted = info->beta[L][1];
    for (unsigned int j = 1; j <= d.p; ++j) fitted += info->beta[L][j + 1] * d.X()[j][h];
    meanResidual += (d.yStore[h] - fitted) / d.n;
  }
  EXPECT_NEAR(meanResidual, 0.0, 1e-10);
  freeCDLInfo(info);
}

TEST(PredictCDL, PredictsEveryLambdaOrTheNearestRequested) {
  LassoData d = makeLassoData(40, 5, 12);
  std::vector<double> grid = {0.0, 0.5, 0.25, 0.125};
  CDLInfo* info = fit(d, kCovariance, PathSettings{}, nullptr, nullptr, nullptr, &grid);
  // Three cases, out of order and with a repeat: predictions follow positions in the list, so rows
  // 2 and 3 both belong to case 3.
  std::vector<unsigned int> cases = {0, 7, 3, 3};
  double** all = predictCDL(info, 3, cases.data(), d.X(), 0, nullptr);
  for (unsigned int l = 1; l <= 3; ++l) {
    for (unsigned int i = 1; i <= 3; ++i) {
      double expected = info->beta[l][1];
      for (unsigned int j = 1; j <= d.p; ++j) expected += info->beta[l][j + 1] * d.X()[j][cases[i]];
      EXPECT_NEAR(all[l][i], expected, 1e-12);
    }
  }
  // 0.375 lies halfway between 0.5 and 0.25: the earlier (larger) wins.
  std::vector<double> requested = {0.0, 0.375, 0.13, 5.0, 0.0};
  double** some = predictCDL(info, 3, cases.data(), d.X(), 4, requested.data());
  // Slot 0 is unused. Request 0.13 goes to 0.125, while 5.0 and 0.0 lie outside the grid and go to
  // its first and last entries.
  const unsigned int expectIndex[] = {0, 1, 3, 1, 3};
  for (unsigned int r = 1; r <= 4; ++r)
    for (unsigned int i = 1; i <= 3; ++i) EXPECT_EQ(some[r][i], all[expectIndex[r]][i]);
  freePredictCDL(some, 4, 3);
  freePredictCDL(all, 3, 3);
  freeCDLInfo(info);
}

// On a non-increasing path the nearest lambda is found by bisection; it
// must be the index the scan finds, first of ties included: equal lambdas,
// requests halfway between two, at and beyond both ends, and gaps that
// round alike.  Each lambda's intercept is its index, so a prediction
// names the index chosen.
TEST(PredictCDL, NearestOnASortedPathIsTheScansFirstNearest) {
  const std::vector<std::vector<double>> paths = {
      {8, 4, 4, 4, 2, 1, 1}, {5}, {3, 3}, {1e-3, 1e-3, 5e-4, 0, 0}, {1, 0.5, 0.25, 0.125}};
  std::vector<double> requests = {-1e30, 1e30, -1, 0, 2.5, 3, 3.5, 6, 8, 9, 1.5, 0.375, 7.5e-4, 1e-4,
                                  std::nan("")};
  for (const auto& path : paths) {
    const unsigned int L = static_cast<unsigned int>(path.size());
    CDLInfo* info = makeCDLInfo(1, L);
    for (unsigned int l = 1; l <= L; ++l) {
      info->lambda[l] = path[l - 1];
      info->beta[l][1] = l;
      info->beta[l][2] = 0.0;
    }
    // The list keeps growing, so later paths are also asked for the lambdas of earlier ones,
    // besides exact hits on their own.
    for (double v : path) requests.push_back(v);
    double column[] = {0.0, 0.0};
    double* X[] = {nullptr, column};
    // The request vector is 0-based and the callee reads from index 1, hence the pointer shifted
    // by one; result r + 1 belongs to requests[r].
    double** got = predictCDL(info, 1, nullptr, X, static_cast<unsigned int>(requests.size()),
                              requests.data() - 1);
    for (std::size_t r = 0; r < requests.size(); ++r)
      EXPECT_EQ(got[r + 1][1], nearestLambdaIndex(info, requests[r]))
          << "request " << requests[r] << " on a path of " << L;
    freePredictCDL(got, static_cast<unsigned int>(requests.size()), 1);
    freeCDLInfo(info);
  }
}

TEST(PredictCDL, MissingValueOfAZeroCoefficientIsNeverRead) {
  LassoData d = makeLassoData(40, 5, 12);
  // A lambda this large leaves the slopes at zero, so the one set by hand below is the sole
  // contributor besides the intercept.
  std::vector<double> grid = {0.0, 1e6};
  CDLInfo* info = fit(d, kResidual, PathSettings{}, nullptr, nullptr, nullptr, &grid);
  info->beta[1][3] = 0.5;  // one non-zero slope, covariate 2
  // Covariates 1 and 4 are missing for case 1. Since 0 times NaN is NaN, the prediction must skip
  // zero coefficients instead of multiplying by them.
  d.columns[0][1] = naReal();
  d.columns[3][1] = naReal();
  std::vector<unsigned int> cases = {0, 1};
  double** prediction = predictCDL(info, 1, cases.data(), d.X(), 0, nullptr);
  EXPECT_FALSE(std::isnan(prediction[1][1]));
  EXPECT_NEAR(prediction[1][1], info->beta[1][1] + 0.5 * d.X()[2][1], 1e-12);
  // Every case at once, the first in a block of cases taken together.
  double** every = predictCDL(info, d.n, nullptr, d.X(), 0, nullptr);
  EXPECT_EQ(every[1][1], prediction[1][1]);
  freePredictCDL(every, info->lambdaCount, d.n);
  freePredictCDL(prediction, 1, 1);
  freeCDLInfo(info);
}

}  // namespace

namespace {

// Every case at once (blocks of cases in registers and a remainder) gives
// the bits the listed cases and one lambda at a time give.
TEST(PredictCDL, PathPredictionsEqualOneLambdaAtATime) {
  LassoData d = makeLassoData(1100, 9, 14);  // more than two case blocks
  CDLInfo* info = fit(d, kCovariance);
  const unsigned int L = info->lambdaCount;
  double** all = predictCDL(info, d.n, nullptr, d.X(), 0, nullptr);
  std::vector<unsigned int> cases(d.n + 1);
  for (unsigned int h = 1; h <= d.n; ++h) cases[h] = h;
  double** listed = predictCDL(info, d.n, cases.data(), d.X(), 0, nullptr);
  for (unsigned int l = 1; l <= L; ++l)
    for (unsigned int h = 1; h <= d.n; ++h) ASSERT_EQ(listed[l][h], all[l][h]) << l << " " << h;
  freePredictCDL(listed, L, d.n);
  for (unsigned int l = 1; l <= L; ++l) {
    // Passes a 1-based request list of length one, whose slot 1 is lambda[l]. The generated
    // lambdas strictly decrease, so the nearest one is index l itself.
    double** one = predictCDL(info, d.n, nullptr, d.X(), 1, &info->lambda[l] - 1);
    for (unsigned int h = 1; h <= d.n; ++h) ASSERT_EQ(one[1][h], all[l][h]) << l << " " << h;
    freePredictCDL(one, 1, d.n);
  }
  // One index alone, for every case or for listed ones, and the whole path
  // written into the caller's vectors on a team of three.
  std::vector<unsigned int> reversed(d.n + 1);
  // Reversed order, so position 1 holds case 1100, shows that a result depends on its case and not
  // on its place in a block.
  for (unsigned int i = 1; i <= d.n; ++i) reversed[i] = d.n + 1 - i;
  std::vector<double> alone(d.n + 1);
  for (unsigned int l = 1; l <= L; l += 3) {
    predictCDLIndexInto(info, l, d.n, nullptr, d.X(), alone.data());
    for (unsigned int h = 1; h <= d.n; ++h) ASSERT_EQ(alone[h], all[l][h]) << l << " " << h;
    predictCDLIndexInto(info, l, d.n, reversed.data(), d.X(), alone.data());
    for (unsigned int i = 1; i <= d.n; ++i)
      ASSERT_EQ(alone[i], all[l][reversed[i]]) << l << " " << i;
  }
  std::vector<std::vector<double>> into(L + 1, std::vector<double>(d.n + 1));
  // Slot 0 stays null, and the rows need n + 1 entries because cases are written from index 1.
  std::vector<double*> targets(L + 1);
  for (unsigned int l = 1; l <= L; ++l) targets[l] = into[l].data();
  predictCDLInto(info, d.n, nullptr, d.X(), 0, nullptr, targets.data(), 3);
  for (unsigned int l = 1; l <= L; ++l)
    for (unsigned int h = 1; h <= d.n; ++h) ASSERT_EQ(into[l][h], all[l][h]) << l << " " << h;
  freePredictCDL(all, L, d.n);
  freeCDLInfo(info);
}

}  // namespace
