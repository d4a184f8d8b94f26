// Internal to the runtime: how parallelFor routes a worker's console text.
#pragma once

#include <string>

// Installs a per-thread queue for printR (nullptr removes it) and returns
// the one it replaces.
std::string* setThreadConsoleQueue(std::string* queue);
// Writes text to the host console immediately; host thread only.
void consoleWriteNow(const char* text);
