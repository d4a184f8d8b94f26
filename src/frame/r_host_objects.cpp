// The output list's R objects, through R's API.
#include <R.h>
#include <Rinternals.h>

#include "frame/host_objects.h"

HostObject hostAllocList(std::size_t count) {
  SEXP list = PROTECT(Rf_allocVector(VECSXP, static_cast<R_xlen_t>(count)));
  R_PreserveObject(list);
  UNPROTECT(1);
  return list;
}

HostObject hostAllocNames(std::size_t count) {
  SEXP names = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(count)));
  R_PreserveObject(names);
  UNPROTECT(1);
  return names;
}

void hostSetNames(HostObject list, HostObject names) {
  Rf_setAttrib(static_cast<SEXP>(list), R_NamesSymbol, static_cast<SEXP>(names));
}

// Both objects are preserved as they are made, so that an allocation that
// fails between the two leaves nothing unprotected; these stay for callers
// that keep extra objects alive.
void hostPreserve(HostObject object) { R_PreserveObject(static_cast<SEXP>(object)); }
void hostRelease(HostObject object) { R_ReleaseObject(static_cast<SEXP>(object)); }

void* hostAllocElement(char type, std::uint64_t length, HostObject list, HostObject names,
                       std::size_t slot, const char* name) {
  const SEXPTYPE sexpType = type == 1 ? INTSXP : REALSXP;
  SEXP element = PROTECT(Rf_allocVector(sexpType, static_cast<R_xlen_t>(length)));
  SET_VECTOR_ELT(static_cast<SEXP>(list), static_cast<R_xlen_t>(slot), element);
  SET_STRING_ELT(static_cast<SEXP>(names), static_cast<R_xlen_t>(slot), Rf_mkChar(name));
  UNPROTECT(1);
  return type == 1 ? static_cast<void*>(INTEGER(element)) : static_cast<void*>(REAL(element));
}
