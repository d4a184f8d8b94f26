#pragma once

// A call that aborts inside its loop over the trees leaves the trees it
// cut short where they are (no release could follow them); inside this
// scope the leak checker does not count those blocks.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
struct AbortLeakScope {
  AbortLeakScope() { __lsan_disable(); }
  ~AbortLeakScope() { __lsan_enable(); }
  AbortLeakScope(const AbortLeakScope&) = delete;
  AbortLeakScope& operator=(const AbortLeakScope&) = delete;
};
#else
struct AbortLeakScope {};
#endif
