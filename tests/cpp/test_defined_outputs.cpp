/*
 * Checks which output elements a call announces, in what order, at what length, and how the
 * multi-dimensional views map onto their flat storage. A test fills the run state and option
 * words, then calls announce, which lays out the data and makes the elements in a fake result
 * list. The test reads that list through names, lengths and element, or writes through a view and
 * looks for the value in the element. TearDown unwinds the same stages for the mode that was
 * announced.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/factor_arrays.h"
#include "data/incoming_arrays.h"
#include "forest_run_state.h"
#include "frame/defined_outputs.h"
#include "frame/mode_defaults.h"
#include "frame/option_bits.h"
#include "frame/output_list.h"
#include "frame/run_state.h"
#include "grow/forest_driver.h"
#include "runtime/host.h"

namespace {

// Announces the output of a call over the fixture's data, as the driver
// does once the data are laid out, and takes it down again afterwards.
struct DefinedOutputsFixture : ::testing::Test {
  ForestRunState state;
  unsigned int mode = RF_GROW;
  bool announced = false;

  // The factor arrays must be initialized before the dimension constants, which are built from
  // them. Options have to be set before this call, since they decide what is announced. The mode
  // is kept because TearDown must release with the same one.
  void announce(unsigned int m) {
    mode = m;
    stackIncomingArrays(mode);
    stackFactorArrays(mode);
    initializeFactorArrays(mode);
    TK_auxDimConsts = makeAuxDimConsts(TK_rFactorSize, TK_rFactorMap, TK_rTargetFactor, nullptr, nullptr);
    TK_stackCount = 0;
    stackDefinedOutputObjects(mode);
    announced = true;
  }
  void TearDown() override {
    // A test that stops before announcing has nothing to unstack, but the fake call still has to
    // be ended.
    if (announced) {
      unstackDefinedOutputObjects(mode);
      unstackAuxiliaryInfoAndList(TK_auxDimConsts, TK_snpAuxiliaryInfoList, TK_stackCount);
      freeAuxDimConsts(TK_auxDimConsts);
      TK_auxDimConsts = nullptr;
      unstackFactorArrays(mode);
    }
    endFakeCall();
  }
  // The elements made so far; announced slots still to be made stay empty.
  std::vector<std::string> names() {
    const auto& all = madeList()->names;
    return std::vector<std::string>(all.begin(), all.begin() + TK_nativeIndex);
  }
  std::vector<std::size_t> lengths() {
    std::vector<std::size_t> result;
    for (unsigned int k = 0; k < TK_nativeIndex; ++k) {
      const FakeElement& e = madeList()->elements[k];
      // An element fills either its integer or its real storage, so the type decides which size
      // counts.
      result.push_back(e.type == SEXP_TYPE_INTEGER ? e.ints.size() : e.reals.size());
    }
    return result;
  }
  // Throws on a missing name, so a test cannot go on with the wrong element.
  const FakeElement& element(const std::string& name) {
    for (std::size_t k = 0; k < names().size(); ++k)
      if (names()[k] == name) return madeList()->elements[k];
    throw std::runtime_error("no element " + name);
  }
};

}  // namespace

TEST_F(DefinedOutputsFixture, GrowDefaultsOfAnEmptyOptionWordGiveLeavesRisksAndTime) {
  state.apply();
  processDefaultGrow();
  announce(RF_GROW);
  EXPECT_EQ(names(), (std::vector<std::string>{"leafCount", "emprRisk", "oobEmprRisk", "emprRiskCart",
                                               "oobEmprRiskCart", "cTimeInternal"}));
  EXPECT_EQ(TK_stackCount, TK_nativeIndex);
  // One leaf count for each of 3 trees, and risk series of 3 trees times 4 entries.
  EXPECT_EQ(lengths(), (std::vector<std::size_t>{3, 12, 12, 12, 12, 1}));
  // The risk series start as NA; tree 2's first entry follows tree 1's run.
  const FakeElement& risk = element("emprRisk");
  for (double v : risk.reals) EXPECT_TRUE(isNA(v));
  VK_emprRSKptr[2][1] = 7.0;
  // Tree 2, entry 1 lands at (2 - 1) * 4 + 0 = 4 in the zero-based storage.
  EXPECT_EQ(risk.reals[4], 7.0);
  // In GROW the trees write their leaf counts straight into the element.
  EXPECT_EQ(TK_tLeafCount, TK_tLeafCount_);
  TK_tLeafCount[3] = 5;
  EXPECT_EQ(element("leafCount").ints[2], 5);
}

TEST_F(DefinedOutputsFixture, EnsemblesComeOutOfBagFirstAndClassesBeforeRegression) {
  state.rType = "CR";
  state.rLevelsMax = {3, 0};
  state.rLevelsCnt = {3};
  // The regression target is requested first, yet the class elements must still precede it.
  state.targets = {2, 1};
  state.n = 5;
  state.ntree = 2;
  state.apply();
  TK_opt = OPT_FENS | OPT_OENS | OPT_PERF;
  announce(RF_GROW);
  EXPECT_EQ(names(), (std::vector<std::string>{"oobEnsbCLS", "oobEnsbRGR", "allEnsbCLS", "allEnsbRGR",
                                               "perfClas", "perfRegr", "cTimeInternal"}));
  // Class ensembles take 3 levels times 5 cases, and class performance 2 trees times 1 + 3
  // entries; regression needs one value per case or per tree.
  EXPECT_EQ(lengths(), (std::vector<std::size_t>{15, 5, 15, 5, 8, 2, 1}));
  EXPECT_EQ(TK_stackCount, TK_nativeIndex);
  // Views: [target][level][case] and [tree][target][1 + levels].
  TK_oobEnsembleCLSptr[1][2][5] = 1.5;
  // Level 2, case 5 is (2 - 1) * 5 + 4 = 9. The first index counts factor targets only, so it is 1
  // although the factor was requested second.
  EXPECT_EQ(element("oobEnsbCLS").reals[9], 1.5);
  TK_perfCLSptr[2][1][4] = 2.5;
  // Tree 2, entry 4 is (2 - 1) * 4 + 3 = 7.
  EXPECT_EQ(element("perfClas").reals[7], 2.5);
  EXPECT_TRUE(isNA(element("perfRegr").reals[1]));
  EXPECT_EQ(element("allEnsbRGR").reals, std::vector<double>(5, 0.0));
  // The accumulators of both passes exist and start at zero.
  for (unsigned int i = 1; i <= 5; ++i) {
    EXPECT_EQ(TK_oobEnsembleDen[i], 0.0);
    EXPECT_EQ(TK_fullEnsembleDen[i], 0.0);
    EXPECT_EQ(TK_oobEnsembleCLSnum[1][3][i], 0.0);
    EXPECT_EQ(VK_cdl_fullEnsembleRGRnum[1][i], 0.0);
  }
  ASSERT_NE(VK_yHatAbsolute, nullptr);
  EXPECT_EQ(VK_yHatAbsolute[2], nullptr);
}

TEST_F(DefinedOutputsFixture, OnlyFactorTargetsMakeNoRegressionElements) {
  state.rType = "C";
  state.rLevelsMax = {2};
  state.rLevelsCnt = {2};
  state.apply();
  TK_opt = OPT_FENS;
  announce(RF_GROW);
  EXPECT_EQ(names(), (std::vector<std::string>{"allEnsbCLS", "cTimeInternal"}));
  EXPECT_EQ(VK_cdl_fullEnsembleRGRnum, nullptr);
  EXPECT_EQ(TK_oobEnsembleDen, nullptr);
}

TEST_F(DefinedOutputsFixture, PredictionRunsTheFullPassOverTheNewCases) {
  state.n = 6;
  state.ntree = 2;
  state.apply();
  TK_fobservationSize = 4;
  std::vector<unsigned int> leaves = {3, 5};
  // Shifted back by one so that tree 1 reads leaves[0].
  TK_tLeafCount = leaves.data() - 1;
  // The out-of-bag bit is set on purpose: prediction must ignore it and make only the full
  // ensemble.
  TK_opt = OPT_FENS | OPT_OENS | OPT_LEAF;
  TK_optHigh = OPTH_MEMB | OPTH_TERM_MEMB;
  announce(RF_PRED);
  EXPECT_EQ(names(), (std::vector<std::string>{"allEnsbRGR", "leafCount", "nodeMembership",
                                               "bootstrapCount", "cTimeInternal"}));
  // Ensemble and membership follow the 4 new cases (4 and 2 * 4), while bootstrap counts follow
  // the 6 training cases (2 * 6).
  EXPECT_EQ(lengths(), (std::vector<std::size_t>{4, 2, 8, 12, 1}));
  // The new-case membership offsets are made later by the forest writers.
  EXPECT_EQ(TK_stackCount, TK_nativeIndex + 1);
  EXPECT_EQ(element("leafCount").ints, (std::vector<int>{3, 5}));
  ASSERT_NE(VK_yHatAbsoluteTest, nullptr);
  EXPECT_EQ(TK_oobEnsembleDen, nullptr);
  TK_fullEnsembleDen[4] = 1.0;  // over m cases
  VK_MEMB_ID_ptr[2][4] = 9;
  EXPECT_EQ(element("nodeMembership").ints[7], 9);
}

TEST_F(DefinedOutputsFixture, ForestOutputRecordsTheOptionWordAndCountsItsWriters) {
  state.apply();
  TK_opt = OPT_TREE;
  // Defaults are settled before announcing, because the recorded option word is compared with the
  // final TK_opt.
  processDefaultGrow();
  announce(RF_GROW);
  EXPECT_EQ(names(), (std::vector<std::string>{"leafCount", "seed", "optLoGrow", "emprRisk", "oobEmprRisk",
                                               "emprRiskCart", "oobEmprRiskCart", "cTimeInternal"}));
  EXPECT_EQ(element("seed").ints, std::vector<int>(3, -1));
  EXPECT_EQ(element("optLoGrow").ints[0], static_cast<int>(TK_opt));
  EXPECT_EQ(TK_optLoGrow, TK_opt);
  // The 11 forest topology elements are allocated after the trees.
  EXPECT_EQ(TK_stackCount, TK_nativeIndex + 11);
}

TEST_F(DefinedOutputsFixture, ReleaseFreesWhatWasMadeEvenIfTheWordsChanged) {
  state.apply();
  TK_opt = OPT_OENS;
  announce(RF_REST);
  EXPECT_EQ(names(), (std::vector<std::string>{"oobEnsbRGR", "cTimeInternal"}));
  // TearDown runs after this change, so a release guided by the current word would miss the
  // out-of-bag arrays and go for full ones that were not made.
  TK_opt = OPT_FENS;  // the leak check shows the out-of-bag pass is still freed
}
