/*
 * Process-wide storage that keeps its values between calls until resetCounters sets them afresh.
 */
#include "grow/forest_counters.h"

unsigned int TK_serialTreeID = 0;
unsigned int TK_ensembleUpdateCount = 0;
unsigned int TK_serialBlockID = 0;
unsigned int TK_perfBlockCount = 0;

unsigned int TK_incomingStackCount = 0;
SNPAuxiliaryInfo** TK_incomingAuxiliaryInfoList = nullptr;
