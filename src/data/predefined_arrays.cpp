/*
 * Makes the per-tree slot vectors and counters of a forest run, together with the subject weight
 * classes, the list of trees to work on and the identity index lists. stackPreDefinedCommonArrays
 * does this for the training side and stackPreDefinedPredictArrays for the test side; each has a
 * releaser that frees by the tree count saved in g_ntree or g_fntree. Slots start null and
 * counters at 0. Membership vectors of length n are made and freed by a separate pair, whose
 * caller supplies the addresses and the length.
 */
#include "data/predefined_arrays.h"

#include <algorithm>

#include "data/incoming_arrays.h"
#include "frame/option_bits.h"
#include "frame/run_state.h"
#include "runtime/host.h"
#include "runtime/indexed_arrays.h"
#include "runtime/release_on_abort.h"

NodeDerived*** TK_nodeMembership = nullptr;
TerminalDerived*** TK_tTermMembership = nullptr;
TerminalDerived*** TK_tTermList = nullptr;
char** TK_bootMembershipFlag = nullptr;
char** TK_oobMembershipFlag = nullptr;
unsigned int** TK_bootMembershipCount = nullptr;
unsigned int** TK_ibgMembershipIndex = nullptr;
unsigned int** TK_oobMembershipIndex = nullptr;
LeafLinkedObj** TK_leafLinkedObjHead = nullptr;
LeafLinkedObj** TK_leafLinkedObjTail = nullptr;
NodeDerived** TK_root = nullptr;

unsigned int* TK_nodeCount = nullptr;
unsigned int* TK_ibgSize = nullptr;
unsigned int* TK_oobSize = nullptr;
unsigned int* TK_serialTreeIndex = nullptr;

unsigned int* TK_getTreeIndex = nullptr;
unsigned int TK_getTreeCount = 0;

unsigned int* TK_identityMembershipIndex = nullptr;
unsigned int TK_identityMembershipIndexSize = 0;

NodeDerived*** TK_fnodeMembership = nullptr;
TerminalDerived*** TK_ftTermMembership = nullptr;
unsigned int* TK_fidentityMembershipIndex = nullptr;
unsigned int TK_fidentityMembershipIndexSize = 0;

namespace {

// What the last stacking made, so that the releaser frees exactly that.
unsigned int g_ntree = 0;
unsigned int g_subjectsSorted = 0;  // length of TK_subjWeightSorted, 0 = none
unsigned int g_fntree = 0;

template <class T>
T** nullSlots(unsigned int ntree, unsigned int kind) {
  T** slots = pointerVector<T>(1, ntree, kind);
  for (unsigned int t = 1; t <= ntree; ++t) slots[t] = nullptr;
  return slots;
}

// Frees the vector of slots alone: whatever the entries point to must be released beforehand. The
// null test lets the releasers run on a half-finished stacking.
template <class T>
void releaseSlots(T**& slots, unsigned int ntree, unsigned int kind) {
  if (slots == nullptr) return;
  freePointerVector(slots, 1, ntree, kind);
  slots = nullptr;
}

unsigned int* zeroCounters(unsigned int ntree) {
  unsigned int* v = uivector(1, ntree);
  for (unsigned int t = 1; t <= ntree; ++t) v[t] = 0;
  return v;
}

void releaseCounters(unsigned int*& v, unsigned int ntree) {
  if (v == nullptr) return;
  free_uivector(v, 1, ntree);
  v = nullptr;
}

// Sets the uniform defaults first, so type 1 with no sorted list stands when no bootstrap option
// is on or no weights came in. Otherwise stackWeights decides the type.
void classifySubjectWeights() {
  TK_subjWeightType = 1;
  TK_subjWeightSorted = nullptr;
  TK_subjWeightDensitySize = 0;
  g_subjectsSorted = 0;
  if (!(TK_opt & OPT_BOOT_ANY)) return;
  // Without weights from R every subject weighs the same.
  if (TK_subjWeight == nullptr) return;
  for (unsigned int s = 1; s <= TK_subjSize; ++s) {
    if (TK_subjWeight[s] < 0.0) {
      printR("\nMELDRA:  *** ERROR *** ");
      printR("\nMELDRA:  Parameter verification failed.");
      printR("\nMELDRA:  Subject-weight elements must be greater than or equal to zero:  %12.4f \n",
             TK_subjWeight[s]);
      printR("\nMELDRA:  Please Contact Technical Support.");
      exit2R();
    }
  }
  stackWeights(TK_subjWeight, TK_subjSize, &TK_subjWeightType, &TK_subjWeightSorted,
               &TK_subjWeightDensitySize);
  if (TK_subjWeightSorted != nullptr) g_subjectsSorted = TK_subjSize;
}

// Lists the trees to work on in increasing order. Outside RF_GROW the flags in TK_getTree, if
// given, choose them: 0, 1, 1, 0 gives the list 2, 3 and a count of 2. The vector still has ntree
// entries, and those past the count are not set here, so readers must stop at TK_getTreeCount.
void selectTrees(unsigned int mode, unsigned int ntree) {
  TK_getTreeIndex = uivector(1, ntree);
  if (mode != RF_GROW && TK_getTree != nullptr) {
    TK_getTreeCount = 0;
    for (unsigned int t = 1; t <= ntree; ++t)
      if (TK_getTree[t] != 0) TK_getTreeIndex[++TK_getTreeCount] = t;
    return;
  }
  for (unsigned int t = 1; t <= ntree; ++t) TK_getTreeIndex[t] = t;
  TK_getTreeCount = ntree;
}

// When the draws are given, the counts in each tree's row must add up to TK_bootstrapSize. For a
// size of 4 the row 2, 0, 1, 1 passes, and 1, 1, 1, 0 is reported with 3 found. The loop goes on
// after a mismatch, so each bad tree gets its own message.
bool verifyBootstrapMatrix(unsigned int ntree) {
  if (!(TK_opt & OPT_BOOT_GIVEN)) return true;
  bool result = true;
  for (unsigned int t = 1; t <= ntree; ++t) {
    // A missing matrix draws nobody: every tree is reported as short.
    int sum = 0;
    if (TK_bootstrapIn != nullptr)
      for (unsigned int s = 1; s <= TK_subjSize; ++s) sum += TK_bootstrapIn[t][s];
    if (static_cast<unsigned int>(sum) != TK_bootstrapSize) {
      printR("\nMELDRA:  *** ERROR *** ");
      printR("\nMELDRA:  Parameter verification failed.");
      printR("\nMELDRA:  Bootstrap size implied by samp matrix inconsistent:  %12d found vs. %12d specified \n",
             sum, static_cast<int>(TK_bootstrapSize));
      result = false;
    }
  }
  return result;
}

}  // namespace

bool stackPreDefinedCommonArrays(unsigned int mode) {
  const unsigned int ntree = TK_ntree;
  // Saved before anything is made, because the releaser takes its bounds from g_ntree, also when
  // an abort interrupts this function.
  g_ntree = ntree;
  // Sized by the number of trees, these are the first to fail for a forest
  // too large for memory: what was made is taken down before the failure
  // goes on, so that it does not stay behind in the session.
  TK_nodeMembership = nullptr;
  TK_tTermMembership = TK_tTermList = nullptr;
  TK_leafLinkedObjHead = TK_leafLinkedObjTail = nullptr;
  TK_nodeCount = TK_oobSize = TK_ibgSize = TK_serialTreeIndex = TK_getTreeIndex = nullptr;
  TK_bootMembershipFlag = TK_oobMembershipFlag = nullptr;
  TK_bootMembershipCount = TK_ibgMembershipIndex = TK_oobMembershipIndex = nullptr;
  TK_root = nullptr;
  TK_identityMembershipIndex = nullptr;
  TK_subjWeightSorted = nullptr;
  g_subjectsSorted = 0;
  // The guard may be armed only now: the releaser frees whatever pointer is not null, so one left
  // from an earlier call would be freed again or with the wrong bounds. A vector added to this
  // function needs a null above and a release in the unstack function.
  const ReleaseOnAbort onAbort([mode] { unstackPreDefinedCommonArrays(mode); });

  TK_nodeMembership = nullSlots<NodeDerived*>(ntree, 12);
  TK_tTermMembership = nullSlots<TerminalDerived*>(ntree, 13);
  TK_tTermList = nullSlots<TerminalDerived*>(ntree, 13);
  TK_leafLinkedObjHead = nullSlots<LeafLinkedObj>(ntree, 31);
  TK_leafLinkedObjTail = nullSlots<LeafLinkedObj>(ntree, 31);
  TK_nodeCount = zeroCounters(ntree);

  TK_bootMembershipFlag = nullSlots<char>(ntree, 3);
  TK_bootMembershipCount = nullSlots<unsigned int>(ntree, 1);
  TK_oobMembershipFlag = nullSlots<char>(ntree, 3);
  TK_ibgMembershipIndex = nullSlots<unsigned int>(ntree, 1);
  TK_oobMembershipIndex = nullSlots<unsigned int>(ntree, 1);
  TK_oobSize = zeroCounters(ntree);
  TK_ibgSize = zeroCounters(ntree);
  TK_serialTreeIndex = zeroCounters(ntree);
  TK_root = nullSlots<NodeDerived>(ntree, 4);

  classifySubjectWeights();
  selectTrees(mode, ntree);

  // One list covers both index ranges, so it takes the larger size: 100 observations and a
  // bootstrap size of 150 give 150 entries.
  TK_identityMembershipIndexSize = std::max(TK_observationSize, TK_bootstrapSize);
  TK_identityMembershipIndex = uivector(1, TK_identityMembershipIndexSize);
  for (unsigned int i = 1; i <= TK_identityMembershipIndexSize; ++i)
    TK_identityMembershipIndex[i] = i;

  return verifyBootstrapMatrix(ntree);
}

// Tests each pointer for null before freeing, so it works after a partial stacking and does
// nothing on a second call. TK_identityMembershipIndexSize must still hold the value from the
// stacking.
void unstackPreDefinedCommonArrays(unsigned int) {
  const unsigned int ntree = g_ntree;
  if (TK_identityMembershipIndex != nullptr) {
    free_uivector(TK_identityMembershipIndex, 1, TK_identityMembershipIndexSize);
    TK_identityMembershipIndex = nullptr;
  }
  releaseCounters(TK_getTreeIndex, ntree);
  if (TK_subjWeightSorted != nullptr && g_subjectsSorted > 0) {
    free_uivector(TK_subjWeightSorted, 1, g_subjectsSorted);
  }
  TK_subjWeightSorted = nullptr;
  g_subjectsSorted = 0;

  releaseSlots(TK_root, ntree, 4);
  releaseCounters(TK_serialTreeIndex, ntree);
  releaseCounters(TK_ibgSize, ntree);
  releaseCounters(TK_oobSize, ntree);
  releaseSlots(TK_oobMembershipIndex, ntree, 1);
  releaseSlots(TK_ibgMembershipIndex, ntree, 1);
  releaseSlots(TK_oobMembershipFlag, ntree, 3);
  releaseSlots(TK_bootMembershipCount, ntree, 1);
  releaseSlots(TK_bootMembershipFlag, ntree, 3);

  releaseCounters(TK_nodeCount, ntree);
  releaseSlots(TK_leafLinkedObjTail, ntree, 31);
  releaseSlots(TK_leafLinkedObjHead, ntree, 31);
  releaseSlots(TK_tTermList, ntree, 13);
  releaseSlots(TK_tTermMembership, ntree, 13);
  releaseSlots(TK_nodeMembership, ntree, 12);
}

// Makes the test counterparts of the node and terminal slots, with an identity list as long as the
// number of test observations.
void stackPreDefinedPredictArrays(unsigned int) {
  g_fntree = TK_ntree;
  TK_fnodeMembership = nullSlots<NodeDerived*>(g_fntree, 12);
  TK_ftTermMembership = nullSlots<TerminalDerived*>(g_fntree, 13);
  TK_fidentityMembershipIndexSize = TK_fobservationSize;
  TK_fidentityMembershipIndex = uivector(1, TK_fobservationSize);
  for (unsigned int i = 1; i <= TK_fobservationSize; ++i) TK_fidentityMembershipIndex[i] = i;
}

void unstackPreDefinedPredictArrays(unsigned int) {
  // The frees use the recorded size and tree count, not the current TK_fobservationSize and
  // TK_ntree.
  if (TK_fidentityMembershipIndex != nullptr) {
    free_uivector(TK_fidentityMembershipIndex, 1, TK_fidentityMembershipIndexSize);
    TK_fidentityMembershipIndex = nullptr;
  }
  releaseSlots(TK_ftTermMembership, g_fntree, 13);
  releaseSlots(TK_fnodeMembership, g_fntree, 12);
}

// Each argument is the address of a pointer to fill, and a null address means that this vector is
// not wanted. No entry is given a value by this function itself.
void stackMembershipVectors(unsigned int n, char** bootFlag, char** oobFlag,
                            unsigned int** bootCount, unsigned int** ibgIndex,
                            unsigned int** oobIndex) {
  if (bootFlag != nullptr) *bootFlag = cvector(1, n);
  if (oobFlag != nullptr) *oobFlag = cvector(1, n);
  if (bootCount != nullptr) *bootCount = uivector(1, n);
  if (ibgIndex != nullptr) *ibgIndex = uivector(1, n);
  if (oobIndex != nullptr) *oobIndex = uivector(1, n);
}

// Takes the same n as the stacking call, since n is the upper bound of each free. Null addresses
// and null pointers are skipped, and freed pointers are reset, so a repeated call does nothing.
void unstackMembershipVectors(unsigned int n, char** bootFlag, char** oobFlag,
                              unsigned int** bootCount, unsigned int** ibgIndex,
                              unsigned int** oobIndex) {
  if (bootFlag != nullptr && *bootFlag != nullptr) {
    free_cvector(*bootFlag, 1, n);
    *bootFlag = nullptr;
  }
  if (oobFlag != nullptr && *oobFlag != nullptr) {
    free_cvector(*oobFlag, 1, n);
    *oobFlag = nullptr;
  }
  if (bootCount != nullptr && *bootCount != nullptr) {
    free_uivector(*bootCount, 1, n);
    *bootCount = nullptr;
  }
  if (ibgIndex != nullptr && *ibgIndex != nullptr) {
    free_uivector(*ibgIndex, 1, n);
    *ibgIndex = nullptr;
  }
  if (oobIndex != nullptr && *oobIndex != nullptr) {
    free_uivector(*oobIndex, 1, n);
    *oobIndex = nullptr;
  }
}
