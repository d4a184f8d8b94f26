// The per-tree list of leaves.  The head of each tree's list is an empty
// element; the real leaves follow it through next, left to right.
#pragma once

struct NodeDerived;
struct TerminalDerived;

struct LeafLinkedObj {
  LeafLinkedObj* next;
  LeafLinkedObj* prev;
  NodeDerived* leafNode;
  TerminalDerived* leafTerminal;  // owned by the element
  unsigned int leafID;            // the leaf's nodeID
};

// An empty element: all links null, leafID 0.
LeafLinkedObj* makeLeafLinkedObj();
// A new empty element linked after tail; the caller stores it as the new tail.
LeafLinkedObj* makeAndSpliceLeafLinkedObj(LeafLinkedObj* tail);
// Releases the element's terminal (through freeTerminal, when set), then the element.
void freeLeafLinkedObj(LeafLinkedObj* element);
// Releases head and everything after it, last element first.
void freeLeafLinkedObjList(LeafLinkedObj* head);
// Releases tail and everything before it, first element first.
void freeLeafLinkedObjListRev(LeafLinkedObj* tail);
