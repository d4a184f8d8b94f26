// Verification of what R passed for a call: the response and covariate
// type letters, the run parameters of a grow call, and the positions of
// the survival responses.  Every problem is reported; the call is refused
// with false rather than aborted.
#pragma once

// Positions (1-based, among the response columns) of the time, status and
// start-time responses; 0 when absent.
extern unsigned int TK_timeIndex;
extern unsigned int TK_statusIndex;
extern unsigned int TK_startTimeIndex;
// Number of distinct times of interest in use (0 without survival data).
extern unsigned int TK_sortedTimeInterestSize;

// Classification of the subject weights: 1 uniform, 2 integer-valued
// with a sum of at most 2^24, 3 general (or integer-valued with a larger
// sum); the subjects by increasing weight (types 2 and 3, 1..S); the sum of
// the integer weights (type 2).
extern unsigned int TK_subjWeightType;
extern unsigned int* TK_subjWeightSorted;
extern unsigned int TK_subjWeightDensitySize;

// Reads the run state (TK_ySize, TK_rType, TK_frSize, TK_xSize, TK_xType,
// TK_mtry, TK_nodeSize, TK_bootstrapSize, TK_opt) and writes the indices
// above; may clear TK_opt bits 0x4 and 0x2000000.
bool stackIncomingArrays(unsigned int mode);
void unstackIncomingArrays(unsigned int mode);

// Classifies weights[1..n] (see TK_subjWeightType).  *sorted is allocated
// (1..n) for types 2 and 3 and left null otherwise.
void stackWeights(const double* weights, unsigned int n, unsigned int* type,
                  unsigned int** sorted, unsigned int* densitySize);
