/*
 * Creates, links and releases tree nodes, and picks the risk a node reports. A node is carved from
 * the record pool lent on this thread, if there is one, and otherwise comes from gblock; its
 * pooled mark later decides whether the record itself is freed. Construction leaves fits, case
 * lists and links empty for callers to fill. freeNodeDerived releases what is present, taking the
 * lengths from the stored capacities, observationSize and the attached design, so these must still
 * describe the vectors at that point.
 */
#include "tree/node.h"

#include "runtime/host.h"
#include "runtime/indexed_arrays.h"
#include "split/augmentation.h"
#include "tree/record_pool.h"
#include "tree/split_info.h"

MakeNodeFn makeNode = nullptr;
FreeNodeFn freeNode = nullptr;

// The entries of permissible are not written here, so the caller has to fill them before reading
// any. A count of 0 gives no vector and a flag of 0.
void initNodeBase(NodeBase* node, unsigned int permissibleCount) {
  node->nodeID = 0;
  node->prnodeID = 0;
  node->recordIndex = 0;
  node->parent = nullptr;
  node->left = nullptr;
  node->right = nullptr;
  node->terminal = nullptr;
  node->permissibleCount = permissibleCount;
  if (permissibleCount > 0) {
    node->permissible = cvector(1, permissibleCount);
    node->permissibleFlag = 1;
  } else {
    node->permissible = nullptr;
    node->permissibleFlag = 0;
  }
  node->openFlag = 1;
  node->mean = naReal();
  node->variance = naReal();
  node->depth = 0;
  node->rmbrCapacity = node->rmbrSize = 0;
  node->rmbrIndex = nullptr;
  node->allCapacity = node->allSize = 0;
  node->allIndex = nullptr;
  node->oobCapacity = node->oobSize = 0;
  node->oobIndex = nullptr;
}

// Goes by the flag and the capacities, and resets each one it acts on, so a second call finds
// nothing left to release. Case lists are freed over their capacity, not their size: a list of
// capacity 10 holding 4 cases goes back as 1..10.
void deinitNodeBase(NodeBase* node) {
  // A pooled node has a nonzero count but a flag of 0, which keeps its carved vector out of
  // free_cvector.
  if (node->permissibleCount > 0 && node->permissibleFlag) {
    if (node->permissible == nullptr) {
      printR("\nMELDRA:  *** ERROR *** ");
      printR("\nMELDRA:  parent -> permissible is NULL:  parent %20x of size %10d",
             static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(node)),
             node->permissibleCount);
      printR("\nMELDRA:  Please Contact Technical Support.");
      exit2R();
    }
    free_cvector(node->permissible, 1, node->permissibleCount);
    node->permissible = nullptr;
    node->permissibleFlag = 0;
  }
  if (node->rmbrCapacity > 0) {
    free_uivector(node->rmbrIndex, 1, node->rmbrCapacity);
    node->rmbrIndex = nullptr;
    node->rmbrCapacity = 0;
  }
  if (node->allCapacity > 0) {
    free_uivector(node->allIndex, 1, node->allCapacity);
    node->allIndex = nullptr;
    node->allCapacity = 0;
  }
  if (node->oobCapacity > 0) {
    free_uivector(node->oobIndex, 1, node->oobCapacity);
    node->oobIndex = nullptr;
    node->oobCapacity = 0;
  }
}

NodeBase* makeNodeBase(unsigned int permissibleCount) {
  NodeBase* node = static_cast<NodeBase*>(gblock(sizeof(NodeBase)));
  initNodeBase(node, permissibleCount);
  return node;
}

void freeNodeBase(NodeBase* node) {
  deinitNodeBase(node);
  free_gblock(node);
}

NodeDerived* makeNodeDerived(unsigned int permissibleCount) {
  RecordPool* pool = lentRecordPool();
  NodeDerived* node;
  if (pool != nullptr) {
    node = static_cast<NodeDerived*>(carveRecord(pool, sizeof(NodeDerived)));
    // Passing 0 stops initNodeBase from allocating a vector of its own; the real count is stored
    // just after.
    initNodeBase(node, 0);
    // The flags are the pool's: permissibleFlag stays 0, so that the
    // release does not hand them back.
    node->permissibleCount = permissibleCount;
    if (permissibleCount > 0) node->permissible = carveCharVector(pool, permissibleCount);
  } else {
    node = static_cast<NodeDerived*>(gblock(sizeof(NodeDerived)));
    initNodeBase(node, permissibleCount);
  }
  node->pooled = pool != nullptr ? 1 : 0;
  node->pooledBeta = nullptr;
  node->presortedCovariate = 0;
  node->presortedSize = 0;
  node->presortedCase = nullptr;
  node->augm = nullptr;
  node->observationSize = 0;
  node->emprRisk = naReal();
  node->oobEmprRisk = naReal();
  node->emprRiskCart = naReal();
  node->oobEmprRiskCart = naReal();
  node->beta = nullptr;
  node->yHatTree = nullptr;
  node->yHatLasso = nullptr;
  node->yHatMean = nullptr;
  node->yBar = naReal();
  node->hcut = 0;
  node->fitKind = FIT_UNTYPED;
  node->split = nullptr;
  node->testCapacity = node->testSize = 0;
  node->testIndex = nullptr;
  return node;
}

// The result is not stored in beta here. The caller must do that, because the release functions
// compare beta with pooledBeta to tell a carved vector from an allocated one. A pooled node gets
// an ordinary vector when no pool is lent at the time of the call.
double* makeNodeCoefficients(NodeDerived* node, unsigned int length) {
  RecordPool* pool = node->pooled ? lentRecordPool() : nullptr;
  if (pool == nullptr) return dvector(1, length);
  node->pooledBeta = carveDoubleVector(pool, length);
  return node->pooledBeta;
}

// For an allocated vector, length must be the one it was made with; for a carved one it is not
// used.
void releaseNodeCoefficients(NodeDerived* node, unsigned int length) {
  if (node->beta == nullptr) return;
  if (node->beta == node->pooledBeta) {
    node->pooledBeta = nullptr;
  } else {
    free_dvector(node->beta, 1, length);
  }
  node->beta = nullptr;
}

// The order matters: beta and split are released while augm is still attached, and pooled is read
// before the record is freed. The terminal and yHatTree are left alone, as the node does not own
// them.
void freeNodeDerived(NodeDerived* node) {
  // Dropping a carved beta first means that the design is required below only for an allocated
  // one.
  if (node->beta != nullptr && node->beta == node->pooledBeta) {
    node->beta = nullptr;
    node->pooledBeta = nullptr;
  }
  if (node->beta != nullptr) {
    // beta spans the feature count of the node's own design.  A node
    // without a design cannot have a fitted beta; refuse rather than guess
    // the length.
    if (node->augm == nullptr || node->augm->common == nullptr) {
      printR("\nMELDRA:  *** ERROR *** ");
      printR("\nMELDRA:  Node coefficients present without an augmentation object:  %10u",
             node->nodeID);
      printR("\nMELDRA:  Please Contact Technical Support.");
      exit2R();
    }
    // With 4 features this frees 1..5: the intercept and one coefficient per feature.
    free_dvector(node->beta, 1, node->augm->common->featureCount + 1);
    node->beta = nullptr;
  }
  if (node->split != nullptr) {
    freeSplitInfoDerived(node->split, node->augm != nullptr ? node->augm->common : nullptr);
    node->split = nullptr;
  }
  // The length is observationSize, which starts at 0, so whoever attaches this vector or yHatLasso
  // must have set it to their length.
  if (node->yHatMean != nullptr) {
    free_dvector(node->yHatMean, 1, node->observationSize);
    node->yHatMean = nullptr;
  }
  if (node->yHatLasso != nullptr) {
    free_dvector(node->yHatLasso, 1, node->observationSize);
    node->yHatLasso = nullptr;
  }
  // Released only now, since the length of beta and the argument for the split's release were read
  // through it.
  if (node->augm != nullptr) {
    freeAugmentationObj(node->augm);
    node->augm = nullptr;
  }
  if (node->testCapacity > 0) {
    free_uivector(node->testIndex, 1, node->testCapacity);
    node->testIndex = nullptr;
    node->testCapacity = 0;
  }
  deinitNodeBase(node);
  if (!node->pooled) free_gblock(node);
}

// Each of these three sets one direction only, so joining a daughter to its parent takes setParent
// and one of the other two.
void setParent(NodeDerived* daughter, NodeDerived* parent) { daughter->parent = parent; }
void setLeftDaughter(NodeDerived* daughter, NodeDerived* parent) { parent->left = daughter; }
void setRightDaughter(NodeDerived* daughter, NodeDerived* parent) { parent->right = daughter; }

// An untyped node also falls to the mean pair, which is NA until a mean fit stores its risk.
double nodeRisk(const NodeDerived* node) {
  return node->fitKind == FIT_LASSO ? node->emprRisk : node->emprRiskCart;
}

double nodeOobRisk(const NodeDerived* node) {
  return node->fitKind == FIT_LASSO ? node->oobEmprRisk : node->oobEmprRiskCart;
}
