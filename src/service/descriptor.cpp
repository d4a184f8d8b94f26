/*
 * Keeps one record per client connection of the service, from creation through its batches to
 * release. makeDescriptorObj builds an idle record with its buffers but no batch arrays;
 * setDescriptorObj adds the arrays for one batch, and resetDescriptorObj drops them so that the
 * connection can take another. Records leave the list through the release pass or, at the end,
 * through freeAllDescriptors. One lock guards list links and states, and has to be initialised
 * before its first use.
 */
#include "service/descriptor.h"

#include <atomic>
#ifndef _OPENMP
#include <mutex>
#endif

#include "runtime/host.h"
#include "service/exchange_states.h"

DescriptorObj* VK_headDO = nullptr;
// Used only in the OpenMP build; otherwise g_lockDO does the locking.
LockType VK_lockDO;

#ifndef _OPENMP
// Without OpenMP the service runs its two activities on plain threads, and
// the list still needs a real lock.
static std::mutex g_lockDO;
#endif

namespace {

// Expects batchSize as it was when the arrays were made, since the free routines are given the
// same bounds, so callers clear it only afterwards. The laid-out batch goes first, before the
// early return for a record without a batch. Pointers are nulled, so a second call frees nothing
// twice.
void freeBatchStorage(DescriptorObj* record) {
  if (record->laid != nullptr && record->releaseLaid != nullptr) record->releaseLaid(record->laid);
  record->laid = nullptr;
  record->releaseLaid = nullptr;
  const unsigned int b = record->batchSize;
  if (b == 0) return;
  if (record->xValues != nullptr) free_dmatrix(record->xValues, 1, record->xSize, 1, b);
  if (record->augmValues != nullptr) free_dmatrix(record->augmValues, 1, record->augmSize, 1, b);
  if (record->responseValues != nullptr) free_dvector(record->responseValues, 1, b);
  if (record->prediction != nullptr) free_dvector(record->prediction, 1, b);
  if (record->acceptedIndex != nullptr) free_uivector(record->acceptedIndex, 1, b);
  if (record->rejectedIndex != nullptr) free_ivector(record->rejectedIndex, 1, b);
  record->xValues = nullptr;
  record->augmValues = nullptr;
  record->responseValues = nullptr;
  record->prediction = nullptr;
  record->acceptedIndex = nullptr;
  record->rejectedIndex = nullptr;
}

// States whose record nobody but the server touches: no batch, a batch not
// yet taken by the prediction loop, or predictions the closed connection
// will never fetch.  Only a batch being predicted (37) must wait.
bool releasable(unsigned char state) {
  return state != kStatePredicting && state >= kStateShutdown && state <= kStateFetching;
}

}  // namespace

// The block comes from gblock without a constructor running, so every field has to be set here; a
// field added to the struct needs its line too. The record is not linked into the list here.
DescriptorObj* makeDescriptorObj(unsigned int xSize, unsigned int fieldCount, SocketHandle socket,
                                 unsigned char ioState) {
  auto* record = static_cast<DescriptorObj*>(gblock(sizeof(DescriptorObj)));
  record->socketID = socket;
  record->next = nullptr;
  record->prev = nullptr;
  record->buffer = cvector(0, kMaxMessageSize);
  record->buffer[0] = '\0';
  record->inbox = reinterpret_cast<unsigned char*>(cvector(0, kInboxSize - 1));
  record->inboxStart = 0;
  record->inboxEnd = 0;
  static std::atomic<std::uint64_t> lastNumber{0};
  // Numbers start at 1, and the atomic increment gives no two records the same one.
  record->connectionNumber = ++lastNumber;
  record->messageSize = 0;
  record->batchSize = 0;
  record->receivedCount = 0;
  record->rejectedCount = 0;
  record->rejectedIndex = nullptr;
  record->acceptedCount = 0;
  record->acceptedIndex = nullptr;
  record->sentCount = 0;
  record->xSize = xSize;
  record->fieldCount = fieldCount;
  // Unsigned, so fieldCount must be at least xSize: 12 fields with 10 covariates leave 2
  // augmentation columns.
  record->augmSize = fieldCount - xSize;
  record->prediction = nullptr;
  record->xValues = nullptr;
  record->augmValues = nullptr;
  record->responseValues = nullptr;
  record->laid = nullptr;
  record->releaseLaid = nullptr;
  record->state = kStateIdle;
  record->ioState = ioState;
  record->reply = static_cast<unsigned char*>(gblock(8));
  record->partialCount = 0;
  record->header[0] = record->header[1] = 0;
  return record;
}

// Everything is allocated into locals and handed over only once all of it is there. The record's
// old pointers are overwritten, not freed, so an earlier batch must have been reset first.
bool setDescriptorObj(DescriptorObj* record, unsigned int batchSize, char withResponse) {
  const unsigned int b = batchSize;
  double** x = dmatrixOrNull(1, record->xSize, 1, b);
  double** augm = record->augmSize > 0 ? dmatrixOrNull(1, record->augmSize, 1, b) : nullptr;
  double* response = withResponse != 0 ? dvectorOrNull(1, b) : nullptr;
  double* prediction = dvectorOrNull(1, b);
  unsigned int* accepted = uivectorOrNull(1, b);
  int* rejected = ivectorOrNull(1, b);
  const bool stored = x != nullptr && (record->augmSize == 0 || augm != nullptr) &&
                      (withResponse == 0 || response != nullptr) && prediction != nullptr &&
                      accepted != nullptr && rejected != nullptr;
  if (!stored) {
    if (x != nullptr) free_dmatrix(x, 1, record->xSize, 1, b);
    if (augm != nullptr) free_dmatrix(augm, 1, record->augmSize, 1, b);
    if (response != nullptr) free_dvector(response, 1, b);
    if (prediction != nullptr) free_dvector(prediction, 1, b);
    if (accepted != nullptr) free_uivector(accepted, 1, b);
    if (rejected != nullptr) free_ivector(rejected, 1, b);
    return false;
  }
  record->batchSize = b;
  record->xValues = x;
  record->augmValues = augm;
  record->responseValues = response;
  record->prediction = prediction;
  record->acceptedIndex = accepted;
  record->rejectedIndex = rejected;
  for (unsigned int k = 1; k <= b; ++k) {
    record->prediction[k] = naReal();
    record->acceptedIndex[k] = 0;
    record->rejectedIndex[k] = 0;
  }
  return true;
}

// The inbox and its positions are left alone: they may already hold pipelined bytes of the
// client's next message. Socket, links and connection number stay as well.
void resetDescriptorObj(DescriptorObj* record, unsigned char ioState) {
  freeBatchStorage(record);
  record->batchSize = 0;
  record->receivedCount = 0;
  record->rejectedCount = 0;
  record->messageSize = 0;
  record->acceptedCount = 0;
  record->sentCount = 0;
  record->partialCount = 0;
  record->state = kStateIdle;
  record->ioState = ioState;
}

void freeDescriptorObj(DescriptorObj* record) {
  freeBatchStorage(record);
  free_cvector(record->buffer, 0, kMaxMessageSize);
  free_cvector(reinterpret_cast<char*>(record->inbox), 0, kInboxSize - 1);
  free_gblock(record->reply);
  free_gblock(record);
}

// Each record needs a non-null prev, which holds because the walk starts after the head. A nonzero
// `final` treats every connection as closed, yet a batch being predicted still stays listed and is
// counted in `remaining`, so a later pass has to collect it.
unsigned int unlinkUnheldDescriptors(DescriptorObj* head, DescriptorObj** last, char final,
                                     unsigned int* remaining) {
  unsigned int released = 0;
  unsigned int left = 0;
  DescriptorObj* record = head->next;
  while (record != nullptr) {
    // Read before the record may be freed.
    DescriptorObj* following = record->next;
    if (final != 0) record->socketID = kClosedSocket;
    if (record->socketID == kClosedSocket && releasable(record->state)) {
      DescriptorObj* before = record->prev;
      before->next = following;
      if (following != nullptr) following->prev = before;
      // With head, A, B listed and B released, the tail moves back to A; with A released too, it
      // becomes the head.
      if (*last == record) *last = before;
      freeDescriptorObj(record);
      ++released;
    } else {
      ++left;
    }
    record = following;
  }
  *remaining = left;
  return released;
}

// Takes no lock and leaves the head itself allocated. A tail pointer kept elsewhere is not
// updated.
void freeAllDescriptors(DescriptorObj* head) {
  DescriptorObj* record = head->next;
  while (record != nullptr) {
    DescriptorObj* following = record->next;
    freeDescriptorObj(record);
    record = following;
  }
  head->next = nullptr;
}

// Neither lock is recursive: a thread already inside a DescriptorLock scope would block forever on
// a second one, including through readDescriptorState or writeDescriptorState.
DescriptorLock::DescriptorLock() {
#ifdef _OPENMP
  omp_set_lock(&VK_lockDO);
#else
  g_lockDO.lock();
#endif
}

DescriptorLock::~DescriptorLock() {
#ifdef _OPENMP
  omp_unset_lock(&VK_lockDO);
#else
  g_lockDO.unlock();
#endif
}

// Does nothing without OpenMP, where the static mutex needs no set-up.
void initDescriptorLock() {
#ifdef _OPENMP
  omp_init_lock(&VK_lockDO);
#endif
}

void deinitDescriptorLock() {
#ifdef _OPENMP
  omp_destroy_lock(&VK_lockDO);
#endif
}

unsigned char readDescriptorState(const DescriptorObj* record) {
  DescriptorLock lock;
  return record->state;
}

void writeDescriptorState(DescriptorObj* record, unsigned char state) {
  DescriptorLock lock;
  record->state = state;
}
