/*
 * Checks the records trees are made of, namely nodes, terminals, leaf lists and split records:
 * their starting values, their links, the order of release and who owns which vector. Tests make a
 * record, inspect or fill it and pass it to the matching release function, so that a sanitizer
 * build can report leaks and bad frees. The release functions in freeNode and freeTerminal are
 * replaceable; some tests put a recording function there to see the order of release. Vectors made
 * by the library's helpers are indexed from 1.
 */
#include <gtest/gtest.h>

#include <vector>

#include "support/console_capture.h"
#include "tree/leaf_list.h"
#include "tree_split_fixture.h"

namespace {

// Binds the slots before and after each test, so a recording function does not outlast the test
// that installed it. Left in place, it would write through a pointer that is null by then.
class TreeRecords : public ::testing::Test {
 protected:
  void SetUp() override { bindTreeSlots(); }
  void TearDown() override { bindTreeSlots(); }
};

TEST_F(TreeRecords, NewNodeHasEveryFieldUnset) {
  NodeDerived* node = makeNodeDerived(3);
  EXPECT_EQ(node->permissibleCount, 3u);
  EXPECT_NE(node->permissible, nullptr);
  // The flag says that a candidate vector is present: it is 1 with three candidates and 0 with
  // none, as the next test shows.
  EXPECT_EQ(node->permissibleFlag, 1);
  EXPECT_EQ(node->openFlag, 1);
  EXPECT_TRUE(isNA(node->mean));
  EXPECT_TRUE(isNA(node->variance));
  // Unset risks are NA and not zero, because zero is a proper risk, that of a pure leaf.
  for (double risk : {node->emprRisk, node->oobEmprRisk, node->emprRiskCart, node->oobEmprRiskCart})
    EXPECT_TRUE(isNA(risk));
  EXPECT_TRUE(isNA(node->yBar));
  EXPECT_EQ(node->nodeID, 0u);
  EXPECT_EQ(node->depth, 0u);
  EXPECT_EQ(node->parent, nullptr);
  EXPECT_EQ(node->left, nullptr);
  EXPECT_EQ(node->right, nullptr);
  EXPECT_EQ(node->augm, nullptr);
  EXPECT_EQ(node->beta, nullptr);
  EXPECT_EQ(node->split, nullptr);
  EXPECT_EQ(node->hcut, 0u);
  EXPECT_EQ(node->fitKind, FIT_UNTYPED);
  EXPECT_EQ(node->rmbrCapacity + node->allCapacity + node->oobCapacity + node->testCapacity, 0u);
  freeNodeDerived(node);
}

TEST_F(TreeRecords, NodeWithoutCandidatesHasNoFlagVector) {
  NodeDerived* node = makeNodeDerived(0);
  EXPECT_EQ(node->permissible, nullptr);
  EXPECT_EQ(node->permissibleFlag, 0);
  freeNodeDerived(node);
  NodeBase* base = makeNodeBase(0);
  EXPECT_EQ(base->permissible, nullptr);
  freeNodeBase(base);
}

// Under the sanitizers a leak or a mismatched release of any owned field
// fails the run.
TEST_F(TreeRecords, ReleasingANodeReleasesEverythingItOwns) {
  SplitRunStateGuard guard;
  Design design(4, 2);
  for (unsigned int i = 1; i <= 4; ++i) {
    design.x(1, i) = i;
    design.x(2, i) = i * i;
    design.response(i) = i;
  }
  // The array is passed as flags + 2, so subscripts 1 and 2 read the ones, while 0 and below read
  // the zeros in front.
  char flags[] = {0, 0, 0, 1, 1};
  AugmentationObjCommon* common = getAugmentationObjCommon(
      3, 4, 2, design.columnViews(), 0, nullptr, flags + 2, design.y);
  // The first list repeats case 2 as a bootstrap draw can, and the second holds case 3, the one
  // missing from the first.
  NodeDerived* node = makeFittedRoot(common, {1, 2, 2, 4}, {3});
  // More owned fields are filled by hand from here on, so that the release below has optional
  // vectors and a split record to free. The test vector has two slots, the same number as its
  // capacity.
  node->yHatLasso = dvector(1, 4);
  node->split = makeSplitInfoDerived(common);
  setCartSplitScore(node->split, 1, 2.5);
  node->testCapacity = node->testSize = 2;
  node->testIndex = uivector(1, 2);
  freeNodeDerived(node);
  freeAugmentationObjCommon(common);
}

TEST_F(TreeRecords, MissingFlagVectorIsReportedAndAborts) {
  NodeDerived* node = makeNodeDerived(2);
  // Keeps the only pointer to the vector, which has to be freed by hand once the field is cleared.
  char* flags = node->permissible;
  node->permissible = nullptr;
  ConsoleCapture console;
  EXPECT_THROW(deinitNodeBase(node), FatalError);
  EXPECT_NE(console.text().find("\nMELDRA:  parent -> permissible is NULL:  parent "),
            std::string::npos);
  EXPECT_NE(console.text().find("of size          2"), std::string::npos);
  EXPECT_NE(console.text().find("Please Contact Technical Support."), std::string::npos);
  free_cvector(flags, 1, 2);
  // A null vector with the flag still at 1 is what raised the error above; with the flag at 0 the
  // node can be released normally.
  node->permissibleFlag = 0;
  freeNodeDerived(node);
}

TEST_F(TreeRecords, LinkingStoresTheDaughterFirstArguments) {
  NodeDerived* parent = makeNodeDerived(0);
  NodeDerived* left = makeNodeDerived(0);
  NodeDerived* right = makeNodeDerived(0);
  setParent(left, parent);
  setParent(right, parent);
  // The daughter comes first and the parent second. Both arguments have the same type, so the
  // compiler would not notice a swap.
  setLeftDaughter(left, parent);
  setRightDaughter(right, parent);
  EXPECT_EQ(parent->left, left);
  EXPECT_EQ(parent->right, right);
  EXPECT_EQ(left->parent, parent);
  EXPECT_EQ(right->parent, parent);
  // Releasing from the parent frees both daughters too; freeing them separately would release them
  // twice.
  freeTree(1, parent);
}

// The release slot takes a plain function without a context argument, so the recording function
// reaches its list through this pointer. It must be set before the function is called.
std::vector<unsigned int>* releasedIDs = nullptr;
void countingFreeNode(NodeDerived* node) {
  // The identifier is read before the release, because the node is gone afterwards.
  releasedIDs->push_back(node->nodeID);
  freeNodeDerived(node);
}

NodeDerived* idNode(unsigned int id) {
  NodeDerived* node = makeNodeDerived(1);
  node->nodeID = id;
  return node;
}

// Parent and daughter pointers are set by separate calls, so all four are needed for links that
// work in both directions.
void attach(NodeDerived* parent, NodeDerived* left, NodeDerived* right) {
  setParent(left, parent);
  setParent(right, parent);
  setLeftDaughter(left, parent);
  setRightDaughter(right, parent);
}

TEST_F(TreeRecords, FreeTreeReleasesPostOrder) {
  std::vector<unsigned int> released;
  releasedIDs = &released;
  freeNode = countingFreeNode;
  // 10 -> (20 -> (40, 50), 30)
  NodeDerived* root = idNode(10);
  NodeDerived* a = idNode(20);
  attach(root, a, idNode(30));
  attach(a, idNode(40), idNode(50));
  freeTree(1, root);
  // Daughters go before their parent and left before right: 40 and 50, then 20, then 30 and
  // finally the root 10.
  EXPECT_EQ(released, (std::vector<unsigned int>{40, 50, 20, 30, 10}));

  released.clear();
  // A null tree is accepted and releases nothing.
  freeTree(1, nullptr);
  EXPECT_TRUE(released.empty());

  NodeDerived* leaf = idNode(7);
  freeTree(1, leaf);
  EXPECT_EQ(released, (std::vector<unsigned int>{7}));

  // A node with one daughter set leaves the daughter alone.
  released.clear();
  NodeDerived* lonely = idNode(8);
  NodeDerived* orphan = idNode(9);
  setLeftDaughter(orphan, lonely);
  freeTree(1, lonely);
  EXPECT_EQ(released, (std::vector<unsigned int>{8}));
  // The daughter was not released with its parent and is still valid, so it must be freed here or
  // it would leak.
  freeTree(1, orphan);
  // The list is a local of this test, so the pointer is cleared before it dangles.
  releasedIDs = nullptr;
}

std::vector<unsigned int>* releasedTerminals = nullptr;
void countingFreeTerminal(TerminalDerived* terminal) {
  releasedTerminals->push_back(terminal->nodeID);
  freeTerminalDerived(terminal);
}

TEST_F(TreeRecords, LeafListsSpliceAndReleaseInOrder) {
  std::vector<unsigned int> released;
  releasedTerminals = &released;
  freeTerminal = countingFreeTerminal;
  for (bool reverse : {false, true}) {
    released.clear();
    // The head is a placeholder with identifier 0 and no terminal. That is why three releases are
    // recorded although the list has four elements.
    LeafLinkedObj* head = makeLeafLinkedObj();
    EXPECT_EQ(head->next, nullptr);
    EXPECT_EQ(head->prev, nullptr);
    EXPECT_EQ(head->leafID, 0u);
    LeafLinkedObj* tail = head;
    for (unsigned int id = 1; id <= 3; ++id) {
      // The new element is linked behind the current tail in both directions, and it must then
      // become the tail for the next round.
      LeafLinkedObj* element = makeAndSpliceLeafLinkedObj(tail);
      EXPECT_EQ(tail->next, element);
      EXPECT_EQ(element->prev, tail);
      element->leafID = id;
      element->leafTerminal = makeTerminal();
      element->leafTerminal->nodeID = id;
      tail = element;
    }
    if (reverse) {
      // Each function needs its own end of the list and releases from the opposite one: given the
      // tail, this one yields 1, 2, 3, while the other, given the head, yields 3, 2, 1.
      freeLeafLinkedObjListRev(tail);
      EXPECT_EQ(released, (std::vector<unsigned int>{1, 2, 3}));
    } else {
      freeLeafLinkedObjList(head);
      EXPECT_EQ(released, (std::vector<unsigned int>{3, 2, 1}));
    }
  }
  releasedTerminals = nullptr;
}

TEST_F(TreeRecords, NewTerminalIsZero) {
  TerminalDerived* terminal = makeTerminalDerived();
  EXPECT_EQ(terminal->nodeID, 0u);
  EXPECT_EQ(terminal->node, nullptr);
  EXPECT_EQ(terminal->regressionBase, nullptr);
  EXPECT_EQ(terminal->classificationBase, nullptr);
  // Unlike a new node, whose mean is NA, a new terminal starts with plain zeros, so a predicted
  // value of 0 does not show whether it was set.
  EXPECT_EQ(terminal->predictedValue, 0.0);
  EXPECT_EQ(terminal->rmbrCount + terminal->ombrCount + terminal->ibgCount +
                terminal->tmbrCount + terminal->ombrAlloc + terminal->membrCount,
            0u);
  EXPECT_EQ(terminal->ombrIdent, nullptr);
  EXPECT_EQ(terminal->tmbrIdent, nullptr);
  freeTerminalDerived(terminal);
}

TEST_F(TreeRecords, TerminalBaseFollowsTheResponseFamilies) {
  // 1-based: entry 0 unused.
  unsigned int nonFactorIndex[] = {0, 1};
  unsigned int factorIndex[] = {0, 2, 3};
  unsigned int factorSize[] = {0, 3, 4};
  struct Case {
    unsigned int nonFactors, factors;
    bool regression, classification;
  };
  // The third case has one non-factor and two factors yet expects only the regression base:
  // non-factors take precedence, and no terminal here gets both bases.
  for (const Case& c : {Case{1, 0, true, false}, Case{0, 2, false, true}, Case{1, 2, true, false},
                        Case{0, 0, false, false}}) {
    TerminalDerived* terminal = makeTerminalDerived();
    initTerminalBase(terminal, 0, 0, 0, 0, c.nonFactors, nonFactorIndex, c.factors, factorIndex,
                     factorSize);
    EXPECT_EQ(terminal->regressionBase != nullptr, c.regression);
    EXPECT_EQ(terminal->classificationBase != nullptr, c.classification);
    if (c.regression) {
      EXPECT_EQ(terminal->regressionBase->terminal, terminal);
      EXPECT_EQ(terminal->regressionBase->nonFactorCount, c.nonFactors);
    }
    if (c.classification) {
      TerminalClassificationBase* base = terminal->classificationBase;
      EXPECT_EQ(base->factorCount, 2u);
      EXPECT_EQ(base->factorSize[2], 4u);
      // Vectors hung on the base go with it.
      base->classCount = pointerVector<unsigned int>(1, 2, 1);
      base->classCount[1] = uivector(1, 3);
      base->classCount[2] = uivector(1, 4);
      base->classProbability = dvector(1, 2);
    }
    if (c.regression) terminal->regressionBase->meanResponse = dvector(1, 1);
    // Frees the base with its vectors and clears both pointers, so that the release of the
    // terminal below finds nothing to free twice.
    deinitTerminalBase(terminal);
    EXPECT_EQ(terminal->regressionBase, nullptr);
    EXPECT_EQ(terminal->classificationBase, nullptr);
    freeTerminalDerived(terminal);
  }
}

TEST_F(TreeRecords, TerminalReleasesOnlyTheListsItOwns) {
  // Grown: owns its three member lists and its test list.
  TerminalDerived* grown = makeTerminalDerived();
  // The vector has five slots, of which two count as used. The allocated size is nonzero here,
  // whereas the restored terminal below keeps the zero of a new one.
  grown->ombrAlloc = 5;
  grown->ombrCount = 2;
  grown->rmbrCount = 3;
  grown->ombrIdent = uivector(1, 5);
  grown->rmbrIdent = uivector(1, 3);
  grown->ibgIdent = uivector(1, 3);
  grown->tmbrCount = 2;
  grown->tmbrIdent = uivector(1, 2);
  freeTerminalDerived(grown);

  // Restored: its member lists point into the forest's arrays, which a
  // release must not touch (the sanitizer catches a bad free).
  std::vector<unsigned int> forestMembers(10, 1);
  TerminalDerived* restored = makeTerminalDerived();
  restored->ombrCount = 2;
  restored->rmbrCount = 3;
  // This points inside a vector that frees its own storage, so an attempt to release it through
  // the terminal would be a bad free.
  restored->ombrIdent = forestMembers.data() + 1;
  restored->rmbrIdent = forestMembers.data() + 4;
  freeTerminalDerived(restored);
}

TEST_F(TreeRecords, SplitRecordsStartUnset) {
  // A size of zero yields a record without an indicator vector, which the release must accept.
  SplitInfoMax* empty = makeSplitInfoMax(0);
  EXPECT_EQ(empty->indicator, nullptr);
  freeSplitInfoMax(empty);

  SplitInfoMax* info = makeSplitInfoMax(6);
  EXPECT_NE(info->indicator, nullptr);
  EXPECT_TRUE(isNA(info->bestStatistic));
  EXPECT_TRUE(isNA(info->splitPoint));
  EXPECT_EQ(info->splitCovariate, 0u);
  EXPECT_EQ(info->mwcpCount, 0u);
  // The count is set together with the vector, since a record with one but not the other would not
  // describe what it owns.
  info->mwcpCount = 2;
  info->mwcp = uivector(1, 2);
  freeSplitInfoMax(info);

  AugmentationObjCommon common{};
  common.hcut = 3;
  common.featureCount = 9;
  common.observationCount = 5;
  SplitInfoDerived* derived = makeSplitInfoDerived(&common);
  // The sizes come from the common object: five observations, hcut 3 and nine features. The
  // coefficient vector is not made until a score is set.
  EXPECT_EQ(derived->size, 5u);
  EXPECT_EQ(derived->hcut, 3u);
  EXPECT_EQ(derived->featureCount, 9u);
  EXPECT_EQ(derived->beta, nullptr);
  EXPECT_TRUE(isNA(derived->threshold));
  EXPECT_TRUE(isNA(derived->yBar));
  EXPECT_EQ(derived->bsfOrder, 0u);
  setCartSplitScore(derived, 2, 1.5);
  std::vector<double> beta(derived->beta + 1, derived->beta + 11);
  // Ten coefficients are one constant plus nine features. A split of covariate 2 at 1.5 puts -1.5
  // in beta[1] and 1 in beta[3], so the score is x - 1.5.
  EXPECT_EQ(beta, (std::vector<double>{-1.5, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
  // The common object may be null here; the other releases in this test and the next pass the real
  // one.
  freeSplitInfoDerived(derived, nullptr);

  common.observationCount = 0;
  SplitInfoDerived* none = makeSplitInfoDerived(&common);
  EXPECT_EQ(none->indicator, nullptr);
  freeSplitInfoDerived(none, &common);
}

// The score form of a CART split sends x_v = s left: s - x >= 0 and
// beta1 + x_v <= threshold 0 agree at the point.
TEST_F(TreeRecords, CartScoreSendsTheSplitPointLeft) {
  AugmentationObjCommon common{};
  common.featureCount = 2;
  common.observationCount = 1;
  SplitInfoDerived* info = makeSplitInfoDerived(&common);
  // A new record has an NA threshold, and every comparison with a not-a-number value is false, so
  // a real threshold is set first.
  info->threshold = 0.0;
  setCartSplitScore(info, 1, 0.3);
  for (double x : {0.3, 0.29, 0.31}) {
    // With the split at 0.3 the score is x - 0.3: exactly 0 at 0.3 and negative at 0.29, so both
    // go left, while 0.31 gives a positive score and goes right.
    const double score = info->beta[1] + info->beta[2] * x;
    EXPECT_EQ(info->threshold >= score, x <= 0.3) << x;
  }
  freeSplitInfoDerived(info, &common);
}

}  // namespace
