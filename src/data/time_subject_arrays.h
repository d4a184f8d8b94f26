// Survival-typed responses (time, status, start time).  The forest has no
// survival estimator; what remains are the checks, warnings and option
// changes of the two preparation steps.  Both do nothing unless a time and
// a status response are present.
#pragma once

// The distinct times of interest, ascending (1..TK_sortedTimeInterestSize),
// or the times as given with TK_opt bit 0x10000.
extern double* TK_sortedTimeInterest;

// False when the subject identifiers name a number of subjects other than
// TK_subjSize.  Sets TK_subjSize when it was 0.
bool stackAndInitializeTimeAndSubjectArrays(unsigned int mode);
void unstackTimeAndSubjectArrays(unsigned int mode);

// Event types of the forest and of the test cases.  Aborts the call on
// inconsistent event requests.  The standalone lasso (mode 8) gets no
// event work.
void stackCompetingArrays(unsigned int mode);
void unstackCompetingArrays(unsigned int mode);

// Event types in force after stackCompetingArrays: 1..TK_eventTypeCount.
extern unsigned int TK_eventTypeCount;
