// What every entry point does first and last, and the guard that turns a
// fatal error inside the library into one R error raised from a frame that
// holds no C++ objects.
#pragma once

#include <Rinternals.h>

#include <ctime>

// Made once as the library loads: what the interrupt check catches.
void prepareInterruptCheck();

// R's thread as the host thread: its console, its console push and its
// interrupt check (Ctrl-C), with no interrupt seen yet.
void installHostHooks();

// Clock, trace level, console on R's thread, protection counters.
std::clock_t startCall(SEXP traceFlag);
// The balance check, the processor time and the hand-over of the list.
SEXP endCall(bool result, std::clock_t start);

using CallBody = SEXP (*)(SEXP* args);
// Runs body(args); false when it aborted (its messages are printed and
// whatever output list it had made is released) or was interrupted by the
// user (it has then released everything itself).
bool runGuarded(CallBody body, SEXP* args, SEXP* result) noexcept;
// The message of the R error an entry point raises when runGuarded fails:
// "interrupted" for an interrupt, the error's own message when a time limit
// (or another error during the interrupt check) stopped the call.
const char* abortMessage();
