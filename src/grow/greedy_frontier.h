// State of best-first growth: the frontier of a tree's leaves, each with
// the candidate splits the split search found for it, and the control
// record that counts the leaves and watches the out-of-bag risk of the
// growing tree through a moving window.
#pragma once

struct NodeDerived;
struct SplitInfoDerived;

// One frontier member.  The list starts with an empty head element (no
// node); members follow through `next` in the left-to-right order of the
// tree's leaves.
struct GreedyObj {
  NodeDerived* node;
  NodeDerived* nodeAlias;  // the same node; kept for layout, read by nobody
  NodeDerived* lassoLeft;
  NodeDerived* lassoRight;
  NodeDerived* cartLeft;
  NodeDerived* cartRight;
  GreedyObj* next;
  GreedyObj* prev;
  GreedyObj* head;
  SplitInfoDerived* lassoSplit;
  SplitInfoDerived* cartSplit;
  unsigned char closed;     // 1: no split exists for the leaf
  double gain;              // NA until the split search has run
  unsigned char splitKind;  // 1 lasso, 3 CART, 0 not searched
  char pooled;              // 1 when carved from the tree's record pool (record_pool.h)
};

constexpr unsigned char GREEDY_SPLIT_LASSO = 1;
constexpr unsigned char GREEDY_SPLIT_CART = 3;

// Growth control of one tree.
struct LatOptTreeObj {
  unsigned char active;     // the window records risks (strikeout != 0)
  unsigned int strikes;     // insertions into the full window that raised its mean
  unsigned int lag;         // window length
  double* window;           // 1..lag + 1, ring buffer of risk / lag
  unsigned int count;       // values held, at most lag
  unsigned int oldest;      // position of the oldest value, 0 while empty
  unsigned int newest;      // position of the newest value, 0 while empty
  double movingMean;        // sum of the held values
  unsigned int splitCount;  // leaves of the tree; index of the last risk entry
};

GreedyObj* makeGreedyObj(NodeDerived* node, GreedyObj* head);
// The empty head element of a new list (its head is itself).
GreedyObj* makeGreedyObjHead();
// Releases the member's candidate splits and daughters, then the member.
void freeGreedyObj(GreedyObj* member);
// Releases `member` and every member after it, the last one first.
void freeGreedyObjList(GreedyObj* member);

LatOptTreeObj* makeLatOptTreeObj(unsigned int lag, unsigned int strikeout);
void freeLatOptTreeObj(LatOptTreeObj* record);

// Enters one risk value into the window; `tree` is not used.
void insertRisk(unsigned int tree, LatOptTreeObj* record, double x);
