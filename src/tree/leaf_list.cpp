/*
 * Builds and tears down the doubly linked list of a tree's leaves, which starts with an empty
 * head. spliceLeafWithTerminal gives the head a pool on first use, and a new element takes its
 * pool pointer from the tail it is linked to. Elements and default terminals then lie inside the
 * pool's blocks, so releasing a list walks the elements first and drops the pool last.
 */
#include "tree/leaf_list.h"

#include <cstddef>

#include "runtime/indexed_arrays.h"
#include "tree/record_pool.h"
#include "tree/terminal.h"

namespace {

void clearElement(LeafLinkedObj* element) {
  element->next = nullptr;
  element->prev = nullptr;
  element->leafNode = nullptr;
  element->leafTerminal = nullptr;
  element->leafID = 0;
  element->pool = nullptr;
  element->pooled = 0;
}

// A tree's leaves need about this much: element, terminal, outcome base
// and a few list headers each.
constexpr std::size_t kLeafPoolBlock = 65536;

// The pool record comes from gblock, not from its own blocks, so its blocks are freed first and
// the record after them.
void releaseListPool(RecordPool* pool) {
  if (pool == nullptr) return;
  deinitRecordPool(pool);
  free_gblock(pool);
}

}  // namespace

LeafLinkedObj* makeLeafLinkedObj() {
  LeafLinkedObj* element = static_cast<LeafLinkedObj*>(gblock(sizeof(LeafLinkedObj)));
  clearElement(element);
  return element;
}

LeafLinkedObj* makeAndSpliceLeafLinkedObj(LeafLinkedObj* tail) {
  LeafLinkedObj* element;
  if (tail->pool != nullptr) {
    element = static_cast<LeafLinkedObj*>(carveRecord(tail->pool, sizeof(LeafLinkedObj)));
    clearElement(element);
    element->pool = tail->pool;
    element->pooled = 1;
  } else {
    element = makeLeafLinkedObj();
  }
  tail->next = element;
  element->prev = tail;
  return element;
}

RecordPool* stackLeafListPool(LeafLinkedObj* head) {
  if (head->pool == nullptr) {
    head->pool = static_cast<RecordPool*>(gblock(sizeof(RecordPool)));
    initRecordPool(head->pool, kLeafPoolBlock);
  }
  return head->pool;
}

LeafLinkedObj* spliceLeafWithTerminal(LeafLinkedObj* head, LeafLinkedObj* tail) {
  const bool pooled = makeTerminal == makeTerminalDerived;
  // The pool has to be on the head before the splice below, which looks at tail->pool: for the
  // first leaf, tail is the head itself.
  RecordPool* pool = pooled ? stackLeafListPool(head) : nullptr;
  LeafLinkedObj* element = makeAndSpliceLeafLinkedObj(tail);
  element->leafTerminal = pooled ? makeTerminalPooled(pool) : makeTerminal();
  return element;
}

// The neighbours' links are not mended, so the list must not be walked across this element
// afterwards.
void freeLeafLinkedObj(LeafLinkedObj* element) {
  if (element->leafTerminal != nullptr) freeTerminal(element->leafTerminal);
  if (!element->pooled) free_gblock(element);
}

// Lists hold one element per leaf; walking them iteratively keeps deep
// lists off the call stack while releasing in the same order as a
// successors-first recursion.
void freeLeafLinkedObjList(LeafLinkedObj* head) {
  if (head == nullptr) return;
  // Kept in a local because head is freed before the pool, and carved elements must stay readable
  // until the walk is over.
  RecordPool* pool = head->pool;
  LeafLinkedObj* last = head;
  while (last->next != nullptr) last = last->next;
  while (last != head) {
    LeafLinkedObj* previous = last->prev;
    freeLeafLinkedObj(last);
    last = previous;
  }
  freeLeafLinkedObj(head);
  releaseListPool(pool);
}

void freeLeafLinkedObjListRev(LeafLinkedObj* tail) {
  if (tail == nullptr) return;
  RecordPool* pool = tail->pool;
  LeafLinkedObj* first = tail;
  while (first->prev != nullptr) first = first->prev;
  while (first != tail) {
    // Read before the release, because the head, which comes first here, is not carved and its
    // memory goes at once.
    LeafLinkedObj* following = first->next;
    freeLeafLinkedObj(first);
    first = following;
  }
  freeLeafLinkedObj(tail);
  releaseListPool(pool);
}
