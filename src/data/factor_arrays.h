// Responses and covariates sorted into factors and non-factors, the level
// counts of the factors, the target responses by family, the per-tree
// factor work slots, and the check of the class codes.
#pragma once

struct Factor;

extern unsigned int* TK_rFactorMap;        // 1..TK_ySize: rank among factor responses, or 0
extern unsigned int TK_rFactorCount;
extern unsigned int* TK_rFactorIndex;      // 1..TK_rFactorCount: response positions
extern unsigned int* TK_rFactorSize;       // 1..TK_rFactorCount: levels
extern unsigned int* TK_rNonFactorMap;
extern unsigned int TK_rNonFactorCount;
extern unsigned int* TK_rNonFactorIndex;

extern unsigned int* TK_xFactorMap;        // 1..TK_xSize
extern unsigned int TK_xFactorCount;
extern unsigned int* TK_xFactorIndex;
extern unsigned int* TK_xFactorSize;
extern unsigned int* TK_xNonFactorMap;
extern unsigned int TK_xNonFactorCount;
extern unsigned int* TK_xNonFactorIndex;

// Target responses by family, in target order (positions among responses).
extern unsigned int* TK_rTargetFactor;     // 1..TK_rTargetFactorCount
extern unsigned int TK_rTargetFactorCount;
extern unsigned int* TK_rTargetNonFactor;  // 1..TK_rTargetNonFactorCount
extern unsigned int TK_rTargetNonFactorCount;

extern unsigned int TK_rMaxFactorLevel;
extern unsigned int TK_xMaxFactorLevel;
extern unsigned int TK_maxFactorLevel;

// 1..TK_ntree; entry t: 1..TK_maxFactorLevel of work objects (null where
// no factor has that many levels), made while tree t is worked.
extern Factor*** TK_factorList;

void stackFactorArrays(unsigned int mode);
void initializeFactorArrays(unsigned int mode);
void unstackFactorArrays(unsigned int mode);

void stackFactorInSitu(unsigned int tree);
void unstackFactorInSitu(unsigned int tree);

// Checks the class codes; call only when TK_rFactorCount > 0.
void stackClassificationArrays(unsigned int mode);
void unstackClassificationArrays(unsigned int mode);
