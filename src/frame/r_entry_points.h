/*
 * Declares the three routines R reaches through .Call, with C linkage so that their names are not
 * mangled. R matches the arguments by position, so a change of order or number has to be repeated
 * in the R calls, in the definitions and in the argument counts that r_init.cpp registers.
 */
#pragma once

#include <Rinternals.h>

extern "C" {
SEXP entryGrow(SEXP traceFlag, SEXP seedPtr, SEXP optLow, SEXP optHigh, SEXP optLocal,
               SEXP ntree, SEXP observationSize, SEXP subjectList, SEXP splitRule,
               SEXP nsplit, SEXP mtry, SEXP nodeSize, SEXP lotList, SEXP rTargetList,
               SEXP responseInfo, SEXP responseLevels, SEXP responseData, SEXP timeInterest,
               SEXP covariateInfo, SEXP covariateLevels, SEXP covariateData,
               SEXP augmentationList, SEXP basisList, SEXP tuningList, SEXP perfBlock,
               SEXP numThreads);

/* The order is also an index: VK_predArgLength records arguments 26 to 45 under these numbers, so
   treeID is entry 29. */
SEXP entryPred(SEXP traceFlag, SEXP seedPtr, SEXP optLow, SEXP optHigh, SEXP optLocal,
               SEXP ntree, SEXP observationSize, SEXP subjectList, SEXP hcut, SEXP splitRule,
               SEXP rTargetList, SEXP responseInfo, SEXP responseLevels, SEXP responseData,
               SEXP covariateInfo, SEXP covariateLevels, SEXP covariateData,
               SEXP augmentationList, SEXP basisList, SEXP restoreWeights,
               SEXP fobservationSize, SEXP fresponseData, SEXP fcovariateData,
               SEXP faugmentationData, SEXP fbasisSource, SEXP totalNodeCount,
               SEXP tLeafCount, SEXP seedVector, SEXP treeID, SEXP nodeID, SEXP nodeSZ,
               SEXP brnodeID, SEXP yBar, SEXP yStar, SEXP betaZ, SEXP betaP, SEXP betaPWidth,
               SEXP rmbrTNodeCT, SEXP ombrTNodeCT, SEXP rmbrTNodeID, SEXP ombrTNodeID,
               SEXP getTree, SEXP perfBlock, SEXP realTimeList, SEXP numThreads);

/* tuningList may not be NULL here; cdlCall ends the call with an error. */
SEXP entryCDL(SEXP traceFlag, SEXP seedPtr, SEXP optLow, SEXP optHigh, SEXP optLocal,
              SEXP observationSize, SEXP responseInfo, SEXP responseLevels, SEXP responseData,
              SEXP covariateInfo, SEXP covariateLevels, SEXP covariateData, SEXP rTargetList,
              SEXP tuningList, SEXP numThreads);
}
