/*
 * Runs growth through vskMain and checks what it refuses, how many threads it settles on, which
 * thread works which tree and what list it returns. The fixture hooks recordVisit into
 * acquireTreeObserver, so each tree taken up leaves an entry in g_visits, and an empty g_visits
 * shows that a refusal came before the first tree. Tests change state, call apply to lay it into
 * the globals, and then adjust single globals before growing. The lock test works without the
 * fixture and calls the stacking functions directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "data/incoming_arrays.h"
#include "data/predefined_arrays.h"
#include "forest_run_state.h"
#include "frame/defined_outputs.h"
#include "frame/mode_defaults.h"
#include "frame/option_bits.h"
#include "frame/output_list.h"
#include "frame/run_state.h"
#include "grow/forest_driver.h"
#include "grow/forest_locks.h"
#include "grow/per_tree_work.h"
#include "runtime/parallel_for.h"
#include "support/console_capture.h"

namespace {

// (tree, thread, team size) of every acquireTree call.
struct Visit {
  unsigned int tree;
  int thread;
  int team;
};
// Filled from several threads at once during a run and read after vskMain has returned; SetUp
// empties it for each test.
std::vector<Visit> g_visits;

void recordVisit(unsigned int tree, int thread) {
#ifdef _OPENMP
  // Asked from within the tree loop, where it gives the size of the team at work; outside a
  // parallel region it would be 1.
  const int team = omp_get_num_threads();
#else
  const int team = 1;
#endif
#pragma omp critical(forest_driver_test)
  // The vector may reallocate while growing, so two threads must not append at the same time.
  g_visits.push_back({tree, thread, team});
}

struct ForestDriverFixture : ::testing::Test {
  ForestRunState state;
  void SetUp() override {
    g_visits.clear();
    acquireTreeObserver = recordVisit;
  }
  void TearDown() override {
    // Unhooked so that tests without this fixture do not record visits.
    acquireTreeObserver = nullptr;
    endFakeCall();
  }
  // The way entryGrow hands over: the GROW defaults, then the driver.
  bool grow(int seed = -5) {
    processDefaultGrow();
    return vskMain(RF_GROW, seed);
  }
  // A refused call makes no list; an empty vector then lets a comparison fail plainly instead of
  // following a null pointer.
  std::vector<std::string> names() {
    FakeList* list = madeList();
    return list == nullptr ? std::vector<std::string>{} : list->names;
  }
};

// Printed anew ahead of each failed check's own message, so the expected texts repeat it once per
// failure.
const std::string kFailed = "\nMELDRA:  *** ERROR *** \nMELDRA:  Parameter verification failed.";

// The chain-A seed words of growth: the 48271 sequence from -seed, negated.
std::vector<int> growthSeeds(int seed, unsigned int ntree) {
  std::vector<int> seeds;
  // Widening before the negation keeps even the lowest int in range. Seed -7 starts at w = 7, and
  // the first word is -(7 * 48271) = -337897. The products stay below 2^47, well within 64 bits.
  unsigned long long w = static_cast<unsigned long long>(-static_cast<long long>(seed)) % 2147483647ULL;
  for (unsigned int t = 0; t < ntree; ++t) {
    w = (w * 48271ULL) % 2147483647ULL;
    seeds.push_back(-static_cast<int>(w));
  }
  return seeds;
}

}  // namespace

TEST_F(ForestDriverFixture, AllFailingChecksArePrintedBeforeRefusing) {
  state.n = 1;
  state.ntree = 3;
  state.apply();
  // One more than ntree; BoundaryValuesPass shows that a block equal to ntree is accepted.
  TK_perfBlock = 4;
  TK_numThreads = 0;
  ConsoleCapture console;
  // Seed 0 is the fourth broken rule, beside one case, the oversized error block and zero threads.
  // The expected text fixes the order of the reports too.
  EXPECT_FALSE(grow(0));
  EXPECT_EQ(console.text(), kFailed + "\nMELDRA:  Random seed must be less than zero.  \n" + kFailed +
                                "\nMELDRA:  Number of individuals must be greater than one:           1 \n" +
                                kFailed + "\nMELDRA:  Invalid value specified for error block count:           4 \n" +
                                kFailed + "\nMELDRA:  Number of threads must not be zero:           0 \n");
  EXPECT_EQ(TK_stackCount, 0u);
  EXPECT_EQ(madeList(), nullptr);
  EXPECT_TRUE(g_visits.empty());
}

TEST_F(ForestDriverFixture, TreeSizeAndCovariatesAreChecked) {
  state.xType = "";
  state.apply();
  VK_lotSize = 0;
  ConsoleCapture console;
  EXPECT_FALSE(grow());
  EXPECT_EQ(console.text(), kFailed + "\nMELDRA:  Number of parameters must be greater than zero:           0 \n" +
                                kFailed + "\nMELDRA:  Invalid value specified for tree size:           0 vs          6 \n");
}

TEST_F(ForestDriverFixture, BoundaryValuesPass) {
  // The smallest number of cases that is greater than one.
  state.n = 2;
  state.ntree = 3;
  state.apply();
  TK_perfBlock = 3;  // = ntree
  ConsoleCapture console;
  EXPECT_TRUE(grow());
  EXPECT_EQ(console.text(), "");
}

TEST_F(ForestDriverFixture, TheThreadRuleUsesAndCapsTheOpenMPMaximum) {
  // Pairs of requested and resulting thread counts: -1 asks for the maximum, 1000 is cut down to
  // it, and 1 is kept.
  for (std::pair<int, int> c : {std::pair<int, int>{-1, openmpMaxThreads()}, {1000, openmpMaxThreads()}, {1, 1}}) {
    // The run overwrites TK_numThreads, so every round lays the state again and closes its call
    // before the next.
    state.apply();
    TK_numThreads = c.first;
    ASSERT_TRUE(grow());
    EXPECT_EQ(TK_numThreads, c.second) << c.first;
    endFakeCall();
  }
}

TEST_F(ForestDriverFixture, TreesRunInContiguousBlocksPerThread) {
  if (openmpMaxThreads() < 2) GTEST_SKIP() << "needs two OpenMP threads";
  state.ntree = 5;
  state.apply();
  TK_numThreads = 2;
  VK_optLocal = OPTL_THREADS;
  ASSERT_TRUE(grow());
  ASSERT_EQ(g_visits.size(), 5u);
  std::vector<int> threadOf(6, -1);
  for (const Visit& v : g_visits) {
    threadOf[v.tree] = v.thread;
    EXPECT_EQ(v.team, 2);
  }
  // Five trees on two threads divide into 3 and 2, the larger block going to thread 0. Index 0
  // keeps its -1 because tree numbers start at 1.
  EXPECT_EQ(threadOf, (std::vector<int>{-1, 0, 0, 0, 1, 1}));
}

TEST_F(ForestDriverFixture, WithoutTheThreadBitOneThreadWorksEveryTree) {
  state.ntree = 5;
  state.apply();
  // Asking for four threads has no effect while OPTL_THREADS is unset. With a single thread the
  // visits arrive in tree order, so they can be checked by position.
  TK_numThreads = 4;
  ASSERT_TRUE(grow());
  ASSERT_EQ(g_visits.size(), 5u);
  for (unsigned int k = 0; k < 5; ++k) {
    EXPECT_EQ(g_visits[k].tree, k + 1);
    EXPECT_EQ(g_visits[k].thread, 0);
    EXPECT_EQ(g_visits[k].team, 1);
  }
}

TEST_F(ForestDriverFixture, AGrownForestFillsItsAnnouncedList) {
  state.n = 12;
  state.ntree = 4;
  state.apply();
  TK_opt = OPT_FENS | OPT_OENS | OPT_BOOT_RANDOM;
  TK_optHigh = OPTH_MEMB;
  TK_numThreads = 2;
  VK_optLocal = OPTL_THREADS;
  ASSERT_TRUE(grow(-11));
  EXPECT_EQ(names(), (std::vector<std::string>{"oobEnsbRGR", "allEnsbRGR", "leafCount", "emprRisk",
                                               "oobEmprRisk", "emprRiskCart", "oobEmprRiskCart",
                                               "nodeMembership", "bootstrapCount", "cTimeInternal"}));
  EXPECT_EQ(TK_stackCount, TK_nativeIndex);
  // Position 8, counted from zero, is bootstrapCount in the name list checked above; a change to
  // that order must be followed here.
  const FakeElement& draws = madeList()->elements[8];
  for (unsigned int t = 0; t < 4; ++t) {
    int total = 0;
    // The counts lie tree by tree, 12 per tree. A case may be drawn several times or not at all,
    // but the draws of a tree add up to the sample size.
    for (unsigned int i = 0; i < 12; ++i) total += draws.ints[t * 12 + i];
    EXPECT_EQ(total, 12) << "tree " << t + 1;
  }
  EXPECT_EQ(g_visits.size(), 4u);
}

TEST_F(ForestDriverFixture, GrowingRecordsTheChainASeeds) {
  state.ntree = 4;
  state.apply();
  // Called here and not through grow(), so that OPT_SEED can be added after the defaults are in
  // place.
  processDefaultGrow();
  // The forest arrays that normally come with the seeds are written by
  // their own writers; the seeds alone are asked for here.
  TK_opt |= OPT_SEED;
  ASSERT_TRUE(vskMain(RF_GROW, -7));
  EXPECT_EQ(names(), (std::vector<std::string>{"leafCount", "seed", "emprRisk", "oobEmprRisk",
                                               "emprRiskCart", "oobEmprRiskCart", "cTimeInternal"}));
  EXPECT_EQ(madeList()->elements[1].ints, growthSeeds(-7, 4));
  EXPECT_EQ(TK_stackCount, TK_nativeIndex);
}

TEST_F(ForestDriverFixture, ARefusedCallLeavesNothingForTheNextOne) {
  state.rType = "X";
  state.apply();
  ConsoleCapture console;
  EXPECT_FALSE(grow());
  EXPECT_EQ(madeList(), nullptr);
  state.rType = "R";
  state.apply();
  EXPECT_TRUE(grow());
  EXPECT_EQ(TK_stackCount, TK_nativeIndex);
  // Checked before TearDown ends the call, so these pointers are already null when the driver
  // returns.
  EXPECT_EQ(TK_snpAuxiliaryInfoList, nullptr);
  EXPECT_EQ(TK_getTreeIndex, nullptr);
  EXPECT_EQ(TK_root, nullptr);
}

TEST_F(ForestDriverFixture, AnInconsistentBootstrapMatrixRefusesTheCall) {
  state.n = 3;
  state.ntree = 2;
  state.apply();
  TK_opt = OPT_BOOT_GIVEN;
  // The first row draws 3 cases, while the second adds up to 2. That is the mismatch the message
  // reports.
  std::vector<std::vector<int>> rows = {{1, 1, 1}, {2, 0, 0}};
  // Trees and cases are numbered from 1: slot 0 holds no row, and each row pointer is moved back
  // one place. The rows have to stay alive until grow returns.
  std::vector<int*> views = {nullptr, rows[0].data() - 1, rows[1].data() - 1};
  TK_bootstrapIn = views.data();
  ConsoleCapture console;
  EXPECT_FALSE(grow());
  EXPECT_NE(console.text().find("           2 found vs.            3 specified"), std::string::npos);
  EXPECT_EQ(madeList(), nullptr);
  EXPECT_TRUE(g_visits.empty());
}

TEST_F(ForestDriverFixture, AnEmptyOptionWordReturnsLeavesRisksAndTime) {
  state.apply();
  ASSERT_TRUE(grow());
  EXPECT_EQ(names(), (std::vector<std::string>{"leafCount", "emprRisk", "oobEmprRisk", "emprRiskCart",
                                               "oobEmprRiskCart", "cTimeInternal"}));
  EXPECT_EQ(TK_stackCount, TK_nativeIndex);
}

TEST(ForestLocks, OneLockPerCaseOfEachEnsembleMade) {
  ForestRunState state;
  state.n = 5;
  state.apply();
  TK_opt = OPT_OENS | OPT_FENS;
  stackLocksOpenMP(RF_GROW);
  ASSERT_NE(TK_lockDENoens, nullptr);
  ASSERT_NE(TK_lockDENfens, nullptr);
  // Case 5 is the last one, so taking its lock exercises the upper end of the one-based array.
  omp_set_lock(&TK_lockDENoens[5]);
  omp_unset_lock(&TK_lockDENoens[5]);
  // Takes the same mode as the stacking call it undoes.
  unstackLocksOpenMP(RF_GROW);
  EXPECT_EQ(TK_lockDENoens, nullptr);

  TK_fobservationSize = 3;
  stackLocksOpenMP(RF_PRED);  // new cases: the all-trees ensemble only
  EXPECT_EQ(TK_lockDENoens, nullptr);
  ASSERT_NE(TK_lockDENfens, nullptr);
  omp_set_lock(&TK_lockDENfens[3]);
  omp_unset_lock(&TK_lockDENfens[3]);
  unstackLocksOpenMP(RF_PRED);
  EXPECT_EQ(TK_lockDENfens, nullptr);
}

TEST_F(ForestDriverFixture, ACallWithoutMembershipsDoesNotWriteTheLastCallsElements) {
  state.apply();
  TK_optHigh = OPTH_MEMB;
  ASSERT_TRUE(grow());
  endFakeCall();
  state.apply();  // no memberships this time
  ASSERT_TRUE(grow());
  // Pointers kept from the first call would refer to elements of a list that has already been
  // ended.
  EXPECT_EQ(VK_BOOT_CT_ptr, nullptr);
  EXPECT_EQ(VK_MEMB_ID_ptr, nullptr);
  // These are leafCount, the four risk arrays and the time, as for an empty option word.
  EXPECT_EQ(names().size(), 6u);
}
