/*
 * Hands out small records by moving an offset through a growing series of blocks, then frees the
 * blocks together; a single record cannot be given back. The lent pointer is kept per thread, so
 * node and split makers find the current pool without being passed it.
 */
#include "tree/record_pool.h"

#include "runtime/host.h"
#include "runtime/indexed_arrays.h"

namespace {

constexpr std::size_t kAlign = 16;
constexpr std::size_t kMinBlock = 16384;

thread_local RecordPool* lentPool = nullptr;

// Rounds up to a multiple of 16: 20 bytes give 35 / 16 * 16 = 32.
std::size_t roundUp(std::size_t bytes) { return (bytes + kAlign - 1) / kAlign * kAlign; }

}  // namespace

void initRecordPool(RecordPool* pool, std::size_t hint) {
  pool->blockCount = 0;
  pool->used = 0;
  for (unsigned int b = 0; b < RecordPool::kMaxBlocks; ++b) {
    pool->block[b] = nullptr;
    pool->blockSize[b] = 0;
  }
  // No block exists yet; the first carve reads its size from here.
  pool->blockSize[0] = roundUp(hint > kMinBlock ? hint : kMinBlock);
}

void deinitRecordPool(RecordPool* pool) {
  for (unsigned int b = 0; b < pool->blockCount; ++b) {
    free_gblock(pool->block[b]);
    pool->block[b] = nullptr;
  }
  pool->blockCount = 0;
  pool->used = 0;
}

void* carveRecord(RecordPool* pool, std::size_t bytes) {
  const std::size_t need = roundUp(bytes == 0 ? 1 : bytes);
  const unsigned int last = pool->blockCount;
  if (last == 0 || pool->used + need > pool->blockSize[last - 1]) {
    if (last == RecordPool::kMaxBlocks) {
      printR("\nVOSKAR:  *** ERROR *** ");
      printR("\nVOSKAR: The records of a tree exhaust their pool.");
      exit2R();
    }
    // Blocks double, for example 16384, 32768, 65536, unless a single record needs more. The
    // unused end of the previous block is abandoned, as used counts within the last block only.
    std::size_t size = last == 0 ? pool->blockSize[0] : 2 * pool->blockSize[last - 1];
    if (size < need) size = need;
    // gblock's blocks are aligned for any type, so are the carved records.
    pool->block[last] = static_cast<char*>(gblock(size));
    pool->blockSize[last] = size;
    pool->blockCount = last + 1;
    pool->used = 0;
  }
  void* record = pool->block[pool->blockCount - 1] + pool->used;
  pool->used += need;
  return record;
}

// For n = 5 this carves 7 bytes, and entries 1..5 lie at offsets 2..6.
char* carveCharVector(RecordPool* pool, std::size_t n) {
  return static_cast<char*>(carveRecord(pool, n + 2)) + 1;
}

// The two spare doubles put entry 1 at byte 16, so it keeps the record's alignment.
double* carveDoubleVector(RecordPool* pool, std::size_t n) {
  return static_cast<double*>(carveRecord(pool, (n + 2) * sizeof(double))) + 1;
}

RecordPool* lentRecordPool() { return lentPool; }

RecordPool* lendRecordPool(RecordPool* pool) {
  RecordPool* previous = lentPool;
  lentPool = pool;
  return previous;
}
