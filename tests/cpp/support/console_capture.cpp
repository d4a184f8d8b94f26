/*
 * Gathers console text in one file-wide string through a writer callback; each capture clears that
 * string and unsets the writer, so only one should live at a time.
 */
#include "support/console_capture.h"

#include "runtime/host.h"

namespace {
std::string g_captured;
void captureWriter(const char* text) { g_captured.append(text); }
}  // namespace

ConsoleCapture::ConsoleCapture() {
  g_captured.clear();
  markHostThread();
  setConsoleWriter(captureWriter);
}

ConsoleCapture::~ConsoleCapture() { setConsoleWriter(nullptr); }

const std::string& ConsoleCapture::text() const { return g_captured; }

void ConsoleCapture::clear() { g_captured.clear(); }
