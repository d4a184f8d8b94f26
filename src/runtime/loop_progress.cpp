/*
 * Decides, each time a loop reports its position, whether a progress line or an interrupt poll is
 * due. startLoopWatch fills a LoopWatch that watchLoop then updates, timing the two duties
 * separately. The watch has no locking and its text goes straight to the console, so it belongs to
 * the host thread.
 */
#include "runtime/loop_progress.h"

#include <cmath>
#include <cstdio>

#include "runtime/console_queue.h"
#include "runtime/host.h"

namespace {

// Asking the host is cheap, but not free; ten times a second answers an
// interrupt long before the user notices.
constexpr double kPollSeconds = 0.1;

double secondsBetween(LoopWatch::Clock::time_point from, LoopWatch::Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

std::string unitText(long value, const char* unit) {
  return std::to_string(value) + " " + unit + (value == 1 ? "" : "s");
}

}  // namespace

// Rounds before splitting, so 59.6 becomes 60 and reads 1 minute, 0 seconds; a negative or NaN
// input counts as 0.
std::string durationText(double seconds) {
  const long whole = seconds > 0.0 ? static_cast<long>(std::lround(seconds)) : 0L;
  const long hours = whole / 3600;
  const long minutes = (whole % 3600) / 60;
  const long rest = whole % 60;
  if (hours > 0) {
    return unitText(hours, "hour") + ", " + unitText(minutes, "minute") + ", " +
           unitText(rest, "second");
  }
  if (minutes > 0) return unitText(minutes, "minute") + ", " + unitText(rest, "second");
  return unitText(rest, "second");
}

std::string progressLine(const char* label, std::size_t done, std::size_t total,
                         double elapsedSeconds) {
  const double share = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
  const int percent = static_cast<int>(std::floor(100.0 * share));
  // Assumes a steady pace: 25 of 100 done in 10 seconds leaves 10 * 75 / 25 = 30. done must not
  // exceed total, as the unsigned difference would wrap.
  const double left = done > 0 ? elapsedSeconds * static_cast<double>(total - done) /
                                     static_cast<double>(done)
                               : 0.0;
  char head[64];
  std::snprintf(head, sizeof head, "%d%%", percent);
  return std::string(label) + ".. Progress: " + head +
         ". Estimated remaining time: " + durationText(left) + ".\n";
}

LoopWatch startLoopWatch(const char* label, std::size_t total) {
  LoopWatch watch;
  watch.label = label;
  watch.total = total;
  watch.start = LoopWatch::Clock::now();
  watch.lastReport = watch.start;
  // The first poll is due at once.
  watch.lastPoll = watch.start - std::chrono::seconds(1);
  return watch;
}

bool watchLoop(LoopWatch& watch, std::size_t done) {
  const LoopWatch::Clock::time_point now = LoopWatch::Clock::now();
  // A loop that has not advanced since its last line, or has finished, gets no new one.
  if (watch.label != nullptr && done > watch.reportedDone && done < watch.total) {
    const double interval = progressInterval();
    if (secondsBetween(watch.lastReport, now) >= interval) {
      const std::string line =
          progressLine(watch.label, done, watch.total, secondsBetween(watch.start, now));
      // With a thread queue installed, printR would hold this text back until the parallel region
      // ends.
      consoleWriteNow(line.c_str());
      flushConsole();
      watch.lastReport = now;
      watch.reportedDone = done;
    }
  }
  // Between polls the remembered answer is returned, so an interrupt already seen is still
  // reported.
  if (secondsBetween(watch.lastPoll, now) < kPollSeconds) return callInterrupted();
  watch.lastPoll = now;
  return pollUserInterrupt();
}
