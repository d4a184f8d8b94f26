#pragma once

// A call that aborts on purpose leaves behind what it had allocated, as
// the library's aborts do by design; inside this scope the leak checker
// does not count those blocks.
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
