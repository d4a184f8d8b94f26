// What the calling thread of a long loop does between its own positions:
// it writes a progress line now and then, with an estimate of the time
// left, and polls the host for the user's interrupt.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

// "Growing trees.. Progress: 42%. Estimated remaining time: 3 seconds.\n"
std::string progressLine(const char* label, std::size_t done, std::size_t total,
                         double elapsedSeconds);
// "1 second", "5 seconds", "1 minute, 5 seconds", "2 hours, 0 minutes, 7 seconds".
std::string durationText(double seconds);

struct LoopWatch {
  using Clock = std::chrono::steady_clock;
  const char* label = nullptr;  // none: no progress lines
  std::size_t total = 0;
  Clock::time_point start;
  Clock::time_point lastReport;
  Clock::time_point lastPoll;
  std::size_t reportedDone = 0;
};

LoopWatch startLoopWatch(const char* label, std::size_t total);
// Reports and polls as due, `done` positions of the loop being finished;
// true when the user asked to stop.
bool watchLoop(LoopWatch& watch, std::size_t done);
