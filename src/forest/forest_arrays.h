// The forest as flat arrays: one record per node, trees one after another,
// each tree's records in pre-order (a node, its left subtree, its right
// subtree), and per leaf the training cases it holds.  Growth writes them
// into the output list (through per-tree work vectors filled by saveTree);
// prediction reads them back from the arrays given to entryPred.
#pragma once

#include <cstdint>

// Writer side: per-tree work vectors, 1..TK_ntree, each entry 1..(records
// of the tree).  VK_betaP_ptr[t][j] holds coefficient j (1..p) of every
// record of tree t.
extern unsigned int** VK_treeID_ptr;
extern unsigned int** VK_nodeID_ptr;
extern unsigned int** VK_nodeSZ_ptr;
extern unsigned int** VK_brnodeID_ptr;
extern unsigned int** VK_prnodeID_ptr;
extern double** VK_nodeStat_ptr;
extern double** VK_yBar_ptr;
extern double** VK_yStar_ptr;
extern double** VK_betaZ_ptr;
extern int** VK_bsf_ptr;
extern double*** VK_betaP_ptr;
// Per-tree membership work vectors (TK_optHigh 0x40000): per leaf the
// in-bag and out-of-bag counts, then the in-bag idents (TK_bootstrapSize
// entries) and the out-of-bag idents (the tree's out-of-bag count + 1).
extern unsigned int** VK_rmbrTNodeCT_ptr;
extern unsigned int** VK_ombrTNodeCT_ptr;
extern unsigned int** VK_rmbrTNodeID_ptr;
extern unsigned int** VK_ombrTNodeID_ptr;

// Views onto the output elements; VK_BETA_P_ptr[j] views coefficient j's
// block of N values.
extern double** VK_BETA_P_ptr;
extern int** VK_AMBR_OFFSET_ptr;  // "ambrOffset" [tree][case]

// Number of leaves of the forest (sum of the per-tree leaf counts).
extern std::uint64_t TK_totalTermCount;

// Reader side, 1..TK_ntree: global index of each tree's next record
// (advanced while the tree is restored), the tree's next leaf in the
// per-leaf arrays, and the offsets of its next entries in rmbrIdent and
// ombrIdent.
extern unsigned int* VK_offsetTree;
extern unsigned int* VK_offsetCT;
extern std::uint64_t* VK_offsetID_rmbr;
extern std::uint64_t* VK_offsetID_ombr;
// Global index of each tree's first record; unlike VK_offsetTree it is
// not advanced, so the writers after the tree loop can find the records.
extern unsigned int* VK_firstRecordTree;
// The tree numbers in the order their records appear, 1..TK_restoreTreeCount.
extern unsigned int* TK_restoreTreeID;
extern unsigned int TK_restoreTreeCount;

// Writer (growth).
void stackForestObjectsPtrOnly(unsigned int mode);
void stackTreeObjectsPtrOnly(unsigned int mode, unsigned int tree);
void unstackTreeObjectsPtrOnly(unsigned int tree);
void unstackForestObjectsPtrOnly(unsigned int mode);
void stackForestObjectsOutput(unsigned int mode);
void writeForestObjectsOutput(unsigned int mode);

// Terminal membership arrays.  In growth they are written from the
// per-tree work vectors; in REST they are the arrays given to entryPred,
// with ambrOffset taken from the restored trees.
void stackTNQualitativeObjectsForestPtr(unsigned int mode);
void stackTNQualitativeObjectsTreePtr(unsigned int mode, unsigned int tree);
void unstackTNQualitativeObjectsForestPtr(unsigned int mode);
void stackTNQualitativeObjectsOutput(unsigned int mode);
void writeTNQualitativeObjectsOutput(unsigned int mode);
// New-case leaf offsets after prediction.
void stackTNQualitativeObjectsOutputTest(unsigned int mode);
void writeTNQualitativeObjectsOutputTest();

// Reader (prediction): checks the arrays given to entryPred and builds the
// offsets above.  Aborts with a message when the arrays do not describe a
// well-formed forest.
void stackForestObjectsAuxOnlyVSK();
void unstackForestObjectsAuxOnlyVSK();
