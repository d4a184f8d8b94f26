// The service's prediction loop: takes closed batches (state 36) one at a
// time in list order, predicts them through a BatchPredictor and marks them
// ready (38).  While no batch waits it watches for a short while, then
// sleeps on a condition that the server signals whenever a batch closes or
// the service ends.
#pragma once

#include "service/descriptor.h"

// The accepted observations of one batch, laid out as the new-case slots of
// the run state expect them.
struct BatchView {
  unsigned int rows;          // m, the accepted observations
  unsigned int xSize;
  unsigned int augmSize;
  double* const* xValues;     // [covariate 1..xSize][row 1..m]
  double* const* augmValues;  // [column 1..augmSize][row 1..m], or none
  const void* laid;           // what the hook's layer made of the batch, or none
};

// The batch as its record holds it.
BatchView batchOf(const DescriptorObj* record);

// Predicts every row of a batch with all trees on `threads` threads and
// writes prediction[1..rows].  Errors abort through exit2R.
using BatchPredictor = void (*)(void* context, const BatchView& batch, int threads,
                                double* prediction);

// Lays a closed batch out for its prediction, on the server's thread while
// the prediction loop is busy with the batches before it; none when the
// batch is better laid out when predicted.  The record keeps the result
// until its batch is released, then hands it to the LaidRelease.
using BatchLayer = void* (*)(void* context, const BatchView& batch);
using LaidRelease = void (*)(void* laid);

struct PredictionHook {
  BatchPredictor predict;
  void* context;
  int threads;  // the team each batch is predicted with
  BatchLayer lay = nullptr;
  LaidRelease release = nullptr;
};

// The hook whose layer the server applies to each batch as it closes
// (none: no batch is laid out ahead).
void setBatchLayer(const PredictionHook* hook);
// Called by the server when a batch closes, before it is marked closed.
void layClosedBatch(DescriptorObj* record);

// Runs until the server has ended and no batch waits.
void predictForestRT(DescriptorObj* head, const PredictionHook& hook);

// Predicts one record's batch (none when no observation was accepted).
void predictBatchRT(DescriptorObj* record, const PredictionHook& hook);

// The signal between the server and the prediction loop.  Reset before a
// service starts; notified when a batch closes or the head turns to 32.
void resetServiceSignal();
void notifyPredictionLoop();
// The server has ended: the loop predicts what still waits, then returns.
void markServerEnded();
bool serverHasEnded();
// The prediction loop failed: the server ends at its next look.
void markPredictionFailed();
bool predictionHasFailed();
// The user interrupted the call (the prediction loop saw it on R's
// thread): the server ends at its next look, as for a failure, and the
// call returns as interrupted.
bool serviceInterrupted();
