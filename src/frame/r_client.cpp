// The service client's .Call routines.  A connection is an external
// pointer to a ClientLink, closed by its finalizer if R forgets it open.
// Errors are raised only after every C++ object of the exchange is gone:
// the core fills a plain ClientError, and the R error comes from here.
#include <R.h>
#include <Rinternals.h>

#include <new>

#include "frame/r_call_frame.h"
#include "frame/r_client.h"
#include "service/batch_client.h"

namespace {

void finalizeLink(SEXP pointer) {
  auto* link = static_cast<ClientLink*>(R_ExternalPtrAddr(pointer));
  if (link == nullptr) return;
  clientClose(link);
  delete link;
  R_ClearExternalPtr(pointer);
}

// The tag of the handles made here: an external pointer from elsewhere
// (any package's, or a routine's address) is never read as a connection.
SEXP linkTag() { return Rf_install("talvoro_client_link"); }

bool isLinkHandle(SEXP pointer) {
  return TYPEOF(pointer) == EXTPTRSXP && R_ExternalPtrTag(pointer) == linkTag();
}

// The link behind an R handle; NULL when closed.
ClientLink* linkOf(SEXP pointer) {
  if (!isLinkHandle(pointer)) Rf_error("talvoro: not a service connection");
  auto* link = static_cast<ClientLink*>(R_ExternalPtrAddr(pointer));
  if (link == nullptr || link->socket == kClosedSocket) Rf_error("talvoro: the client is closed");
  return link;
}

double realArgument(SEXP value, const char* name) {
  if ((TYPEOF(value) != REALSXP && TYPEOF(value) != INTSXP) || XLENGTH(value) != 1)
    Rf_error("talvoro: '%s' must be one number", name);
  return Rf_asReal(value);
}

}  // namespace

SEXP tvClientOpen(SEXP host, SEXP port, SEXP timeout) {
  if (TYPEOF(host) != STRSXP || XLENGTH(host) != 1 || STRING_ELT(host, 0) == NA_STRING)
    Rf_error("talvoro: 'host' must be one address");
  const double portValue = realArgument(port, "port");
  const double seconds = realArgument(timeout, "timeout");
  if (!(portValue >= 1 && portValue <= 65535)) Rf_error("talvoro: 'port' must be from 1 to 65535");
  if (!(seconds >= 0)) Rf_error("talvoro: 'timeout' must be 0 or more seconds");
  installHostHooks();
  ClientError failure;
  auto* link = new (std::nothrow) ClientLink;
  if (link == nullptr) Rf_error("talvoro: no memory for a connection");
  if (!clientConnect(link, CHAR(STRING_ELT(host, 0)), static_cast<std::uint16_t>(portValue),
                     seconds, &failure)) {
    delete link;
    Rf_error("%s", failure.text);
  }
  SEXP pointer = PROTECT(R_MakeExternalPtr(link, linkTag(), R_NilValue));
  R_RegisterCFinalizerEx(pointer, finalizeLink, TRUE);
  UNPROTECT(1);
  return pointer;
}

SEXP tvClientClose(SEXP pointer) {
  if (!isLinkHandle(pointer)) Rf_error("talvoro: not a service connection");
  finalizeLink(pointer);
  return R_NilValue;
}

// FALSE for a handle whose link is gone (closed, or a handle that went
// through saveRDS and readRDS) and for a link the service closed.
SEXP tvClientIsOpen(SEXP pointer) {
  if (!isLinkHandle(pointer)) return Rf_ScalarLogical(FALSE);
  auto* link = static_cast<ClientLink*>(R_ExternalPtrAddr(pointer));
  return Rf_ScalarLogical(link != nullptr && clientLooksOpen(link) ? TRUE : FALSE);
}

SEXP tvClientAsk(SEXP pointer, SEXP command) {
  ClientLink* link = linkOf(pointer);
  const double byte = realArgument(command, "command");
  if (!(byte >= 0 && byte <= 255)) Rf_error("talvoro: a command is one byte");
  installHostHooks();
  ClientError failure;
  int reply = 0;
  if (!clientAsk(link, static_cast<std::uint8_t>(byte), &reply, &failure)) {
    if (failure.cutOff) clientClose(link);
    Rf_error("%s", failure.text);
  }
  return Rf_ScalarInteger(reply);
}

SEXP tvClientPredict(SEXP pointer, SEXP x, SEXP wait) {
  ClientLink* link = linkOf(pointer);
  if (TYPEOF(x) != REALSXP || !Rf_isMatrix(x)) Rf_error("talvoro: 'newdata' must be a numeric matrix");
  const double seconds = realArgument(wait, "wait");
  if (!(seconds >= 0)) Rf_error("talvoro: 'wait' must be 0 or more seconds");
  const std::size_t m = static_cast<std::size_t>(Rf_nrows(x));
  const std::size_t p = static_cast<std::size_t>(Rf_ncols(x));
  // clientPredict fills every entry, NA for a refused row.
  SEXP out = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(m)));
  installHostHooks();
  ClientError failure;
  if (!clientPredict(link, REAL(x), m, p, m, seconds, REAL(out), &failure)) {
    // Cut off half-way, the connection no longer knows where it stands.
    clientClose(link);
    UNPROTECT(1);
    Rf_error("%s", failure.text);
  }
  // The front end tells the user how many rows went unanswered.
  if (link->refusedRows > 0)
    Rf_setAttrib(out, Rf_install("refused"),
                 Rf_ScalarReal(static_cast<double>(link->refusedRows)));
  if (link->tooLongRows > 0)
    Rf_setAttrib(out, Rf_install("too_long"),
                 Rf_ScalarReal(static_cast<double>(link->tooLongRows)));
  UNPROTECT(1);
  return out;
}

SEXP tvHostKnown(SEXP host) {
  if (TYPEOF(host) != STRSXP || XLENGTH(host) != 1 || STRING_ELT(host, 0) == NA_STRING)
    Rf_error("talvoro: 'host' must be one address");
  if (!socketLayerStart()) Rf_error("talvoro: the socket layer did not start");
  const bool known = socketHostKnown(CHAR(STRING_ELT(host, 0)));
  socketLayerStop();
  return Rf_ScalarLogical(known ? TRUE : FALSE);
}

SEXP tvHostLocal(SEXP host) {
  if (TYPEOF(host) != STRSXP || XLENGTH(host) != 1 || STRING_ELT(host, 0) == NA_STRING)
    Rf_error("talvoro: 'host' must be one address");
  if (!socketLayerStart()) Rf_error("talvoro: the socket layer did not start");
  // Port 0: any free port, so the answer is about the address alone.
  const SocketHandle probe = socketOpenStream();
  const bool local = probe != kClosedSocket && socketBind(probe, CHAR(STRING_ELT(host, 0)), 0);
  if (probe != kClosedSocket) socketClose(probe);
  socketLayerStop();
  return Rf_ScalarLogical(local ? TRUE : FALSE);
}

SEXP tvClientFields(SEXP x) {
  if (TYPEOF(x) != REALSXP) Rf_error("talvoro: the values must be doubles");
  const R_xlen_t n = XLENGTH(x);
  SEXP out = PROTECT(Rf_allocVector(RAWSXP, n * static_cast<R_xlen_t>(kFieldWidth)));
  for (R_xlen_t i = 0; i < n; ++i)
    writeValueField(REAL(x)[i], reinterpret_cast<char*>(RAW(out)) + i * kFieldWidth);
  UNPROTECT(1);
  return out;
}
