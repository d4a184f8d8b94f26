// Watching a condition for a short while before sleeping on it.  Waking a
// sleeping thread goes through the system, which on a virtual machine can
// take far longer than the short jobs that follow each other here; a
// thread that watches for a moment first takes a close successor without
// any wake-up, and still sleeps once nothing comes.
#pragma once

#include <chrono>
#include <thread>

// Looks at done() until it holds or `watch` has passed; true when it held.
// Each look gives the core away, so that watching holds no other thread
// off a busy host, and the clock is read only every few looks.
template <class Done>
bool watchFor(std::chrono::steady_clock::duration watch, Done done) {
  constexpr int kLooksPerClockCheck = 32;
  const auto until = std::chrono::steady_clock::now() + watch;
  for (int looks = 1;; ++looks) {
    if (done()) return true;
    std::this_thread::yield();
    if (looks % kLooksPerClockCheck == 0 && std::chrono::steady_clock::now() >= until)
      return false;
  }
}
