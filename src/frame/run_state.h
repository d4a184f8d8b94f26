// The run state the entry points set from R's arguments.  It is
// process-wide: a call sets what its arguments name and everything else
// keeps the value an earlier call left (zero or none after loading).
// Views (a trailing underscore, or a table of column views) point into R's
// memory and are valid only during the call.  Subsystems keep the rest of
// their run state in their own headers.
#pragma once

#include <cstdint>

// Option words.
extern std::uint32_t TK_opt;
extern std::uint32_t TK_optHigh;
extern std::uint32_t VK_optLocal;

// Sizes and incoming data.
extern unsigned int TK_ntree;
extern unsigned int TK_observationSize;
extern unsigned int TK_subjSize;
extern double* TK_subjWeight;
extern unsigned int TK_bootstrapSize;
extern int** TK_bootstrapIn;  // [tree][subject]

extern unsigned int VK_splitRule;
extern unsigned int TK_nsplit;
extern unsigned int TK_mtry;
extern unsigned int TK_nodeSize;

extern unsigned int VK_hcut;
extern unsigned int VK_lotSize;
extern unsigned int VK_lotLag;
extern unsigned int VK_lotStrikeout;

extern unsigned int TK_rTargetCount;
extern unsigned int* TK_rTarget;

extern unsigned int TK_ySize;
extern char* TK_rType;  // copied, 1..TK_ySize
extern unsigned int* TK_rLevelsMax;
extern unsigned int* TK_rLevelsCnt;
extern unsigned int* TK_subjIn;
extern unsigned int TK_eventTypeSize;
extern unsigned int* TK_eventType;
extern void* TK_rLevelsSEXP;  // R object, held unchanged
extern double** TK_responseIn;  // [column][case]

extern unsigned int TK_timeInterestSize;
extern double* TK_timeInterest;

extern unsigned int TK_xSize;
extern char* TK_xType;  // copied, 1..TK_xSize
extern unsigned int* TK_xLevelsMax;
extern unsigned int* TK_xLevelsCnt;
extern void* TK_xLevelsSEXP;
extern double** TK_observationIn;  // [covariate][case]

// Filled by the factor layer from the level objects above.
extern unsigned int** TK_rLevels;
extern unsigned int** TK_xLevels;
extern char* TK_xtType;
extern char* TK_stType;

extern unsigned int VK_xSizeAugm;
extern double** VK_observationInAugm;  // [column][case]

// Node basis dictionary.
extern unsigned int VK_basisSourceSize;
extern unsigned int VK_basisTermSize;
extern double** VK_basisSource;  // [source][case], views
extern unsigned int* VK_basisTermOffset;   // copied 1..T+1
extern unsigned int* VK_basisParentIndex;  // copied 1..P
extern unsigned int* VK_basisParentPower;  // copied 1..P
extern char* VK_basisCenterMask;           // copied 1..S

// Lasso tuning.
extern unsigned int VK_lambdaGridSize;
extern double* VK_lambdaGrid;
extern double VK_lambdaMinRatio;
extern double VK_convergThreshold;
extern double VK_lambdaEpsilon;
extern unsigned int VK_maxIter;
extern unsigned char VK_efficiency;
extern double* VK_weight;
extern unsigned int VK_nfolds;

extern unsigned int TK_perfBlock;
extern int TK_numThreads;

// Weight vectors cleared by every mode's defaults.
extern double* TK_xWeight;
extern double* TK_yWeight;
extern double* TK_xWeightStat;

// Prediction and restoring.
extern unsigned int TK_fobservationSize;
extern unsigned int TK_frSize;
extern double** TK_fresponseIn;
extern double** TK_fobservationIn;
extern double** VK_fobservationInAugm;
extern double** VK_fbasisSource;
extern unsigned int TK_totalNodeCount;
extern unsigned int* TK_tLeafCount;
extern int* TK_seed_;
extern unsigned int* VK_treeID_;
extern unsigned int* VK_nodeID_;
extern unsigned int* VK_nodeSZ_;
extern unsigned int* VK_brnodeID_;
extern double* VK_yBar_;
extern double* VK_yStar_;
extern double* VK_betaZ_;
extern double** VK_betaP_in;  // [node record][coefficient]
extern unsigned int VK_betaPWidth;
extern unsigned int* VK_rmbrTNodeCT_;
extern unsigned int* VK_ombrTNodeCT_;
extern unsigned int* VK_rmbrTNodeID_;
extern unsigned int* VK_ombrTNodeID_;
extern unsigned int* TK_getTree;
extern int VK_tcpPort;
extern int VK_tcpTimeOut;
// Address the real-time service listens on; empty means loopback.
extern char VK_tcpHost[64];


// Set by the drivers.
extern unsigned char VK_threadV;

// Lengths of entryPred's arguments, by argument number (1..45), so that
// the forest reader can check the saved arrays before following them.
extern std::uint64_t VK_predArgLength[46];
