// The grow, predict and restore elements of the output list that belong
// to no particular subsystem: they are counted, announced and allocated
// here, together with the ensemble accumulators and the per-tree
// prediction slots the ensembles are built from.
#pragma once

// Announces the call's output list (TK_stackCount) and allocates its
// elements in their fixed order.  The forest topology and terminal
// membership elements counted here are allocated later by their writers.
void stackDefinedOutputObjects(unsigned int mode);
// Frees the prediction slots and accumulators; the elements belong to R.
void unstackDefinedOutputObjects(unsigned int mode);

// Per-tree prediction vectors, 1..TK_ntree (entries laid by each tree's
// work); present when TK_opt & 0x3.  The test variant only in mode 2.
extern double** VK_yHatAbsolute;
extern double** VK_yHatAbsoluteTest;

// Ensemble accumulators (zeros), one set per pass: denominators over the
// cases, numerators per non-factor target [target][case] and per factor
// target and level [target][level][case].  They belong to this file:
// unstackDefinedOutputObjects frees them, the ensemble code only fills them.
extern double* TK_oobEnsembleDen;
extern double* TK_fullEnsembleDen;
extern double** VK_cdl_oobEnsembleRGRnum;
extern double** VK_cdl_fullEnsembleRGRnum;
extern double*** TK_oobEnsembleCLSnum;
extern double*** TK_fullEnsembleCLSnum;

// Views onto the output elements.
extern double*** TK_oobEnsembleCLSptr;      // "oobEnsbCLS" [target][level][case]
extern double** VK_cdl_oobEnsembleRGRptr;   // "oobEnsbRGR" [target][case]
extern double*** TK_fullEnsembleCLSptr;     // "allEnsbCLS"
extern double** VK_cdl_fullEnsembleRGRptr;  // "allEnsbRGR"
extern double*** TK_perfCLSptr;             // "perfClas" [tree][target][1 + levels]
extern double** TK_perfRGRptr;              // "perfRegr" [tree][target]
extern unsigned int* TK_tLeafCount_;        // "leafCount" 1..TK_ntree
extern double** VK_emprRSKptr;              // "emprRisk" [tree][1..VK_lotSize]
extern double** VK_oobEmprRSKptr;           // "oobEmprRisk"
extern double** VK_cart_emprRSKptr;         // "emprRiskCart"
extern double** VK_cart_oobEmprRSKptr;      // "oobEmprRiskCart"
extern int** VK_MEMB_ID_ptr;                // "nodeMembership" [tree][case]
extern int** VK_BOOT_CT_ptr;                // "bootstrapCount" [tree][case]
extern double* VK_cpuTime_;                 // "cTimeInternal" 1..1

// TK_opt after the mode defaults, as recorded in "optLoGrow".
extern unsigned int TK_optLoGrow;
// Block table of the dimension tables record; no element reads it yet.
extern unsigned int* TK_holdBLKptr;
