// The output list's R objects, through R's API.
#include <R.h>
#include <Rinternals.h>

#include "frame/host_objects.h"
#include "runtime/host.h"
#include "runtime/large_pages.h"

namespace {

// R reports an allocation it cannot make with a long jump, which must not
// cross the call's C++ frames: their destructors, and the call's release
// of what it had stacked, would be skipped.  Every use of R's allocator
// during a call therefore runs in a top-level context of its own, where a
// failure stops (R prints its message) and goes on as the library's fatal
// error.
//
// A user's interrupt that R takes while it collects garbage to make room
// ends the context too.  It is then gone, so the allocation is made once
// more: when that one succeeds the interrupt was the cause, and the call
// stops as interrupted at its next look instead of reporting a failure.
template <class Body>
void allocateInR(const Body& body) {
  auto run = [](void* data) { (*static_cast<const Body*>(data))(); };
  void* data = const_cast<void*>(static_cast<const void*>(&body));
  if (R_ToplevelExec(run, data) != FALSE) return;
  if (R_ToplevelExec(run, data) != FALSE) {
    noteUserInterrupt();
    return;
  }
  printR("\nMELDRA:  *** ERROR *** ");
  printR("\nMELDRA:  R could not allocate the output list.");
  exit2R();
}

// Objects kept alive across a call sit in the slots of one preserved
// vector rather than on R's precious list: clearing a slot takes back the
// reference it held, whereas an object once on the precious list keeps a
// reference from its old cell until the next collection.  With that stale
// reference R would count the returned list as shared and copy it, and
// every large element taken from it, the first time the caller changed
// anything.
constexpr R_xlen_t kKeptSlots = 8;
SEXP g_kept = nullptr;

SEXP keptObjects() {
  if (g_kept == nullptr) {
    g_kept = Rf_allocVector(VECSXP, kKeptSlots);
    R_PreserveObject(g_kept);
  }
  return g_kept;
}

// Inside allocateInR only: a body must not start a context of its own,
// whose failure would throw through R's frames.
void preserve(SEXP object) {
  SEXP kept = keptObjects();
  for (R_xlen_t i = 0; i < kKeptSlots; ++i) {
    if (VECTOR_ELT(kept, i) == R_NilValue) {
      SET_VECTOR_ELT(kept, i, object);
      return;
    }
  }
  R_PreserveObject(object);
}

}  // namespace

void hostPreserve(HostObject object) {
  allocateInR([object] { preserve(static_cast<SEXP>(object)); });
}

void hostRelease(HostObject object) {
  SEXP kept = keptObjects();
  for (R_xlen_t i = 0; i < kKeptSlots; ++i) {
    if (VECTOR_ELT(kept, i) == static_cast<SEXP>(object)) {
      SET_VECTOR_ELT(kept, i, R_NilValue);
      return;
    }
  }
  R_ReleaseObject(static_cast<SEXP>(object));
}

// Both objects are kept as they are made, so that an allocation that
// fails between the two leaves nothing unprotected.
HostObject hostAllocList(std::size_t count) {
  SEXP list = nullptr;
  allocateInR([&list, count] {
    list = PROTECT(Rf_allocVector(VECSXP, static_cast<R_xlen_t>(count)));
    preserve(list);
    UNPROTECT(1);
  });
  return list;
}

HostObject hostAllocNames(std::size_t count) {
  SEXP names = nullptr;
  allocateInR([&names, count] {
    names = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(count)));
    preserve(names);
    UNPROTECT(1);
  });
  return names;
}

void hostSetNames(HostObject list, HostObject names) {
  allocateInR([list, names] {
    Rf_setAttrib(static_cast<SEXP>(list), R_NamesSymbol, static_cast<SEXP>(names));
  });
}

void* hostAllocElement(char type, std::uint64_t length, HostObject list, HostObject names,
                       std::size_t slot, const char* name) {
  const SEXPTYPE sexpType = type == 1 ? INTSXP : REALSXP;
  SEXP element = nullptr;
  allocateInR([&element, sexpType, length, list, names, slot, name] {
    element = PROTECT(Rf_allocVector(sexpType, static_cast<R_xlen_t>(length)));
    SET_VECTOR_ELT(static_cast<SEXP>(list), static_cast<R_xlen_t>(slot), element);
    SET_STRING_ELT(static_cast<SEXP>(names), static_cast<R_xlen_t>(slot), Rf_mkChar(name));
    UNPROTECT(1);
  });
  void* values =
      type == 1 ? static_cast<void*>(INTEGER(element)) : static_cast<void*>(REAL(element));
  const std::size_t width = type == 1 ? sizeof(int) : sizeof(double);
  adviseLargePages(values, static_cast<std::size_t>(length) * width);
  return values;
}
