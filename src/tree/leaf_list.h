// The per-tree list of leaves.  The head of each tree's list is an empty
// element; the real leaves follow it through next, left to right.
#pragma once

struct NodeDerived;
struct TerminalDerived;
struct RecordPool;

struct LeafLinkedObj {
  LeafLinkedObj* next;
  LeafLinkedObj* prev;
  NodeDerived* leafNode;
  TerminalDerived* leafTerminal;  // owned by the element
  unsigned int leafID;            // the leaf's nodeID
  // A grown tree's leaves -- elements, terminals and their case lists --
  // are carved from one pool that the list's head owns and that goes with
  // the list; every element of the list points to it.  Null otherwise.
  RecordPool* pool;
  char pooled;                    // 1 when the element itself is carved from pool
};

// An empty element: all links null, leafID 0.
LeafLinkedObj* makeLeafLinkedObj();
// A new empty element linked after tail; the caller stores it as the new tail.
// It is carved from the list's pool when the list has one.
LeafLinkedObj* makeAndSpliceLeafLinkedObj(LeafLinkedObj* tail);
// Gives the list whose head this is a pool of its own (once), for the
// leaves of a growing tree; returns it.
RecordPool* stackLeafListPool(LeafLinkedObj* head);
// A new leaf of the list under head, linked after tail (the caller stores
// it as the new tail), with its terminal: both are carved from the list's
// pool, which goes with the list, unless a terminal maker of its own is
// bound to the slot, whose terminal is used as it makes it.
LeafLinkedObj* spliceLeafWithTerminal(LeafLinkedObj* head, LeafLinkedObj* tail);
// Releases the element's terminal (through freeTerminal, when set), then the element.
void freeLeafLinkedObj(LeafLinkedObj* element);
// Releases head and everything after it, last element first.
void freeLeafLinkedObjList(LeafLinkedObj* head);
// Releases tail and everything before it, first element first.
void freeLeafLinkedObjListRev(LeafLinkedObj* tail);
