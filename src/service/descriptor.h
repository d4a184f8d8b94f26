// The client record of the real-time service: one per TCP connection, in a
// doubly linked list that starts at the head record VK_headDO.  The head's
// exchange state doubles as the service's shutdown flag.  The list links
// and every record's exchange state are guarded by VK_lockDO.
#pragma once

#include <cstdint>

#include "runtime/indexed_arrays.h"
#include "service/socket_layer.h"

// Largest message body; the receive buffer holds it and a closing zero.
constexpr unsigned int kMaxMessageSize = 65535;
// Size of a connection's read-ahead buffer.
constexpr unsigned int kInboxSize = 16384;

struct DescriptorObj {
  SocketHandle socketID;  // kClosedSocket once closed, and on the head
  DescriptorObj* next;
  DescriptorObj* prev;
  char* buffer;  // 0 .. kMaxMessageSize
  std::uint16_t messageSize;
  std::uint32_t batchSize;
  std::uint16_t receivedCount;  // also the last sequence number given
  std::uint16_t rejectedCount;
  int* rejectedIndex;  // 1 .. batchSize
  std::uint16_t acceptedCount;
  unsigned int* acceptedIndex;  // 1 .. batchSize
  std::uint16_t sentCount;
  std::uint32_t xSize;
  std::uint32_t fieldCount;
  std::uint32_t augmSize;
  double* prediction;       // 1 .. batchSize
  double** xValues;         // [covariate 1..xSize][observation 1..batchSize]
  double** augmValues;      // [column 1..augmSize][observation], or none
  double* responseValues;   // 1 .. batchSize, or none
  // The closed batch as the prediction hook laid it out, released with the
  // batch by releaseLaid; none when it was not laid out ahead.
  void* laid;
  void (*releaseLaid)(void* laid);
  unsigned char state;      // exchange state
  unsigned char ioState;    // 17, 18, 19
  unsigned char* reply;     // 8-byte result record being sent
  // Bytes of the header (17) or body (18) already received: TCP may cut a
  // message anywhere, and the piece that arrived is kept until the rest
  // comes.
  std::uint16_t partialCount;
  unsigned char header[2];
  // Bytes read from the socket ahead of the message steps: one receive
  // takes in many pipelined messages instead of two receives a message.
  unsigned char* inbox;  // 0 .. kInboxSize - 1
  std::uint32_t inboxStart;
  std::uint32_t inboxEnd;
  // Connections are numbered as they are made, so in list order: the
  // prediction loop takes the waiting batches in rounds by this number.
  std::uint64_t connectionNumber;
};

// Run state of the service's client list.
extern DescriptorObj* VK_headDO;
extern LockType VK_lockDO;

DescriptorObj* makeDescriptorObj(unsigned int xSize, unsigned int fieldCount, SocketHandle socket,
                                 unsigned char ioState);
// Sizes the record for a batch of batchSize observations.  The size is the
// client's to choose, so storage that cannot be had refuses the batch
// (false, the record unchanged) instead of ending the service.
bool setDescriptorObj(DescriptorObj* record, unsigned int batchSize, char withResponse);
void resetDescriptorObj(DescriptorObj* record, unsigned char ioState);
void freeDescriptorObj(DescriptorObj* record);

// The release pass over the records of closed connections (called under
// VK_lockDO); returns the number released and leaves in `remaining` the
// records still listed after the head.  `last` follows the tail.
unsigned int unlinkUnheldDescriptors(DescriptorObj* head, DescriptorObj** last, char final,
                                     unsigned int* remaining);

// Releases every record after the head, whatever its state; only once no
// thread uses the list any more.
void freeAllDescriptors(DescriptorObj* head);

// VK_lockDO taken for the life of a scope.
struct DescriptorLock {
  DescriptorLock();
  ~DescriptorLock();
  DescriptorLock(const DescriptorLock&) = delete;
  DescriptorLock& operator=(const DescriptorLock&) = delete;
};
void initDescriptorLock();
void deinitDescriptorLock();

// Exchange-state access under VK_lockDO.
unsigned char readDescriptorState(const DescriptorObj* record);
void writeDescriptorState(DescriptorObj* record, unsigned char state);
