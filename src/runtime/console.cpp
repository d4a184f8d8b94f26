#include "runtime/console_queue.h"
#include "runtime/host.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace

void setConsoleWriter(ConsoleWriter writer) {
  g_writer = writer ? writer : writeToStdout;
}

void markHostThread() { g_hostThread = std::this_thread::get_id(); }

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
  constexpr std::size_t kBufferSize = 1023;
  std::vector<char> buffer(kBufferSize);
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer.data(), kBufferSize, format, args);
  va_end(args);
  if (t_queue != nullptr) {
    t_queue->append(buffer.data());
  } else if (onHostThread()) {
    flushConsoleQueue();
    g_writer(buffer.data());
  } else {
    std::lock_guard<std::mutex> lock(g_strayMutex);
    g_strayText.append(buffer.data());
  }
}

void exit2R() {
  printR("%s", "\nMELDRA:  The application will now exit.\n");
  throw FatalError();
}

void setUserTraceFlag(int level) { g_userTraceFlag = level; }
int getUserTraceFlag() { return g_userTraceFlag; }
