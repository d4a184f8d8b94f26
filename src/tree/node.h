// Tree nodes.  Every node of every tree, grown or restored, is one
// NodeDerived record: the NodeBase part (identity, links, candidate
// covariates, case lists) followed by the node's fits, risks and
// predictions.  NodeDerived extends NodeBase by plain struct layout only;
// there are no virtual functions, and a NodeDerived* is usable wherever
// the base fields are read.
#pragma once

#include <cstdint>

struct NodeDerived;
struct TerminalDerived;
struct SplitInfoDerived;
struct AugmentationObj;

struct NodeBase {
  unsigned int nodeID;       // leaves of a tree carry 1..leaf count, each once
  unsigned int prnodeID;     // parent's record index, written when saved; 0 for the root
  unsigned int recordIndex;  // own record index, written when saved
  NodeDerived* parent;       // null for the root
  NodeDerived* left;         // daughters: both null for a leaf
  NodeDerived* right;
  TerminalDerived* terminal; // leaves only; owned by the leaf list, not the node

  unsigned int permissibleCount;  // length of permissible (= number of base covariates)
  char* permissible;              // 1..permissibleCount: 1 = covariate still usable
  char permissibleFlag;           // 1 when permissible was allocated
  char openFlag;                  // 1 = open leaf that may still be split

  double mean;      // in-bag response mean (pre-split test); NA at creation
  double variance;  // in-bag response variance, divisor n - 1; NA at creation
  unsigned int depth;

  // In-bag cases with bootstrap repeats.
  unsigned int rmbrCapacity;
  unsigned int rmbrSize;
  unsigned int* rmbrIndex;
  // Every training case in the node, once.
  unsigned int allCapacity;
  unsigned int allSize;
  unsigned int* allIndex;
  // Out-of-bag training cases.
  unsigned int oobCapacity;
  unsigned int oobSize;
  unsigned int* oobIndex;
};

struct NodeDerived : NodeBase {
  AugmentationObj* augm;         // the node's view of the augmented design; owned
  unsigned int observationSize;  // training observations: length of yHatLasso, yHatMean

  // Risks: (emprRisk, oobEmprRisk) of the lasso fit, NA without a usable
  // lasso fit; (emprRiskCart, oobEmprRiskCart) of the mean fit.
  double emprRisk;
  double oobEmprRisk;  // saved as the node statistic
  double emprRiskCart;
  double oobEmprRiskCart;

  double* beta;         // 1..p+1: intercept, then one per augmented feature; owned
  double* yHatTree;     // the tree's prediction vector, shared by all its nodes; not owned
  double* yHatLasso;    // 1..observationSize: lasso fitted value at the node's cases; owned
  double* yHatMean;     // 1..observationSize: yBar at the node's cases; owned
  double yBar;          // in-bag mean response; NA at creation
  unsigned int hcut;    // nonzero when the node carries a lasso fit
  unsigned char fitKind;  // 0 untyped, 1 mean node, 2 lasso node
  SplitInfoDerived* split;  // internal nodes only; owned

  // Test cases routed here during prediction.
  unsigned int testCapacity;
  unsigned int testSize;
  unsigned int* testIndex;

  // 1 when the record and its permissible flags were carved from the
  // tree's record pool (record_pool.h); its release then leaves them there.
  char pooled;
  double* pooledBeta;  // beta as carved from the pool, else null

  // A CART daughter's in-bag entries with a value of its parent's split
  // covariate, in the order of that covariate's ranks, as the parent's
  // search left them; lets the daughter's own search of that covariate skip
  // the sort.  In the tree's case-list pool, not owned; covariate 0: none.
  unsigned int presortedCovariate;
  unsigned int presortedSize;
  unsigned int* presortedCase;
};

// Values of fitKind.
constexpr unsigned char FIT_UNTYPED = 0;
constexpr unsigned char FIT_MEAN = 1;
constexpr unsigned char FIT_LASSO = 2;

// Function-pointer slots, bound by the forest drivers to makeNodeDerived and
// freeNodeDerived before any tree is touched.
using MakeNodeFn = NodeDerived* (*)(unsigned int permissibleCount);
using FreeNodeFn = void (*)(NodeDerived* node);
extern MakeNodeFn makeNode;
extern FreeNodeFn freeNode;

NodeDerived* makeNodeDerived(unsigned int permissibleCount);
void freeNodeDerived(NodeDerived* node);

NodeBase* makeNodeBase(unsigned int permissibleCount);
void freeNodeBase(NodeBase* node);
void initNodeBase(NodeBase* node, unsigned int permissibleCount);
void deinitNodeBase(NodeBase* node);

// Coefficient vector 1..length for the node's beta: carved from the record
// pool for a pooled node, else allocated; and its release, which leaves a
// carved vector to the pool.  Both keep beta's pooled mark right.
double* makeNodeCoefficients(NodeDerived* node, unsigned int length);
void releaseNodeCoefficients(NodeDerived* node, unsigned int length);

// The daughter comes first in all three.
void setParent(NodeDerived* daughter, NodeDerived* parent);
void setLeftDaughter(NodeDerived* daughter, NodeDerived* parent);
void setRightDaughter(NodeDerived* daughter, NodeDerived* parent);

// The risk pair a node predicts with: the lasso pair for a lasso node
// (fitKind 2), the mean pair otherwise.
double nodeRisk(const NodeDerived* node);
double nodeOobRisk(const NodeDerived* node);
