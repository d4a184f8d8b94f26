// Per-tree handles on the shared data matrices: entry t designates the
// same column views as every other entry; nothing is copied and nothing
// is written through them.
#pragma once

extern double*** TK_response;      // [t] -> TK_responseIn, or null without responses
extern double*** TK_observation;   // [t] -> TK_observationIn
extern double*** TK_fresponse;     // [t] -> TK_fresponseIn, or null (mode 2)
extern double*** TK_fobservation;  // [t] -> TK_fobservationIn (mode 2)

bool stackTrainingDataArraysWithPass(unsigned int mode);
void unstackTrainingDataArraysWithPass(unsigned int mode);
bool stackTestDataArraysWithPass(unsigned int mode);
void unstackTestDataArraysWithPass(unsigned int mode);
