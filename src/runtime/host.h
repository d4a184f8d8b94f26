// The core's only window onto its host (R, or a plain test binary): R's
// missing value, console output and fatal errors.  Nothing outside
// src/frame includes R's headers; everything reaches R through this file.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>

// R marks a missing real as a quiet NaN whose low 32-bit word is 1954.
// Arithmetic on other NaNs never yields that payload by accident, which is
// how R tells NA from NaN, and so do we.
constexpr std::uint64_t kNaRealBits = 0x7FF00000000007A2ULL;
constexpr std::uint32_t kNaRealLowWord = 1954;

inline double naReal() {
  double value;
  std::memcpy(&value, &kNaRealBits, sizeof value);
  return value;
}

inline bool isNA(double value) {
  if (!std::isnan(value)) return false;
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return static_cast<std::uint32_t>(bits & 0xFFFFFFFFULL) == kNaRealLowWord;
}

// Thrown by exit2R.  The entry points catch it, leave every C++ frame, and
// only then raise the R error, so no destructor is skipped by a longjmp.
struct FatalError : std::exception {
  const char* what() const noexcept override { return "talvoro: fatal error"; }
};

// Formats like printf into a 1023-byte buffer (longer text is cut) and
// writes it to the host console.  Safe from any thread: text printed on a
// worker thread is queued and written on the host thread after the
// parallel region, in order per thread.
void printR(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Prints the exit line and throws FatalError.  Never returns.
[[noreturn]] void exit2R();

// Trace level passed by R with every call; nothing depends on it.
void setUserTraceFlag(int level);
int getUserTraceFlag();

// Host console plumbing, set up by the entry frame (or by a test).
using ConsoleWriter = void (*)(const char* text);
void setConsoleWriter(ConsoleWriter writer);
// The calling thread becomes the host thread: its text is written at once.
void markHostThread();
bool onHostThread();
// Writes whatever worker threads queued outside a parallel region.
void flushConsoleQueue();

// Long loops poll the host from the host thread: whether the user asked to
// stop (R: Ctrl-C), and a push of the console so that progress lines show
// while the loop still runs.  The entry frame installs both; without them
// nothing is ever pending and the console needs no push.
using InterruptCheck = bool (*)();
using ConsoleFlush = void (*)();
void setInterruptCheck(InterruptCheck check);
void setConsoleFlush(ConsoleFlush flush);
void flushConsole();
// Asks the host once (host thread only); a seen interrupt is remembered
// until the call ends, so later polls and the entry point agree on it.
bool pollUserInterrupt();
bool callInterrupted();
void clearCallInterrupted();
// An interrupt the host took in a step of its own (R: while allocating).
void noteUserInterrupt();

// Seconds a loop runs before its first progress line, and between lines.
void setProgressInterval(double seconds);
double progressInterval();
