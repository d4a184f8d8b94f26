/*
 * Hands out case lists by advancing a fill mark through the newest block, opening another block
 * when a list does not fit. Blocks never move, so earlier lists stay valid until
 * deinitCaseListPool frees them all together.
 */
#include "tree/case_list_pool.h"

#include "runtime/host.h"
#include "runtime/indexed_arrays.h"

namespace {

constexpr unsigned int kMinBlock = 1024;

}  // namespace

void initCaseListPool(CaseListPool* pool, unsigned int hint) {
  pool->blockCount = 0;
  pool->used = 0;
  for (unsigned int b = 0; b < CaseListPool::kMaxBlocks; ++b) {
    pool->block[b] = nullptr;
    pool->blockSize[b] = 0;
  }
  // Nothing is allocated yet; the first carve takes its block size from here.
  pool->blockSize[0] = hint > kMinBlock ? hint : kMinBlock;
}

void deinitCaseListPool(CaseListPool* pool) {
  for (unsigned int b = 0; b < pool->blockCount; ++b) {
    free_uivector(pool->block[b], 1, pool->blockSize[b]);
    pool->block[b] = nullptr;
  }
  pool->blockCount = 0;
  pool->used = 0;
}

unsigned int* carveCaseList(CaseListPool* pool, unsigned int count) {
  // The list's spare slots are the two entries ahead of it.
  const unsigned long long need = static_cast<unsigned long long>(count) + 2;
  const unsigned int last = pool->blockCount;
  if (last == 0 || pool->used + need > pool->blockSize[last - 1]) {
    if (last == CaseListPool::kMaxBlocks) {
      printR("\nVOSKAR:  *** ERROR *** ");
      printR("\nVOSKAR: The case lists of a tree exhaust their pool.");
      exit2R();
    }
    // The old block's tail stays unused. After a block of 1024, a need of 3002 exceeds the doubled
    // 2048 and sets the size itself.
    unsigned long long size = last == 0 ? pool->blockSize[0] : 2ull * pool->blockSize[last - 1];
    if (size < need) size = need;
    if (size > 4294967295ull) size = 4294967295ull;
    if (size < need) nrerror("\n  Allocation Failure in gblock().");
    pool->blockSize[last] = static_cast<unsigned int>(size);
    pool->block[last] = uivector(1, pool->blockSize[last]);
    pool->blockCount = last + 1;
    pool->used = 0;
  }
  // With used 0 and count 5, block entries 1 and 2 are the spares, list[1] is entry 3, and used
  // becomes 7.
  unsigned int* list = pool->block[pool->blockCount - 1] + pool->used + 2;
  pool->used += static_cast<unsigned int>(need);
  return list;
}
