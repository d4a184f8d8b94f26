#include "frame/r_call_frame.h"

#include <R.h>
#include <R_ext/Utils.h>
#include <Rinternals.h>

#include <cstdio>
#include <cstring>
#include <exception>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "frame/output_list.h"
#include "frame/r_basis_list.h"
#include "frame/r_common_lists.h"
#include "runtime/host.h"

namespace {

void writeToRConsole(const char* text) { Rprintf("%s", text); }

void flushRConsole() { R_FlushConsole(); }

// R_CheckUserInterrupt jumps to R's top level when the user has pressed
// Ctrl-C, and raises an error when a time limit (setTimeLimit) has passed.
// Both are caught as conditions, so that R prints nothing of its own, and
// the whole look runs inside R_ToplevelExec, so that whatever escapes ends
// there instead: the stop becomes an answer and no C++ frame is ever
// skipped.  An error's message is kept for the error the call then raises.
SEXP g_stopClasses = nullptr;  // c("interrupt", "error"), kept from R's collector
char g_stopMessage[512];

SEXP checkInterruptHere(void*) {
  R_CheckUserInterrupt();
  return R_NilValue;
}

SEXP onStop(SEXP condition, void* data) {
  *static_cast<bool*>(data) = true;
  if (!Rf_inherits(condition, "interrupt") && TYPEOF(condition) == VECSXP &&
      XLENGTH(condition) > 0 && TYPEOF(VECTOR_ELT(condition, 0)) == STRSXP &&
      XLENGTH(VECTOR_ELT(condition, 0)) > 0) {
    std::snprintf(g_stopMessage, sizeof g_stopMessage, "%s",
                  CHAR(STRING_ELT(VECTOR_ELT(condition, 0), 0)));
  }
  return R_NilValue;
}

void lookForStop(void* data) {
  if (g_stopClasses == nullptr) {
    R_CheckUserInterrupt();
    return;
  }
  R_tryCatch(checkInterruptHere, nullptr, g_stopClasses, onStop, data, nullptr, nullptr);
}

bool rInterruptPending() {
  bool stopped = false;
  if (R_ToplevelExec(lookForStop, &stopped) == FALSE) return true;
  return stopped;
}

// options(talvoro.progress.seconds = s) sets how long a loop runs before
// it reports, and how often; unset (or unreadable) keeps the default.
double progressSecondsOption() {
  SEXP value = Rf_GetOption1(Rf_install("talvoro.progress.seconds"));
  if ((TYPEOF(value) == REALSXP || TYPEOF(value) == INTSXP) && XLENGTH(value) == 1) {
    const double seconds = Rf_asReal(value);
    if (R_FINITE(seconds) && seconds >= 0.0) return seconds;
  }
  return -1.0;
}

void setCpuTime(SEXP list, double seconds) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  for (R_xlen_t i = 0; i < XLENGTH(list); ++i) {
    if (std::strcmp(CHAR(STRING_ELT(names, i)), "cTimeInternal") == 0) {
      REAL(VECTOR_ELT(list, i))[0] = seconds;
      return;
    }
  }
}

}  // namespace

void prepareInterruptCheck() {
  SEXP classes = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(classes, 0, Rf_mkChar("interrupt"));
  SET_STRING_ELT(classes, 1, Rf_mkChar("error"));
  R_PreserveObject(classes);
  UNPROTECT(1);
  g_stopClasses = classes;
}

void installHostHooks() {
  g_stopMessage[0] = '\0';
  markHostThread();
  setConsoleWriter(writeToRConsole);
  setConsoleFlush(flushRConsole);
  setInterruptCheck(rInterruptPending);
  clearCallInterrupted();
}

std::clock_t startCall(SEXP traceFlag) {
  const std::clock_t start = std::clock();
  installHostHooks();
  setProgressInterval(progressSecondsOption());
  setUserTraceFlag(TYPEOF(traceFlag) == INTSXP && XLENGTH(traceFlag) > 0 ? INTEGER(traceFlag)[0] : 0);
  setNativeGlobalEnv(&TK_nativeIndex, &TK_stackCount);
  return start;
}

SEXP endCall(bool result, std::clock_t start) {
  // An interrupted call never made the elements it announced.
  if (!callInterrupted() && TK_stackCount != TK_nativeIndex) {
    printR("\nMELDRA:  *** ERROR *** ");
    printR("\nMELDRA:  Stack imbalance in PROTECT/UNPROTECT:  %10d versus %10d  ",
           static_cast<int>(TK_nativeIndex), static_cast<int>(TK_stackCount));
    printR("\nMELDRA:  Please Contact Technical Support.");
    exit2R();
  }
  SEXP list = static_cast<SEXP>(outputList());
  if (!result || TK_stackCount == 0 || list == nullptr) {
    releaseOutputList();
    return R_NilValue;
  }
  setCpuTime(list, static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
  // Nothing is allocated between the release and the return to R.
  releaseOutputList();
  return list;
}

bool runGuarded(CallBody body, SEXP* args, SEXP* result) noexcept {
  try {
    *result = body(args);
    flushConsoleQueue();
    // An interrupted call has already taken itself down.
    if (callInterrupted()) {
      *result = R_NilValue;
      return false;
    }
    return true;
  } catch (const FatalError&) {
  } catch (const std::exception& e) {
    printR("\nMELDRA:  *** ERROR *** ");
    printR("\nMELDRA:  %s", e.what());
    printR("\nMELDRA:  The application will now exit.\n");
  } catch (...) {
    printR("\nMELDRA:  *** ERROR *** ");
    printR("\nMELDRA:  The application will now exit.\n");
  }
  // The call is abandoned: drop the list R would never see, and what the
  // entry point itself copied, so that nothing builds up across aborts.
  try {
    flushConsoleQueue();
    releaseOutputList();
    releaseCommonLists();
    freeBasisDictionary();
  } catch (...) {
  }
#if defined(__GLIBC__)
  // A call stopped for want of memory has freed what it held, but the
  // allocator keeps freed small blocks for reuse (on the workers' arenas
  // too); give them back, so that the session does not look as if it still
  // held them.
  malloc_trim(0);
#endif
  *result = R_NilValue;
  return false;
}

const char* abortMessage() {
  if (!callInterrupted()) return "";
  return g_stopMessage[0] != '\0' ? g_stopMessage : "interrupted";
}
