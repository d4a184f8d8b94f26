// Small records of one tree's growth -- nodes with their flag vectors, the
// nodes' design views, mean-node coefficients, CART split records -- carved
// from a few large blocks while the tree's work space is lent, and released
// with the blocks after the tree.  A carved record says so (its own pooled
// mark, or the carved pointer kept beside it), and its release then leaves
// the memory to the pool.
#pragma once

#include <cstddef>

struct RecordPool {
  static constexpr unsigned int kMaxBlocks = 40;
  unsigned int blockCount;
  std::size_t used;                // bytes taken from the last block
  char* block[kMaxBlocks];
  std::size_t blockSize[kMaxBlocks];
};

void initRecordPool(RecordPool* pool, std::size_t hint);
void deinitRecordPool(RecordPool* pool);

// `bytes` of uninitialised memory, aligned for any record.
void* carveRecord(RecordPool* pool, std::size_t bytes);
// 1-based vectors 1..n (n >= 1) with two spare slots ahead of entry 1.
char* carveCharVector(RecordPool* pool, std::size_t n);
double* carveDoubleVector(RecordPool* pool, std::size_t n);

// The pool lent on this thread, or null; lending returns the previous one.
RecordPool* lentRecordPool();
RecordPool* lendRecordPool(RecordPool* pool);

// Lends a pool of its own on this thread while it lives, and releases the
// pool's blocks when it ends: whatever was carved from it must be released
// (or forgotten) by then.
class LentRecordPool {
 public:
  explicit LentRecordPool(std::size_t hint) : previous_(nullptr) {
    initRecordPool(&pool_, hint);
    previous_ = lendRecordPool(&pool_);
  }
  ~LentRecordPool() {
    lendRecordPool(previous_);
    deinitRecordPool(&pool_);
  }
  LentRecordPool(const LentRecordPool&) = delete;
  LentRecordPool& operator=(const LentRecordPool&) = delete;

 private:
  RecordPool pool_;
  RecordPool* previous_;
};
