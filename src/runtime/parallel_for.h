// The library's one way onto OpenMP threads.  Every parallel region goes
// through parallelFor: it takes an explicit thread count, hands each thread
// one contiguous block of positions (OpenMP's static schedule without a
// chunk size), queues the threads' console text and writes it on the host
// thread afterwards, and carries the first exception a worker throws out of
// the region to rethrow it on the calling thread.
//
// A tracked loop (trackedParallelFor) is one the user may wait on: its
// calling thread, R's thread, writes a progress line now and then and
// polls for the user's interrupt between its own positions, and once its
// block is done, while the others finish theirs.  An interrupt stops every
// thread before its next position.  Tracking never moves a position to
// another thread.
#pragma once

#include <cstddef>
#include <type_traits>

// Threads OpenMP offers (1 without OpenMP).
int openmpMaxThreads();

// Negative asks for the OpenMP maximum; a positive count is capped at it;
// zero stays zero for the caller to refuse.
int applyThreadRule(int requested);

// From the first call on (the library's load, and every parallelFor), a
// fork is noticed: inForkedChild() is then true in the child, where
// parallelFor runs every region on one thread.
void watchForForks();
bool inForkedChild();

// Positions first .. first + count - 1 (1-based) of n, taken by thread
// `thread` of `threads`: the first n % threads threads take one extra.
struct BlockRange {
  std::size_t first;
  std::size_t count;
};
BlockRange staticBlock(std::size_t n, int threads, int thread);

struct LoopTracking {
  const char* label;  // progress lines read "<label>.. Progress: ..."; none: silent
};

using ParallelBody = void (*)(void* context, std::size_t position, int thread);
// True when every position ran; false when a tracked loop was interrupted.
bool parallelForRaw(int threads, std::size_t n, ParallelBody body, void* context,
                    const LoopTracking* tracking = nullptr);

// Runs body(position, thread) for positions 1..n on `threads` threads.
template <class Body>
void parallelFor(int threads, std::size_t n, Body&& body) {
  using BodyType = std::remove_reference_t<Body>;
  parallelForRaw(
      threads, n,
      [](void* context, std::size_t position, int thread) {
        (*static_cast<BodyType*>(context))(position, thread);
      },
      const_cast<void*>(static_cast<const void*>(&body)));
}

// The same loop, tracked; false when the user interrupted it, in which
// case some positions did not run.
template <class Body>
bool trackedParallelFor(int threads, std::size_t n, LoopTracking tracking, Body&& body) {
  using BodyType = std::remove_reference_t<Body>;
  return parallelForRaw(
      threads, n,
      [](void* context, std::size_t position, int thread) {
        (*static_cast<BodyType*>(context))(position, thread);
      },
      const_cast<void*>(static_cast<const void*>(&body)), &tracking);
}
