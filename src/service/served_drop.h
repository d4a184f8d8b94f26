// The served forest's trees as compact pre-order arrays, made once after
// the trees are restored and walked row by row for every batch.  A row
// lands in the same leaf, with the same prediction, as when the restored
// tree's nodes partition their case lists (getTestMembershipLOT, plain
// scores): only the memory touched per batch differs, and the leaves keep
// no test membership, which the service never reads.
#pragma once

#include <vector>

struct NodeDerived;
struct ServedTree;

// Compiles the restored tree `tree` under `root`; the tree must outlive
// it.  Centered and restricted lasso fits (bits 0x200 and 0x400 of
// VK_optLocal) get their node centers and supports here, once, from the
// nodes' in-bag cases; missing inputs abort with the drop's messages.
ServedTree* makeServedTree(unsigned int tree, NodeDerived* root, unsigned int featureCount,
                           unsigned int baseCount);
void freeServedTree(ServedTree* tree);

// A batch of m rows of the test design, row-major: feature j (1..p) of row
// i (1..m) at values[(i - 1) * p + j - 1], 0 for features without a test
// column; slow[i] is 1 when one of the row's values is not finite.
// Centered and restricted scores read the rows' basis source values,
// source s of row i at basis[s][first + i - 1].
struct ServedRows {
  const double* values;
  const char* slow;  // 1..m
  unsigned int m;
  unsigned int p;
  double* const* basis;  // or none
  unsigned int first;
  bool anySlow;  // some slow[i] is 1
  // The first S features of each row are its S basis source values.
  bool sourcesInValues;
};

// One thread's room for the walks of a batch, sized by the walks as they
// need it and kept from tree to tree.
struct ServedWalkRoom {
  struct Range {
    unsigned int node;
    unsigned int begin;
    unsigned int end;
  };
  // The batch's rows in some order, each with its values in the row block
  // laidValues of laidRows rows of laidWidth values: any order serves a
  // tree's root, so one tree's order is the next one's start.
  std::vector<unsigned int> rows;
  std::vector<const double*> values;
  const double* laidValues = nullptr;
  unsigned int laidRows = 0;
  unsigned int laidWidth = 0;
  std::vector<double> scores;
  std::vector<unsigned int> startRow;
  std::vector<unsigned int> startNode;
  std::vector<Range> pending;
  std::vector<double> leafWork;  // restricted leaves, eight rows at a time
  // The thread's sums of the batch's rows over the trees it walked (1..m),
  // made and cleared by the thread itself, so that their lines stay in its
  // core's cache; entry 0 is 1 once the thread took part in the batch.
  std::vector<double> batchSums;
};

// sum[i] += the tree's prediction for row i, i = 1..m.
void addServedTreePredictions(const ServedTree* tree, const ServedRows& rows, double* sum,
                              ServedWalkRoom& room);
