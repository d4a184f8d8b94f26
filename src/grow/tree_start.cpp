/*
 * Sets up and takes down what a tree needs around its growth or restoration: membership vectors,
 * leaf list, root node and sample. acquireTree calls stackTreeVectors first, then makeRoot, then
 * drawSample, which reads the root's case list and passes the tree's membership vectors to the
 * bootstrap. Release comes in two parts, so the leaf list and the terminal membership can outlive
 * the case vectors.
 */
#include "grow/tree_start.h"

#include "data/factor_arrays.h"
#include "data/incoming_arrays.h"
#include "data/predefined_arrays.h"
#include "frame/option_bits.h"
#include "frame/run_state.h"
#include "grow/bootstrap.h"
#include "runtime/host.h"
#include "runtime/indexed_arrays.h"
#include "split/augmentation.h"
#include "tree/leaf_list.h"
#include "tree/node.h"
#include "tree/terminal.h"

// Terminal entries start as null, while node entries are left unset; growOne points them at the
// root before growth. Head and tail are the same element while the leaf list is empty, and
// finishLeaf moves the tail.
void stackTreeVectors(unsigned int t, unsigned int n) {
  stackMembershipVectors(n, &TK_bootMembershipFlag[t], &TK_oobMembershipFlag[t],
                         &TK_bootMembershipCount[t], &TK_ibgMembershipIndex[t],
                         &TK_oobMembershipIndex[t]);
  stackFactorInSitu(t);
  TK_nodeMembership[t] = pointerVector<NodeDerived>(1, n, KIND_NODE);
  TK_tTermMembership[t] = pointerVector<TerminalDerived>(1, n, KIND_TERMINAL);
  for (unsigned int i = 1; i <= n; ++i) TK_tTermMembership[t][i] = nullptr;
  LeafLinkedObj* head = makeLeafLinkedObj();
  TK_leafLinkedObjHead[t] = head;
  TK_leafLinkedObjTail[t] = head;
}

// Leaves the leaf list and terminal membership alone, so they can still be read after the tree's
// nodes are gone.
void unstackTreeCaseVectors(unsigned int t, unsigned int n) {
  if (TK_nodeMembership[t] != nullptr) {
    freePointerVector(TK_nodeMembership[t], 1, n, KIND_NODE);
    TK_nodeMembership[t] = nullptr;
  }
  unstackFactorInSitu(t);
  unstackMembershipVectors(n, &TK_bootMembershipFlag[t], &TK_oobMembershipFlag[t],
                           &TK_bootMembershipCount[t], &TK_ibgMembershipIndex[t],
                           &TK_oobMembershipIndex[t]);
}

// Both parts test and clear their pointers, so a repeated call does nothing.
void unstackTreeLeaves(unsigned int t, unsigned int n) {
  if (TK_leafLinkedObjHead[t] != nullptr) {
    freeLeafLinkedObjList(TK_leafLinkedObjHead[t]);
    TK_leafLinkedObjHead[t] = nullptr;
    TK_leafLinkedObjTail[t] = nullptr;
  }
  if (TK_tTermMembership[t] != nullptr) {
    freePointerVector(TK_tTermMembership[t], 1, n, KIND_TERMINAL);
    TK_tTermMembership[t] = nullptr;
  }
}

// Starts with all cases in order, so position k holds case k, and with every base feature
// permitted. The in-bag list is not set here; growOne attaches the sample later.
NodeDerived* makeRoot(unsigned int t, unsigned int n) {
  NodeDerived* root = makeNode(VK_augmObjCommon->baseCount);
  root->observationSize = n;
  TK_root[t] = root;
  root->parent = nullptr;
  root->nodeID = 1;
  for (unsigned int k = 1; k <= root->permissibleCount; ++k) root->permissible[k] = 1;
  root->allCapacity = n;
  root->allSize = n;
  root->allIndex = uivector(1, n);
  for (unsigned int i = 1; i <= n; ++i) root->allIndex[i] = i;
  return root;
}

// Without a bootstrap option the sample is as large as the data. The caller allocates the sample
// with this size and must pass the same size to drawSample.
unsigned int sampleSizeOf(unsigned int n) {
  return (TK_opt & OPT_BOOT_ANY) ? TK_bootstrapSize : n;
}

bool drawSample(unsigned int t, const NodeDerived* root, unsigned int* sample, unsigned int s,
                int* bootCountOut) {
  // The membership vectors span the cases; the bootstrap walks the
  // subjects, which must be those cases.
  if (TK_subjSize != root->allSize) {
    printR("\nVOSKAR:  *** ERROR *** ");
    printR("\nVOSKAR: The bootstrap has %u subjects but the forest has %u cases.", TK_subjSize,
           root->allSize);
    exit2R();
  }
  // Empty braces zero the fields that are not assigned below.
  BootstrapRequest request{};
  request.tree = t;
  request.allIndex = root->allIndex;
  request.allSize = root->allSize;
  request.sampleSize = s;
  request.bootstrapIn = TK_bootstrapIn;
  request.subjSize = TK_subjSize;
  request.subjWeight = TK_subjWeight;
  request.subjWeightType = TK_subjWeightType;
  request.subjWeightSorted = TK_subjWeightSorted;
  request.subjWeightDensitySize = TK_subjWeightDensitySize;
  request.sample = sample;
  request.bootFlag = TK_bootMembershipFlag[t];
  request.oobFlag = TK_oobMembershipFlag[t];
  request.bootCount = TK_bootMembershipCount[t];
  request.ibgIndex = TK_ibgMembershipIndex[t];
  request.oobIndex = TK_oobMembershipIndex[t];
  // These two are passed whole, not as one tree's entry like the vectors above; elsewhere they are
  // indexed by tree, as in TK_oobSize[t].
  request.oobSize = TK_oobSize;
  request.ibgSize = TK_ibgSize;
  // May be null, as acquireTree passes it when no count output exists.
  request.bootCountOut = bootCountOut;
  return bootstrap(request);
}
