// The forest the real-time service serves: restored once before serving,
// asked to predict each batch with all its trees, released at the end.
#pragma once

#include "service/prediction_loop.h"

struct ServedTree;
struct ServedWalkRoom;

class StandingTeam;

// What restoreServedForest has laid out so far, released by
// releaseServedForest whether the restore finished or was stopped by an
// abort.  Trees cut short by an abort inside a loop over the trees are
// left where they are: no release could follow them.
struct ServedParts {
  bool dataLayer;
  bool streams;
  bool locks;
  bool augmentation;
  bool forestReader;
  bool samples;     // samples and sampleSizes
  bool yHat;        // VK_yHatAbsolute
  bool yHatTest;    // VK_yHatAbsoluteTest
  bool treeLoop;    // the trees have been restored, all of them
  bool servedTrees;  // trees
  bool inTreeLoop;
};

struct ServedForest {
  bool restored;
  unsigned int mode;
  ServedParts held;
  ServedTree** trees;  // 1..TK_ntree: the selected trees, compiled for the batches
  // The lasso fits read the basis dictionary (centered or restricted
  // prediction), whose sources are the covariates: each batch's covariates
  // are its basis source values.
  bool basisFromCovariates;
  // The custom design columns are the dictionary's terms beyond the
  // covariates, computed for every batch from its covariates.
  bool derivedAugmentation;
  unsigned int fieldCount;      // values an observation carries
  unsigned int** samples;       // 1..TK_ntree: centered prediction keeps each root's sample
  unsigned int* sampleSizes;
  // The threads that predict each batch, kept for the life of the service
  // (none: each batch opens a parallelFor team).
  StandingTeam* team;
  // One room per thread of the team for the walks, kept as long (none: each
  // batch makes its own).
  ServedWalkRoom* rooms;
  int roomCount;
  // The design's features are the covariates and then the custom columns
  // (given or derived), so that the server's thread can lay a batch's rows
  // out from its record alone; layWidth of them.
  bool layable;
  unsigned int layWidth;
};


// Lays out the data, streams, locks, augmentation and forest arrays and
// restores every tree in parallel (acquireTreeRT).  False when the forest
// cannot be served or the data layer refused the call; nothing is left
// allocated then, nor when a fatal error stops the restore (beyond a tree
// it cut short).
bool restoreServedForest(unsigned int mode, int seed, ServedForest* forest);

// Restores tree `tree` and keeps it for the life of the service.
void acquireTreeRT(unsigned int mode, unsigned int tree);

// The BatchPredictor of the served forest: the batch goes into the
// new-case slots of the run state, every tree drops it (predictTreeRT, on
// `threads` threads), and each prediction is the plain average of the
// trees' predictions.
void predictServedForest(void* forest, const BatchView& batch, int threads, double* prediction);

// The BatchLayer of the served forest: the rows of a closed batch laid out
// for the walks (row-major, custom columns derived from the covariates),
// on the server's thread; none when the forest's design is not layable or
// the batch is too large to lay out in one piece.  Released by
// releaseServedBatch.
void* layServedBatch(void* forest, const BatchView& batch);
void releaseServedBatch(void* laid);

// Releases what restoreServedForest made, in reverse order.
void releaseServedForest(ServedForest* forest);
