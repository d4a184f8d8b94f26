// The augmented design: the base covariates followed by interaction
// features built from them.  The level hcut sets how far it goes:
//   0 or 1: base covariates only        3: + all pairwise products
//   2:      + squares                   4: + all three-way products
//                                       5 or more: + all four-way products
// Products within a block are in lexicographic order of their covariate
// indices: (1,2), (1,3), ..., (1,K), (2,3), ...  Custom augmentation
// appends the caller's own columns as block 2 instead, with hcut 2.
//
// The design is held once per run in the shared common object; every node
// has a small object of its own with a byte mask telling which features its
// lasso fit may use.  An hcut of 0 in the common object makes a pure CART
// forest.
#pragma once

struct NodeDerived;

constexpr unsigned int AUGM_BLOCKS = 5;  // base, squares, pairs, triples, quadruples

struct AugmentationObjCommon {
  unsigned int hcut;              // level (2 for custom augmentation)
  unsigned int baseCount;         // K, also the nodes' permissibleCount
  unsigned int observationCount;  // n
  // Feature counts of blocks 1..5 at [1..5] ([0] unused); block 2 holds the
  // custom columns in custom augmentation; absent blocks 0.
  unsigned int blockSizes[AUGM_BLOCKS + 1];
  char* baseMask;        // 1..K: caller's flag set and variance over all cases > 1e-9
  char* featureMask;     // 1..p: all base covariates of the feature usable (custom: 1)
  unsigned int featureCount;  // p
  // Base covariate numbers of each feature: blockIndex[b][position][f] for
  // block b (2..5), position 1..max(1, b - 1), feature f of the block.
  // Block 1 and the custom block have none (null).
  unsigned int** blockIndex[AUGM_BLOCKS + 1];
  // Column pointers of each block, 1..blockSizes[b].  Block 1 points at the
  // caller's covariate columns, the custom block at the caller's custom
  // columns; product columns (1..n) are allocated only for included
  // features and null otherwise.
  double** blockColumns[AUGM_BLOCKS + 1];
  double** columns;   // 1..p: the design, block after block
  double* response;   // the training response (not owned)
  char custom;        // 1 for custom augmentation

  // Test design, in the same order, over testCount cases.
  unsigned int testCount;
  double** testBlockColumns[AUGM_BLOCKS + 1];
  double** testColumns;
  double* testResponse;  // not owned; null when not given

  // Dense ranks of the base covariates over the training cases, made for
  // grow runs by stackBaseRanks (null otherwise), so that the CART search
  // orders a node's cases by integers: baseRanks[k][i] is 1 + the number of
  // distinct values of covariate k below case i's value (0 for a missing
  // value), baseRankCount[k] the number of distinct values.  k = 1..K.
  unsigned int** baseRanks;
  unsigned int* baseRankCount;
};

// A node's view of the design.
struct AugmentationObj {
  char* nodeMask;  // 1..p, or null (prediction)
  AugmentationObjCommon* common;
  char pooled;     // 1 when carved with its mask from the tree's record pool
};

// The run's shared object, read by every tree.
extern AugmentationObjCommon* VK_augmObjCommon;

// Number of features a design of K covariates has at level hcut (standard
// augmentation).
unsigned int augmentationFeatureCount(unsigned int hcut, unsigned int K);

// Standard augmentation; the custom arguments are not used.  Columns are
// views [covariate][case], cases 1..n; baseFlags 1..K.
AugmentationObjCommon* getAugmentationObjCommon(unsigned int hcut, unsigned int n, unsigned int K,
                                                double** covariateColumns, unsigned int customCount,
                                                double** customColumns, char* baseFlags,
                                                double* response);
// Custom augmentation: blocks 1 and 2, hcut 2.
AugmentationObjCommon* getAugmentationObjCommonCustom(unsigned int hcut, unsigned int n,
                                                      unsigned int K, double** covariateColumns,
                                                      unsigned int customCount,
                                                      double** customColumns, char* baseFlags,
                                                      double* response);
void freeAugmentationObjCommon(AugmentationObjCommon* common);
void freeAugmentationObjCommonCustom(AugmentationObjCommon* common);

// Adds the test design over m cases (products for included features only).
void getAugmentationObjCommonTest(AugmentationObjCommon* common, unsigned int m,
                                  double** testCovariateColumns, double** testCustomColumns,
                                  double* testResponse);
void getAugmentationObjCommonCustomTest(AugmentationObjCommon* common, unsigned int m,
                                        double** testCovariateColumns,
                                        double** testCustomColumns, double* testResponse);
void freeAugmentationObjCommonTestOnly(AugmentationObjCommon* common);
void freeAugmentationObjCommonCustomTestOnly(AugmentationObjCommon* common);

// Per-node objects.  The standard and custom builders first refresh the
// node's permissible flags from the in-bag variances (a flag already 0
// stays 0), then build the mask from them.
AugmentationObj* getAugmentationObj(AugmentationObjCommon* common, unsigned int treeID,
                                    NodeDerived* node);
AugmentationObj* getAugmentationObjCustom(AugmentationObjCommon* common, unsigned int treeID,
                                          NodeDerived* node);
// Without a mask, for prediction.
AugmentationObj* getAugmentationObjSimple(AugmentationObjCommon* common);
// Same signature as the per-node builders, for the generic slot.
AugmentationObj* getAugmentationObjSimpleForNode(AugmentationObjCommon* common,
                                                 unsigned int treeID, NodeDerived* node);
void freeAugmentationObj(AugmentationObj* object);

// Function-pointer slots, bound per mode by bindAugmentationBuilders.
using AugmentationCommonBuilder = AugmentationObjCommon* (*)(unsigned int hcut, unsigned int n,
                                                             unsigned int K,
                                                             double** covariateColumns,
                                                             unsigned int customCount,
                                                             double** customColumns,
                                                             char* baseFlags, double* response);
using AugmentationCommonRelease = void (*)(AugmentationObjCommon* common);
using AugmentationTestBuilder = void (*)(AugmentationObjCommon* common, unsigned int m,
                                         double** testCovariateColumns,
                                         double** testCustomColumns, double* testResponse);
using AugmentationNodeBuilder = AugmentationObj* (*)(AugmentationObjCommon* common,
                                                     unsigned int treeID, NodeDerived* node);

extern AugmentationCommonBuilder getAugmentationObjCommonGeneric;
extern AugmentationCommonRelease freeAugmentationObjCommonGeneric;
extern AugmentationTestBuilder getAugmentationObjCommonGenericTest;
extern AugmentationCommonRelease freeAugmentationObjCommonGenericTestOnly;
extern AugmentationNodeBuilder getAugmentationObjGeneric;

// Binds the five slots for a run mode (1 GROW, 2 PRED, 4 REST, 16 the
// real-time service, which restores like PRED).  GROW uses the standard
// builders unless custom columns are given (VK_xSizeAugm nonzero and
// VK_observationInAugm set) and VK_splitRule is neither 3 nor 4; the
// restoring modes use the custom ones whenever custom columns are given.
// Choosing custom augmentation sets VK_hcut to 2.
void bindAugmentationBuilders(unsigned int mode);
