// Work space that one tree lends to every CART search of its nodes and to
// the forks that carry the splits out: the search vectors, the covariate
// draw record, the indicator that marks the side of each in-bag case, the
// pool the daughters' case lists are carved from, and the pool of the
// nodes' small records.  Made when the tree's
// growth starts and released after the tree itself, so that nothing of it
// is allocated per node.  Without a lender (a search on its own, as in the
// unit tests) every search and fork allocates for itself, with the same
// results.
#pragma once

#include "tree/case_list_pool.h"
#include "tree/record_pool.h"

struct SplitVectorWork;
struct DistributionObj;

struct CartTreeWorkspace {
  SplitVectorWork* search;  // for nodes of up to `capacity` in-bag entries
  DistributionObj* draw;    // drawList 1..drawCapacity, grown when a node needs more
  // Side of each training case in the split being searched: one leaf's
  // entries at a time, and the leaves of a tree never share a case, so one
  // vector serves every open leaf until its split is carried out.
  char* indicator;          // 1..indicatorSize, or null until first needed
  unsigned int indicatorSize;
  CaseListPool lists;
  RecordPool records;
};

// The workspace lent on this thread, or null.
CartTreeWorkspace* lentCartTreeWork();

// The lender's indicator over `observationCount` cases (made on first use).
char* cartTreeIndicator(CartTreeWorkspace* work, unsigned int observationCount);

// Lends a workspace, for nodes of up to `capacity` in-bag entries, to the
// searches and forks on this thread while it lives; a search of a larger
// node makes its own search vectors.
class CartTreeWork {
 public:
  explicit CartTreeWork(unsigned int capacity);
  ~CartTreeWork();
  CartTreeWork(const CartTreeWork&) = delete;
  CartTreeWork& operator=(const CartTreeWork&) = delete;

 private:
  CartTreeWorkspace work_;
  CartTreeWorkspace* previous_;
  RecordPool* previousRecords_;
};
