// The service client's .Call routines (registered in r_init.cpp).
#pragma once

#include <Rinternals.h>

extern "C" {
// A connection to host:port, or an R error saying why none was made.
SEXP tvClientOpen(SEXP host, SEXP port, SEXP timeout);
// Closes a connection (again: nothing).
SEXP tvClientClose(SEXP link);
// A one-byte command's reply byte.
SEXP tvClientAsk(SEXP link, SEXP command);
// Predictions for the rows of a double matrix, NA where refused.
SEXP tvClientPredict(SEXP link, SEXP x, SEXP wait);
// The fixed-width text fields the rows travel in, as raw bytes.
SEXP tvClientFields(SEXP x);
// Whether the address or host name resolves to an IPv4 address.
SEXP tvHostKnown(SEXP host);
// Whether a socket of this machine can be bound to the address `host`.
SEXP tvHostLocal(SEXP host);
SEXP tvClientIsOpen(SEXP pointer);
}
