// Per-tree bookkeeping of a forest run: the slot vectors (1..ntree) that
// each tree's work fills for its own tree, the tree selection, the identity
// index of all cases, and the checks of the subject weights and of a
// bootstrap matrix given by R.
#pragma once

struct NodeDerived;
struct TerminalDerived;
struct LeafLinkedObj;

// Slot vectors, 1..TK_ntree.  Entry t is made and filled by the work on
// tree t.
extern NodeDerived*** TK_nodeMembership;         // [t][case] node holding the case
extern TerminalDerived*** TK_tTermMembership;    // [t][case] terminal of the case
extern TerminalDerived*** TK_tTermList;          // [t][leaf] terminals of tree t, or null
extern char** TK_bootMembershipFlag;             // [t][case] 1 in bag
extern char** TK_oobMembershipFlag;              // [t][case] 1 out of bag
extern unsigned int** TK_bootMembershipCount;    // [t][case] times drawn
extern unsigned int** TK_ibgMembershipIndex;     // [t][1..TK_ibgSize[t]] distinct in-bag cases
extern unsigned int** TK_oobMembershipIndex;     // [t][1..TK_oobSize[t]] out-of-bag cases
extern LeafLinkedObj** TK_leafLinkedObjHead;     // [t] head of the leaf list
extern LeafLinkedObj** TK_leafLinkedObjTail;     // [t] tail of the leaf list
extern NodeDerived** TK_root;                    // [t] root node

// Per-tree counters, 1..TK_ntree.
extern unsigned int* TK_nodeCount;
extern unsigned int* TK_ibgSize;
extern unsigned int* TK_oobSize;
extern unsigned int* TK_serialTreeIndex;  // trees in finishing order

// The trees the loop works on: TK_getTreeIndex[1..TK_getTreeCount].
extern unsigned int* TK_getTreeIndex;
extern unsigned int TK_getTreeCount;

// 1..max(n, TK_bootstrapSize), entry i = i.
extern unsigned int* TK_identityMembershipIndex;
extern unsigned int TK_identityMembershipIndexSize;

// Prediction on new cases (mode 2).
extern NodeDerived*** TK_fnodeMembership;
extern TerminalDerived*** TK_ftTermMembership;
extern unsigned int* TK_fidentityMembershipIndex;  // 1..m, entry i = i
extern unsigned int TK_fidentityMembershipIndexSize;

// False when a bootstrap matrix given by R does not sum to
// TK_bootstrapSize for some tree (every tree is reported).  A negative
// subject weight aborts the call.
bool stackPreDefinedCommonArrays(unsigned int mode);
void unstackPreDefinedCommonArrays(unsigned int mode);
void stackPreDefinedPredictArrays(unsigned int mode);
void unstackPreDefinedPredictArrays(unsigned int mode);

// Allocates (1..n) each vector whose address is not null: two flag
// vectors and three unsigned vectors.  The releaser frees each non-null
// vector and sets it back to null.
void stackMembershipVectors(unsigned int n, char** bootFlag, char** oobFlag,
                            unsigned int** bootCount, unsigned int** ibgIndex,
                            unsigned int** oobIndex);
void unstackMembershipVectors(unsigned int n, char** bootFlag, char** oobFlag,
                              unsigned int** bootCount, unsigned int** ibgIndex,
                              unsigned int** oobIndex);
