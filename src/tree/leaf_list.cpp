#include "tree/leaf_list.h"

#include "runtime/indexed_arrays.h"
#include "tree/terminal.h"

LeafLinkedObj* makeLeafLinkedObj() {
  LeafLinkedObj* element = static_cast<LeafLinkedObj*>(gblock(sizeof(LeafLinkedObj)));
  element->next = nullptr;
  element->prev = nullptr;
  element->leafNode = nullptr;
  element->leafTerminal = nullptr;
  element->leafID = 0;
  return element;
}

LeafLinkedObj* makeAndSpliceLeafLinkedObj(LeafLinkedObj* tail) {
  LeafLinkedObj* element = makeLeafLinkedObj();
  tail->next = element;
  element->prev = tail;
  return element;
}

void freeLeafLinkedObj(LeafLinkedObj* element) {
  if (element->leafTerminal != nullptr) freeTerminal(element->leafTerminal);
  free_gblock(element);
}

// Lists hold one element per leaf; walking them iteratively keeps deep
// lists off the call stack while releasing in the same order as a
// successors-first recursion.
void freeLeafLinkedObjList(LeafLinkedObj* head) {
  if (head == nullptr) return;
  LeafLinkedObj* last = head;
  while (last->next != nullptr) last = last->next;
  while (last != head) {
    LeafLinkedObj* previous = last->prev;
    freeLeafLinkedObj(last);
    last = previous;
  }
  freeLeafLinkedObj(head);
}

void freeLeafLinkedObjListRev(LeafLinkedObj* tail) {
  if (tail == nullptr) return;
  LeafLinkedObj* first = tail;
  while (first->prev != nullptr) first = first->prev;
  while (first != tail) {
    LeafLinkedObj* following = first->next;
    freeLeafLinkedObj(first);
    first = following;
  }
  freeLeafLinkedObj(tail);
}
