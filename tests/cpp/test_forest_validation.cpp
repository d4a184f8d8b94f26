/*
 * Checks that a saved forest is verified before its arrays are followed as indexes. A sound forest
 * of two trees, laid by hand, must pass in silence. Damaged copies of it must make
 * verifyForestArrays print a message that names the fault and then throw FatalError. The last test
 * reorders the records and reads the offsets that stackForestObjectsAuxOnlyVSK derives from them.
 * The common augmentation object has to exist before either function is called, so the fixture
 * makes it for each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "data/predefined_arrays.h"
#include "forest/forest_arrays.h"
#include "forest/forest_validation.h"
#include "forest_run_state.h"
#include "frame/run_state.h"
#include "runtime/host.h"
#include "runtime/indexed_arrays.h"
#include "saved_forest_fixture.h"
#include "split/augmentation.h"
#include "support/console_capture.h"

namespace {

// One way to damage a forest. The label goes into the trace, apply changes a fresh copy in place,
// and the message has to occur somewhere in the printed text.
struct Corruption {
  const char* what;
  std::function<void(SavedForest&)> apply;
  std::string message;  // the line that must be printed
};

const std::string kHeader = "\nVOSKAR:  *** ERROR *** ";

struct ForestValidation : ::testing::Test {
  ForestRunState state;
  char mask[4] = {0, 1, 1, 0};

  void SetUp() override {
    state.n = 6;
    state.ntree = 2;
    state.apply();
    // Made after state.apply(), because it takes the training arrays from the globals.
    VK_augmObjCommon = getAugmentationObjCommon(1, 6, 2, TK_observationIn, 0, nullptr, mask,
                                                TK_responseIn[1]);
  }
  void TearDown() override {
    freeAugmentationObjCommon(VK_augmObjCommon);
    // Cleared so that the global does not go on pointing at the freed object.
    VK_augmObjCommon = nullptr;
    endFakeCall();
  }
};

}  // namespace

TEST_F(ForestValidation, AWellFormedForestPasses) {
  SavedForest forest = twoTreeHandForest();
  forest.apply();
  ConsoleCapture console;
  EXPECT_NO_THROW(verifyForestArrays());
  EXPECT_EQ(console.text(), "");
}

TEST_F(ForestValidation, EachKindOfDamageIsReportedBeforeAnythingIsFollowed) {
  // The sound forest has two trees of 2 leaves, thus 3 records each and 6 in all, with 6 in-bag
  // draws per tree. Leaf counts {2, 3} imply 3 + 5 = 8 records. Counts {0, 4} imply -1 + 7 = 6,
  // the right total, so only the check of each single tree can catch them. With brnodeID {0, 3, 0,
  // ...} tree 1 still has two leaves and a daughter within range, so the fault shows up only when
  // the records are walked in pre-order.
  const std::vector<Corruption> cases = {
      {"leaf counts short", [](SavedForest& f) { f.leafCount.pop_back(); },
       "\nVOSKAR: Saved forest array leafCount must have 2 values (one per tree), not 1."},
      {"seeds short", [](SavedForest& f) { f.seed.pop_back(); },
       "\nVOSKAR: Saved forest array seed must have 2 values (one per tree), not 1."},
      {"a tree without leaves", [](SavedForest& f) { f.leafCount = {0, 4}; },
       "\nVOSKAR: Saved leaf count of tree 1 must lie between 1 and the node count 6, not 0."},
      {"leaf counts that do not add up", [](SavedForest& f) { f.leafCount = {2, 3}; },
       "\nVOSKAR: Saved leaf counts imply 8 node records, but the forest has 6."},
      {"a record array short", [](SavedForest& f) { f.nodeSZ.pop_back(); },
       "\nVOSKAR: Saved forest array nodeSZ must have 6 values (one per node record), not 5."},
      {"yStar long", [](SavedForest& f) { f.yStar.push_back(0); },
       "\nVOSKAR: Saved forest array yStar must have 6 values (one per node record), not 7."},
      {"beta width", [](SavedForest& f) { f.width = 3; f.betaP.resize(18, 0.0); },
       "\nVOSKAR: Saved beta width 3 does not match the 2 features of the forest's design."},
      {"beta coefficients short", [](SavedForest& f) { f.betaP.pop_back(); },
       "\nVOSKAR: Saved forest array betaP must have 12 values (one per coefficient and node record), not 11."},
      {"tree number out of range", [](SavedForest& f) { f.treeID[2] = 3; },
       "\nMELDRA:  Invalid forest input record at line:                     3"},
      {"tree records split in two blocks", [](SavedForest& f) { f.treeID = {1, 1, 2, 2, 2, 1}; },
       "\nVOSKAR: Records of tree 1 are not contiguous: record 6 starts a second block."},
      {"records given to the wrong tree", [](SavedForest& f) { f.treeID = {1, 1, 1, 1, 2, 2}; },
       "\nVOSKAR: Tree 1 has 4 node records, but its 2 leaves require 3."},
      {"right daughter outside the tree", [](SavedForest& f) { f.brnodeID[0] = 7; },
       "\nVOSKAR: brnodeID 7 of record 1 of tree 1 points outside its tree (1 to 3)."},
      {"right daughter where the left one is", [](SavedForest& f) { f.brnodeID[3] = 2; },
       "\nVOSKAR: brnodeID 2 of record 1 of tree 2 points outside its tree (1 to 3)."},
      {"a leaf root with records after it", [](SavedForest& f) { f.brnodeID = {0, 3, 0, 3, 0, 0}; },
       "\nVOSKAR: Records of tree 1 do not form a binary tree in pre-order (at record 1 of the tree)."},
      {"per-leaf counts short", [](SavedForest& f) { f.rmbrCount.pop_back(); },
       "\nVOSKAR: Saved forest array rmbrCount must have 4 values (one per leaf), not 3."},
      {"in-bag counts that miss the sample", [](SavedForest& f) { f.rmbrCount[1] = 2; },
       "\nVOSKAR: In-bag counts of the leaves of tree 1 add up to 5, not the sample size 6."},
      {"in-bag idents short", [](SavedForest& f) { f.rmbrIdent.pop_back(); },
       "\nVOSKAR: Saved forest array rmbrIdent must have 12 values (one per in-bag draw of every tree), not 11."},
      {"out-of-bag idents of the wrong length", [](SavedForest& f) { f.ombrIdent.pop_back(); },
       "\nVOSKAR: Saved forest array ombrIdent must have 4 values (the out-of-bag counts, or one per leaf when there are none), not 3."},
      {"an in-bag ident past the training cases", [](SavedForest& f) { f.rmbrIdent[4] = 7; },
       "\nVOSKAR: Saved forest array rmbrIdent holds 7 at position 5, which is not a training case (1 to 6)."},
      {"an in-bag ident of zero", [](SavedForest& f) { f.rmbrIdent[0] = 0; },
       "\nVOSKAR: Saved forest array rmbrIdent holds 0 at position 1, which is not a training case (1 to 6)."},
      {"a negative out-of-bag ident",
       [](SavedForest& f) {
         // The counts now add up to 1, which makes a single ident the right length. The check
         // therefore gets past the length and reaches the value -3.
         f.ombrCount = {0, 1, 0, 0};
         f.ombrIdent = {-3};
       },
       "\nVOSKAR: Saved forest array ombrIdent holds -3 at position 1, which is not a training case (1 to 6)."},
  };
  for (const Corruption& c : cases) {
    SCOPED_TRACE(c.what);
    // A new copy for each round, so that damage from one entry does not carry over into the next.
    SavedForest forest = twoTreeHandForest();
    c.apply(forest);
    forest.apply();
    ConsoleCapture console;
    EXPECT_THROW(verifyForestArrays(), FatalError);
    EXPECT_NE(console.text().find(c.message), std::string::npos) << console.text();
    // Searching backwards from position 0 tests whether the text starts with the pattern. Messages
    // in the VOSKAR form need their header at the very start of the output; the tree-number
    // message has the MELDRA form and is exempt.
    if (c.message.rfind("\nVOSKAR:", 0) == 0) EXPECT_EQ(console.text().rfind(kHeader, 0), 0u) << console.text();
  }
}

TEST_F(ForestValidation, TreesGivenOutOfOrderAreAcceptedAndIndexed) {
  SavedForest forest = twoTreeHandForest();
  // Tree 2's records first; the per-leaf arrays stay in tree order.
  auto swapBlocks = [](auto& v) { std::rotate(v.begin(), v.begin() + 3, v.end()); };
  // Rotating six records by three puts them in the order 4, 5, 6, 1, 2, 3.
  swapBlocks(forest.treeID);
  swapBlocks(forest.nodeID);
  swapBlocks(forest.nodeSZ);
  swapBlocks(forest.brnodeID);
  swapBlocks(forest.yBar);
  swapBlocks(forest.yStar);
  swapBlocks(forest.betaZ);
  // Each record has two coefficients, so the three records of a tree take up 6 values.
  std::rotate(forest.betaP.begin(), forest.betaP.begin() + 6, forest.betaP.end());
  forest.apply();
  // One slot per tree and an unused slot 0. The call below writes the record counts here through
  // TK_nodeCount, so the vector must outlive it.
  std::vector<unsigned int> nodeCounts(2 + 1, 0);
  TK_nodeCount = nodeCounts.data();
  stackForestObjectsAuxOnlyVSK();
  EXPECT_EQ(TK_restoreTreeCount, 2u);
  // The restore order follows the record blocks, not the tree numbers: tree 2 comes first.
  EXPECT_EQ(TK_restoreTreeID[1], 2u);
  EXPECT_EQ(TK_restoreTreeID[2], 1u);
  // Record offsets are one-based and follow the blocks as given: tree 2 starts at 1 and tree 1 at
  // 1 + 3 = 4.
  EXPECT_EQ(VK_offsetTree[2], 1u);
  EXPECT_EQ(VK_offsetTree[1], 4u);
  EXPECT_EQ(nodeCounts[1], 3u);
  EXPECT_EQ(nodeCounts[2], 3u);
  // The per-leaf arrays were not rotated, so tree 1's two leaves come first and tree 2's start at
  // 3.
  EXPECT_EQ(VK_offsetCT[1], 1u);
  EXPECT_EQ(VK_offsetCT[2], 3u);
  // Ident offsets count the entries that come before a tree, so they start at 0; tree 2 follows
  // the 6 draws of tree 1.
  EXPECT_EQ(VK_offsetID_rmbr[1], 0u);
  EXPECT_EQ(VK_offsetID_rmbr[2], 6u);
  EXPECT_EQ(VK_offsetID_ombr[2], 0u);
  unstackForestObjectsAuxOnlyVSK();
  // The vector is local to this test, so the global must not keep its address.
  TK_nodeCount = nullptr;
  EXPECT_EQ(VK_offsetTree, nullptr);
}
