#include "runtime/console_queue.h"
#include "runtime/host.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace {

void writeToStdout(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

ConsoleWriter g_writer = writeToStdout;
std::thread::id g_hostThread = std::this_thread::get_id();

// Text from threads outside any parallelFor team (there are none today, but
// a stray thread must never call R) waits here for the host thread.
std::mutex g_strayMutex;
std::string g_strayText;

thread_local std::string* t_queue = nullptr;

int g_userTraceFlag = 0;

InterruptCheck g_interruptCheck = nullptr;
ConsoleFlush g_consoleFlush = nullptr;
// Set on the host thread, read by worker threads that stop early.
std::atomic<bool> g_callInterrupted(false);
// A few seconds: short runs stay silent, long ones report now and then.
constexpr double kDefaultProgressInterval = 3.0;
double g_progressInterval = kDefaultProgressInterval;

}  // namespace

void setConsoleWriter(ConsoleWriter writer) {
  g_writer = writer ? writer : writeToStdout;
}

void markHostThread() {
  g_hostThread = std::this_thread::get_id();
  // The library's thread-local block is laid out on a thread's first use
  // of it, by the C library, which ends the process when it finds no
  // memory for it; the report of a failed allocation was that first use.
  // Each call therefore uses it before anything is allocated.
  std::string* volatile touched = t_queue;
  (void)touched;
}

bool onHostThread() { return std::this_thread::get_id() == g_hostThread; }

void consoleWriteNow(const char* text) { g_writer(text); }

std::string* setThreadConsoleQueue(std::string* queue) {
  std::string* previous = t_queue;
  t_queue = queue;
  return previous;
}

void flushConsoleQueue() {
  if (!onHostThread()) return;
  std::string pending;
  {
    std::lock_guard<std::mutex> lock(g_strayMutex);
    pending.swap(g_strayText);
  }
  if (!pending.empty()) g_writer(pending.c_str());
}

void printR(const char* format, ...) {
  // On the stack: the messages of a failed allocation must not need memory.
  char buffer[1023];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (t_queue != nullptr) {
    t_queue->append(buffer);
  } else if (onHostThread()) {
    flushConsoleQueue();
    g_writer(buffer);
  } else {
    std::lock_guard<std::mutex> lock(g_strayMutex);
    g_strayText.append(buffer);
  }
}

void exit2R() {
  printR("%s", "\nMELDRA:  The application will now exit.\n");
  throw FatalError();
}

void setUserTraceFlag(int level) { g_userTraceFlag = level; }
int getUserTraceFlag() { return g_userTraceFlag; }

void setInterruptCheck(InterruptCheck check) { g_interruptCheck = check; }
void setConsoleFlush(ConsoleFlush flush) { g_consoleFlush = flush; }

void flushConsole() {
  if (g_consoleFlush != nullptr && onHostThread()) g_consoleFlush();
}

bool pollUserInterrupt() {
  if (g_callInterrupted) return true;
  if (g_interruptCheck == nullptr || !onHostThread()) return false;
  if (g_interruptCheck()) g_callInterrupted = true;
  return g_callInterrupted;
}

bool callInterrupted() { return g_callInterrupted; }
void clearCallInterrupted() { g_callInterrupted = false; }
void noteUserInterrupt() { g_callInterrupted = true; }

void setProgressInterval(double seconds) {
  g_progressInterval = seconds >= 0.0 ? seconds : kDefaultProgressInterval;
}
double progressInterval() { return g_progressInterval; }
