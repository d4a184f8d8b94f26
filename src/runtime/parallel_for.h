// The library's one way onto OpenMP threads.  Every parallel region goes
// through parallelFor: it takes an explicit thread count, hands each thread
// one contiguous block of positions (OpenMP's static schedule without a
// chunk size), queues the threads' console text and writes it on the host
// thread afterwards, and carries the first exception a worker throws out of
// the region to rethrow it on the calling thread.
#pragma once

#include <cstddef>
#include <type_traits>

// Threads OpenMP offers (1 without OpenMP).
int openmpMaxThreads();

// Negative asks for the OpenMP maximum; a positive count is capped at it;
// zero stays zero for the caller to refuse.
int applyThreadRule(int requested);

// Positions first .. first + count - 1 (1-based) of n, taken by thread
// `thread` of `threads`: the first n % threads threads take one extra.
struct BlockRange {
  std::size_t first;
  std::size_t count;
};
BlockRange staticBlock(std::size_t n, int threads, int thread);

using ParallelBody = void (*)(void* context, std::size_t position, int thread);
void parallelForRaw(int threads, std::size_t n, ParallelBody body, void* context);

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
