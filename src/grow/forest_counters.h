// Counters of a forest run that the driver resets before the trees are
// worked: the finishing order of the trees and the performance blocks.
#pragma once

struct SNPAuxiliaryInfo;

extern unsigned int TK_serialTreeID;         // trees finished so far
extern unsigned int TK_ensembleUpdateCount;  // ensemble updates in progress
extern unsigned int TK_serialBlockID;
extern unsigned int TK_perfBlockCount;       // TK_ntree / TK_perfBlock

extern unsigned int TK_incomingStackCount;
extern SNPAuxiliaryInfo** TK_incomingAuxiliaryInfoList;
