// A fatal error ends a call by an exception, which passes over the take-
// down at the end of a driver.  ReleaseOnAbort runs a release when its
// scope is left by an exception, and only then: a driver that records what
// it holds and releases it through one routine, on the normal path and
// here alike, leaves nothing behind when a check refuses the call halfway.
#pragma once

#include <exception>
#include <utility>

template <class Release>
class ReleaseOnAbort {
 public:
  explicit ReleaseOnAbort(Release release)
      : release_(std::move(release)), pending_(std::uncaught_exceptions()) {}
  ~ReleaseOnAbort() {
    if (std::uncaught_exceptions() <= pending_) return;
    // A second failure while releasing must not end the process; what it
    // could not release stays allocated.
    try {
      release_();
    } catch (...) {
    }
  }
  ReleaseOnAbort(const ReleaseOnAbort&) = delete;
  ReleaseOnAbort& operator=(const ReleaseOnAbort&) = delete;

 private:
  Release release_;
  int pending_;
};
