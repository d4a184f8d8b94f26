/*
 * Checks cross-validated lasso regression against slower recomputations built from its own parts.
 * The fixture supplies one seeded random stream. A test reseeds it, runs the fold loop through
 * crossValidate, and reseeds with the same number to replay the same folds. The reference helper
 * then fits one path per fold, matches lambdas, and rebuilds the error curves and selected
 * indices. Other tests cover refused fold counts, runs that skip cross-validation, thread counts
 * and the one-standard-error fallback. Arrays handed to the library are 1-based, with slot 0 as
 * padding, and a seed must be set immediately before the run it is meant to govern.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "frame/option_bits.h"
#include "frame/run_state.h"
#include "lasso/cdl_info.h"
#include "lasso/coordinate_descent.h"
#include "lasso/cross_validation.h"
#include "lasso/fold_assignment.h"
#include "lasso/predict_cdl.h"
#include "lasso_test_data.h"
#include "runtime/host.h"
#include "runtime/random_streams.h"
#include "runtime/stream_seeding.h"
#include "support/console_capture.h"

namespace {

// One chain-A stream seeded as the standalone run seeds it, and the run
// state the fold loop reads.
class StreamFixture : public ::testing::Test {
 protected:
  // Thread count, nesting flag and option word are globals that some tests change, so they are set
  // again before each test.
  void SetUp() override {
    bindRandomChainA();
    stackRandom(1, 0, 0, 0);
    seedStandaloneLassoStream(-7);
    VK_threadV = 0;
    TK_numThreads = 4;
    VK_optLocal = 0;
  }
  void TearDown() override {
    unstackRandom(1, 0, 0, 0);
    VK_optLocal = 0;
  }
  void reseed(int seed) { seedStandaloneLassoStream(seed); }
};

// Defaults shared by most tests; a test overrides only the fields it is about. The same object
// must go to the run and to the reference helper, or the two fit different paths.
struct CvSettings {
  unsigned int gridSize = 30;
  double epsilon = 1e-3;
  unsigned char efficiency = 1;
  unsigned int nfolds = 5;
};

// Runs the full path and its folds on the test data. Optional vectors carry a padding slot 0, so a
// case list of size 138 means 137 cases; without a list the run uses all d.n cases. The caller
// releases the result with freeCDLInfo.
CDLInfo* crossValidate(LassoData& d, const CvSettings& s, std::vector<unsigned int>* cases = nullptr,
                       std::vector<unsigned char>* mask = nullptr,
                       std::vector<double>* weight = nullptr) {
  const unsigned int n = cases ? static_cast<unsigned int>(cases->size() - 1) : d.n;
  return crossValidationRegr(1, nullptr, s.gridSize, 0.0, s.epsilon, 1e-10, 100000, s.efficiency,
                             weight ? weight->data() : nullptr, n, d.p,
                             cases ? cases->data() : nullptr, mask ? mask->data() : nullptr,
                             s.nfolds, d.y(), d.X());
}

TEST_F(StreamFixture, FoldsAreBalancedAndDependOnlyOnTheStream) {
  for (unsigned int k : {2u, 3u, 7u, 23u}) {
    reseed(-19);
    unsigned int* fold = makeFolds(1, 23, k);
    std::vector<unsigned int> size(k + 1, 0);
    for (unsigned int i = 1; i <= 23; ++i) {
      ASSERT_GE(fold[i], 1u);
      ASSERT_LE(fold[i], k);
      size[fold[i]]++;
    }
    for (unsigned int f = 1; f <= k; ++f) {
      // Sizes may differ by at most one. With 23 cases, k = 7 gives bounds 23 / 7 = 3 and 29 / 7 =
      // 4, while k = 23 forces exactly one case per fold.
      EXPECT_GE(size[f], 23 / k);
      EXPECT_LE(size[f], (23 + k - 1) / k);
    }
    // The first call consumed draws, so the stream must be rewound before the assignment can
    // repeat.
    reseed(-19);
    unsigned int* again = makeFolds(1, 23, k);
    for (unsigned int i = 1; i <= 23; ++i) EXPECT_EQ(fold[i], again[i]);
    freeFolds(fold, 23);
    freeFolds(again, 23);
  }
}

TEST_F(StreamFixture, FoldsFollowTheDrawsWithoutReplacement) {
  // The same shuffle computed from the stream's draws by hand.
  reseed(-3);
  std::vector<float> draws;
  for (int i = 0; i < 6; ++i) draws.push_back(ran1A(1));
  // Slots 1 to 6 hold the fold labels dealt out in turn, two of each; shuffling labels instead of
  // drawing them independently is what keeps the folds balanced.
  std::vector<unsigned int> work = {0, 1, 2, 3, 1, 2, 3};
  std::vector<unsigned int> expected(7);
  for (unsigned int j = 1; j <= 6; ++j) {
    const unsigned int m = 6 - j + 1;
    // Maps a draw to one of the m labels still left. With m = 6 and a draw of 0.2, ceil(1.2) = 2
    // picks slot 2, which holds label 2.
    const unsigned int q = static_cast<unsigned int>(std::ceil(m * static_cast<double>(draws[j - 1])));
    expected[j] = work[q];
    // The last remaining label fills the slot just used, so slots 1 to m - 1 hold exactly the
    // labels not yet dealt. In the example slot 2 takes label 3 from slot 6.
    work[q] = work[m];
  }
  reseed(-3);
  unsigned int* fold = makeFolds(1, 6, 3);
  for (unsigned int j = 1; j <= 6; ++j) EXPECT_EQ(fold[j], expected[j]);
  freeFolds(fold, 6);
}

TEST_F(StreamFixture, FoldCountsOutsideTwoToNAreRefused) {
  for (unsigned int k : {0u, 1u, 9u}) {
    // A fresh capture per fold count, so the text compared below comes from one refusal only.
    ConsoleCapture console;
    EXPECT_THROW(makeFolds(1, 8, k), FatalError);
    char expected[200];
    std::snprintf(expected, sizeof expected,
                  "\nMELDRA:  *** ERROR *** \nMELDRA:  nfolds is zero, one or greater than n:  "
                  "%10d vs. %10d\nMELDRA:  Please Contact Technical Support."
                  "\nMELDRA:  The application will now exit.\n",
                  static_cast<int>(k), 8);
    EXPECT_EQ(console.text(), expected);
  }
}

// The cross-validation curves recomputed from the folds and single fits.
void expectCurvesMatchAReference(CDLInfo* info, LassoData& d, const CvSettings& s, int seed,
                                 const std::vector<unsigned int>& cases,
                                 std::vector<unsigned char>* mask) {
  const unsigned int n = static_cast<unsigned int>(cases.size() - 1);
  // Replays the folds of the run under test, which holds only if that run started from this same
  // seed and drew its folds first.
  seedStandaloneLassoStream(seed);
  unsigned int* fold = makeFolds(1, n, s.nfolds);
  const unsigned int L = info->lambdaCount;
  std::vector<std::vector<double>> errors;
  for (unsigned int f = 1; f <= s.nfolds; ++f) {
    std::vector<unsigned int> train(1, 0), test(1, 0);
    // Folds go by position in the case list, not by case number, so a case listed twice can be in
    // both the training and the test part.
    for (unsigned int i = 1; i <= n; ++i) (fold[i] == f ? test : train).push_back(cases[i]);
    CDLInfo* path = coordinateDescentRegr(nullptr, s.gridSize, 0.0, s.epsilon, 1e-10, 100000,
                                          s.efficiency, nullptr,
                                          static_cast<unsigned int>(train.size() - 1), d.p,
                                          train.data(), mask ? mask->data() : nullptr, d.y(), d.X());
    // A fold whose path has no non-zero coefficient adds no error curve, and the averages below
    // divide by the number of contributing folds, not by nfolds.
    if (path->nonZeroFlag == 1) {
      std::vector<double> err(L + 1, 0.0);
      for (unsigned int l = 1; l <= L; ++l) {
        // The fold path's lambda nearest to the full path's.
        unsigned int best = 1;
        // Each fold path has its own lambda sequence, possibly of another length, so index l
        // cannot be reused across paths. The strict comparison gives a tie to the lower index.
        for (unsigned int m = 2; m <= path->lambdaCount; ++m)
          if (std::fabs(path->lambda[m] - info->lambda[l]) <
              std::fabs(path->lambda[best] - info->lambda[l]))
            best = m;
        for (unsigned int t = 1; t < test.size(); ++t) {
          // Column 1 of beta is the intercept, so covariate j sits in column j + 1.
          double fit = path->beta[best][1];
          for (unsigned int j = 1; j <= d.p; ++j) fit += path->beta[best][j + 1] * d.X()[j][test[t]];
          // Accumulates the mean squared error of the fold; the size is reduced by one for the
          // padding slot.
          err[l] += std::pow(d.y()[test[t]] - fit, 2) / (test.size() - 1);
        }
      }
      errors.push_back(err);
    }
    freeCDLInfo(path);
  }
  freeFolds(fold, n);
  ASSERT_FALSE(errors.empty());
  ASSERT_NE(info->lambdaMeanErr, nullptr);
  const double J = static_cast<double>(errors.size());
  unsigned int lMin = 1;
  for (unsigned int l = 1; l <= L; ++l) {
    double mean = 0.0, spread = 0.0;
    for (auto& e : errors) mean += e[l] / J;
    for (auto& e : errors) spread += std::pow(e[l] - mean, 2);
    EXPECT_NEAR(info->lambdaMeanErr[l], mean, 1e-9 * mean);
    // The spread is a standard error: variance over J folds, divided by J again. Two folds with
    // errors 1 and 3 give mean 2, spread 2 and sqrt(2 / 2 / 2), about 0.71. The tolerance scales
    // with the mean, so it does not collapse when the folds agree closely.
    EXPECT_NEAR(info->lambdaCVSD[l], std::sqrt(spread / J / J), 1e-9 * mean);
    // Strictly smaller only, so among equal errors the lowest index, and hence the largest lambda,
    // wins.
    if (info->lambdaMeanErr[l] < info->lambdaMeanErr[lMin]) lMin = l;
  }
  EXPECT_EQ(info->lambdaMinIndx, lMin);
  const double h = info->lambdaMeanErr[lMin] + info->lambdaCVSD[lMin];
  // L + 1 marks that no index has qualified yet.
  unsigned int largest = 0, smallest = L + 1;
  for (unsigned int l = 1; l <= L; ++l) {
    if (info->lambdaMeanErr[l] <= h) {
      largest = l;
      if (smallest > L) smallest = l;
    }
  }
  // Lambda falls as the index rises, so the Min bound is the highest index and the Max bound the
  // lowest. If indices 2 to 4 lie under the threshold, Min is 4 and Max is 2.
  EXPECT_EQ(info->lambda1SEIndxMin, largest);
  EXPECT_EQ(info->lambda1SEIndxMax, static_cast<int>(smallest));
  EXPECT_LE(static_cast<unsigned int>(info->lambda1SEIndxMax), info->lambdaMinIndx);
  EXPECT_LE(info->lambdaMinIndx, info->lambda1SEIndxMin);
}

TEST_F(StreamFixture, CurvesAndSelectionMatchFoldByFoldFits) {
  LassoData d = makeLassoData(140, 15, 21, 0.5, 6.0);
  CvSettings s;
  for (unsigned char mode : {1, 0}) {
    s.efficiency = mode;
    reseed(-11);
    CDLInfo* info = crossValidate(d, s);
    ASSERT_EQ(info->yHatSize, d.n);
    // The minimum must lie strictly inside the path; at either end, a wrong selection rule could
    // still give the right index.
    EXPECT_GT(info->lambdaMinIndx, 1u);
    EXPECT_LT(info->lambdaMinIndx, info->lambdaCount);
    EXPECT_EQ(info->nonZeroFlag, 1);
    expectCurvesMatchAReference(info, d, s, -11, allCases(d.n), nullptr);
    freeCDLInfo(info);
  }
}

TEST_F(StreamFixture, CaseListAndMaskReachEveryFold) {
  LassoData d = makeLassoData(160, 12, 4, 0.5, 4.0);
  std::vector<unsigned int> cases(1, 0);
  // Drops the 40 multiples of 4 and doubles the 17 remaining multiples of 7, leaving 120 + 17 =
  // 137 entries.
  for (unsigned int h = 1; h <= d.n; ++h) {
    if (h % 4 == 0) continue;
    cases.push_back(h);
    if (h % 7 == 0) cases.push_back(h);
  }
  std::vector<unsigned char> mask(d.p + 1, 1);
  // Excludes covariates 1 and 4, whose coefficients are in beta columns 2 and 5 behind the
  // intercept.
  mask[1] = mask[4] = 0;
  CvSettings s;
  s.nfolds = 4;
  reseed(-5);
  CDLInfo* info = crossValidate(d, s, &cases, &mask);
  EXPECT_EQ(info->yHatSize, cases.size() - 1);
  for (unsigned int l = 1; l <= info->lambdaCount; ++l) {
    EXPECT_EQ(info->beta[l][2], 0.0);
    EXPECT_EQ(info->beta[l][5], 0.0);
  }
  expectCurvesMatchAReference(info, d, s, -5, cases, &mask);
  freeCDLInfo(info);
}

TEST_F(StreamFixture, FittedValuesAreThePathsPredictions) {
  LassoData d = makeLassoData(50, 6, 2);
  CvSettings s;
  s.nfolds = 1;
  CDLInfo* info = crossValidate(d, s);
  ASSERT_NE(info->yHat, nullptr);
  double** expected = predictCDL(info, d.n, nullptr, d.X(), 0, nullptr);
  for (unsigned int l = 1; l <= info->lambdaCount; ++l)
    for (unsigned int h = 1; h <= d.n; ++h) EXPECT_EQ(info->yHat[l][h], expected[l][h]);
  freePredictCDL(expected, info->lambdaCount, d.n);
  // One fold: no cross-validation, the smallest lambda is selected.
  EXPECT_EQ(info->lambdaMinIndx, info->lambdaCount);
  EXPECT_EQ(info->lambdaMeanErr, nullptr);
  EXPECT_EQ(info->lambdaCVSD, nullptr);
  EXPECT_EQ(info->lambda1SEIndxMin, 0u);
  EXPECT_EQ(info->lambda1SEIndxMax, 0);
  freeCDLInfo(info);
}

TEST_F(StreamFixture, FewerCasesThanFoldsCountsAsNullAndDrawsNothing) {
  LassoData d = makeLassoData(6, 3, 2);
  CvSettings s;
  // Eight folds for six cases would make makeFolds raise a fatal error, so the run has to settle
  // on a null result before asking for folds.
  s.nfolds = 8;
  reseed(-9);
  CDLInfo* info = crossValidate(d, s);
  EXPECT_EQ(info->nonZeroFlag, 0);
  EXPECT_EQ(info->lambdaMeanErr, nullptr);
  // If the run drew nothing, this is the first number of the stream and equals the one drawn after
  // reseeding.
  const float next = ran1A(1);
  reseed(-9);
  EXPECT_EQ(next, ran1A(1));
  freeCDLInfo(info);
}

TEST_F(StreamFixture, NullFullPathSkipsCrossValidation) {
  LassoData d = makeLassoData(40, 3, 2);
  // A constant response leaves nothing for the covariates to explain: the path stops at one lambda
  // and every fit is the constant.
  for (unsigned int h = 1; h <= d.n; ++h) d.yStore[h] = 1.5;
  CvSettings s;
  TK_numThreads = 4;  // the full path is fitted beside the fold paths
  reseed(-9);
  CDLInfo* info = crossValidate(d, s);
  EXPECT_EQ(info->lambdaCount, 1u);
  EXPECT_EQ(info->nonZeroFlag, 0);
  EXPECT_EQ(info->lambdaMeanErr, nullptr);
  ASSERT_EQ(info->yHatSize, d.n);
  EXPECT_DOUBLE_EQ(info->yHat[1][7], 1.5);
  // No fold was drawn: the stream is where it started.
  const float next = ran1A(1);
  reseed(-9);
  EXPECT_EQ(next, ran1A(1));
  freeCDLInfo(info);
}

TEST_F(StreamFixture, LeaveOneOutGivesOneTestCasePerFold) {
  LassoData d = makeLassoData(25, 4, 13, 0.3, 2.0);
  CvSettings s;
  // Each fold trains on 24 cases and tests on one, so its error is a single squared residual.
  s.nfolds = 25;
  reseed(-2);
  CDLInfo* info = crossValidate(d, s);
  ASSERT_NE(info->lambdaMeanErr, nullptr);
  expectCurvesMatchAReference(info, d, s, -2, allCases(d.n), nullptr);
  freeCDLInfo(info);
}

TEST_F(StreamFixture, SameSeedSameFoldsAndSelectionOnOneOrSixteenThreads) {
  LassoData d = makeLassoData(300, 20, 17, 0.5, 5.0);
  CvSettings s;
  s.nfolds = 10;
  for (unsigned char mode : {1, 0}) {
    s.efficiency = mode;
    TK_numThreads = 1;
    reseed(-23);
    CDLInfo* one = crossValidate(d, s);
    // The next draw shows how far the run moved the stream; it must not depend on the thread
    // count.
    const float afterOne = ran1A(1);
    TK_numThreads = 16;
    reseed(-23);
    CDLInfo* many = crossValidate(d, s);
    EXPECT_EQ(afterOne, ran1A(1));
    VK_threadV = 1;  // trees already on a team: the folds run on one thread
    reseed(-23);
    CDLInfo* nested = crossValidate(d, s);
    VK_threadV = 0;
    for (CDLInfo* other : {many, nested}) {
      ASSERT_EQ(one->lambdaCount, other->lambdaCount);
      EXPECT_EQ(one->lambdaMinIndx, other->lambdaMinIndx);
      EXPECT_EQ(one->lambda1SEIndxMin, other->lambda1SEIndxMin);
      EXPECT_EQ(one->lambda1SEIndxMax, other->lambda1SEIndxMax);
      for (unsigned int l = 1; l <= one->lambdaCount; ++l) {
        // Compared without tolerance: floating-point sums change with their order, so fold errors
        // must be combined in an order independent of thread timing.
        EXPECT_EQ(one->lambdaMeanErr[l], other->lambdaMeanErr[l]);
        EXPECT_EQ(one->lambdaCVSD[l], other->lambdaCVSD[l]);
      }
    }
    freeCDLInfo(one);
    freeCDLInfo(many);
    freeCDLInfo(nested);
  }
}

TEST_F(StreamFixture, OneStandardErrorFallbackNeedsItsOptionBit) {
  // A response of pure noise: the mean error is smallest at lambda max,
  // where every coefficient is zero, and smaller lambdas lie within one
  // standard error.
  LassoData d = makeLassoData(60, 8, 3);
  std::mt19937 rng(99);
  std::normal_distribution<double> normal(0.0, 1.0);
  for (unsigned int h = 1; h <= d.n; ++h) d.yStore[h] = normal(rng);
  CvSettings s;
  s.nfolds = 5;
  int seed = -1;
  CDLInfo* plain = nullptr;
  // Tries seeds -1 to -59 until the folds give the needed shape. On success the loop leaves both
  // the seed and the result in place for the second run; a null result means no seed fitted.
  for (; seed > -60; --seed) {
    reseed(seed);
    plain = crossValidate(d, s);
    if (plain->lambdaMeanErr != nullptr && plain->nonZeroFlag == 0 &&
        hasNonZeroCoefficient(plain, plain->lambda1SEIndxMin))
      break;
    freeCDLInfo(plain);
    plain = nullptr;
  }
  ASSERT_NE(plain, nullptr) << "no seed gave a null lambda.min with a non-null 1-SE bound";
  EXPECT_FALSE(hasNonZeroCoefficient(plain, plain->lambdaMinIndx));
  VK_optLocal = OPTL_1SE_FALLBACK;
  // The same seed gives the same folds, so any difference from the plain run is due to the option
  // bit. The selection moves to the 1-SE bound, while the bound itself stays put.
  reseed(seed);
  CDLInfo* fallback = crossValidate(d, s);
  EXPECT_EQ(fallback->nonZeroFlag, 1);
  EXPECT_EQ(fallback->lambdaMinIndx, plain->lambda1SEIndxMin);
  EXPECT_EQ(fallback->lambda1SEIndxMin, plain->lambda1SEIndxMin);
  freeCDLInfo(fallback);
  freeCDLInfo(plain);
}

}  // namespace
