# The real-time prediction service: talvoro_serve() keeps a grown forest in
# memory and answers TCP clients; talvoro_client() is the client, whose
# exchanges run in the package's native code (a batch of a hundred rows costs
# it a few dozen microseconds, where R's own sockets and text building
# would take milliseconds).
#
# The exchange on the wire: every message is a 2-byte big-endian length and
# a body; the server acknowledges the header with one byte and answers the
# body with one reply byte (and, for the count and the results, a payload).
# While a batch is open, the header after the open command is the batch
# size itself.  Observations travel as text, one per message; results come
# back as 8 bytes each: the observation's sequence number and its
# prediction in single precision.

.tvs_states <- c("33" = "idle", "34" = "batch opened", "35" = "receiving",
                 "36" = "queued", "37" = "predicting", "38" = "ready",
                 "40" = "fetching")
.tvs_command <- c(status = 2L, open = 3L, count = 4L, close = 5L, disconnect = 6L,
                  shutdown = 7L, next_result = 8L, empty_line = 10L)

# --- serving ---------------------------------------------------------------

talvoro_serve <- function(fit, port, host = "127.0.0.1", timeout = 60, nthreads = -1) {
  if (!inherits(fit, "talvoro")) stop("talvoro: 'fit' must be a grown talvoro forest", call. = FALSE)
  port <- .tvs_port(port)
  if (!is.character(host) || length(host) != 1L || is.na(host) || !nzchar(host)) {
    stop("talvoro: 'host' must be one address, such as \"127.0.0.1\"", call. = FALSE)
  }
  .tvs_ipv4(host)
  if (!.tvs_native("tvHostKnown", host)) {
    stop("talvoro: cannot find the address '", host, "' to listen on", call. = FALSE)
  }
  if (!.tvs_native("tvHostLocal", host)) {
    stop("talvoro: cannot listen on '", host, "': it is not an address of this machine",
         call. = FALSE)
  }
  if (!is.numeric(timeout) || length(timeout) != 1L || is.na(timeout) || timeout < 0) {
    stop("talvoro: 'timeout' must be a number of seconds, 0 or more", call. = FALSE)
  }
  nthreads <- .tv_threads(nthreads)
  forest <- fit$forest
  if (is.null(forest) || is.null(forest$treeID) || is.null(forest$rmbrIdent)) {
    stop("talvoro: 'fit' holds no forest to serve", call. = FALSE)
  }
  .tv_check_saved_parts(forest)
  bits <- if (is.null(forest$optLocal)) 0L else as.integer(forest$optLocal)
  # Observations carry the covariates (and custom columns) only; centered
  # and restricted lasso fits also read the basis variables, which must
  # therefore be the covariates themselves, in their order.
  if (bitwAnd(bits, 0x600L) != 0L && !is.null(forest$basis) &&
      !identical(as.character(attr(forest$basis, "sources")), as.character(forest$xvar.names))) {
    stop("talvoro: this forest's basis variables are not its covariates; observations sent to ",
         "the service carry the covariates only", call. = FALSE)
  }
  # Another program on the port is told before the forest is restored; a
  # failure once the service runs is the library's, whose messages say what
  # went wrong (the port was free then, so it is not blamed).
  if (.tvs_port_taken(port)) {
    stop("talvoro: cannot listen on port ", port, ": another program is using it",
         call. = FALSE)
  }
  # The same restore call as predict.talvoro(), without new cases: the
  # service draws each tree's sample again and restores the forest once.
  # Observations carry the covariates in the forest's order, followed by
  # any 'augment' columns the forest was grown with; columns made from a
  # basis dictionary are computed by the service itself.
  served <- .tv_restore_call(fit,
    opt = .tv_pred_opt[["full.ensemble"]], opt_high = 0,
    opt_local = 0x8000 + if (nthreads != 1L) .tv_opt_local[["threads"]] else 0,
    service = list(port, .tvs_seconds(timeout), host), nthreads = nthreads)
  invisible(served)
}

# Whether a listening socket cannot be opened on the port right now.
.tvs_port_taken <- function(port) {
  probe <- tryCatch(suppressWarnings(serverSocket(port)), error = function(e) NULL)
  if (is.null(probe)) return(TRUE)
  close(probe)
  FALSE
}

# Whole seconds for the service's time-out; a time-out beyond the
# service's counter, Inf included, is the longest it can count (68 years).
.tvs_seconds <- function(timeout) {
  as.integer(min(ceiling(timeout), .Machine$integer.max))
}

# The service and its client speak IPv4; an IPv6 address would only fail
# to resolve.
.tvs_ipv4 <- function(host) {
  if (grepl(":", host, fixed = TRUE)) {
    stop("talvoro: 'host' must be a host name or an IPv4 address; IPv6 is not supported",
         call. = FALSE)
  }
}

.tvs_port <- function(port) {
  if (!is.numeric(port) || length(port) != 1L || is.na(port) || port != round(port) ||
      port < 1 || port > 65535) {
    stop("talvoro: 'port' must be a whole number from 1 to 65535", call. = FALSE)
  }
  as.integer(port)
}

# --- the client ------------------------------------------------------------

talvoro_client <- function(host = "127.0.0.1", port, timeout = 60, columns = NULL) {
  port <- .tvs_port(port)
  if (!is.character(host) || length(host) != 1L || is.na(host) || !nzchar(host)) {
    stop("talvoro: 'host' must be one address, such as \"127.0.0.1\"", call. = FALSE)
  }
  .tvs_ipv4(host)
  if (!is.numeric(timeout) || length(timeout) != 1L || is.na(timeout) || timeout < 0) {
    stop("talvoro: 'timeout' must be a number of seconds, 0 or more", call. = FALSE)
  }
  columns <- .tvs_columns(columns)
  link <- new.env(parent = emptyenv())
  link$con <- .tvs_native("tvClientOpen", host, port, as.double(timeout))
  client <- structure(list(host = host, port = port, link = link, columns = columns),
                      class = "talvoro_client")
  # A service holding its most connections closes a new one at once: that
  # is told now, by name, rather than at the client's first request.
  first <- tryCatch({
    .tvs_ask(client, .tvs_command[["status"]])
    NULL
  }, error = function(e) conditionMessage(e))
  if (!is.null(first)) {
    .tvs_drop(client)
    # A service that did not answer, or an interrupt, says so itself.
    if (!grepl("closed the connection", first, fixed = TRUE)) stop(first, call. = FALSE)
    stop("talvoro: the service at ", host, ":", port, " closed the connection at once: it ",
         "holds at most 63 connections (close() the clients you no longer use), or it is ",
         "shutting down", call. = FALSE)
  }
  client
}

# The names of the columns a row holds, in order, or NULL: given as names,
# or taken from a grown forest (its covariates, then any 'augment' columns
# that travel with them; a basis dictionary's columns are computed by the
# service).
.tvs_columns <- function(columns) {
  if (is.null(columns)) return(NULL)
  if (inherits(columns, "talvoro")) {
    forest <- columns$forest
    bits <- if (is.null(forest$optLocal)) 0L else as.integer(forest$optLocal)
    names <- as.character(forest$xvar.names)
    if (!is.null(forest$augment) && bitwAnd(bits, 0x600L) == 0L) {
      extra <- colnames(forest$augment)
      if (is.null(extra)) {
        stop("talvoro: the forest's 'augment' columns have no names; give 'columns' as the ",
             "names of a row's columns", call. = FALSE)
      }
      names <- c(names, extra)
    }
    columns <- names
  }
  if (!is.character(columns) || length(columns) == 0L || anyNA(columns) ||
      !all(nzchar(columns)) || anyDuplicated(columns)) {
    stop("talvoro: 'columns' must be a grown forest or distinct column names", call. = FALSE)
  }
  columns
}

print.talvoro_client <- function(x, ...) {
  # A handle read back from a file, or whose service has ended, is closed
  # too, though nobody closed it.
  con <- x$link$con
  open <- !is.null(con) && isTRUE(.tvs_native("tvClientIsOpen", con))
  cat("talvoro service client for ", x$host, ":", x$port,
      if (open) "" else " (closed)", "\n", sep = "")
  invisible(x)
}

status <- function(object, ...) UseMethod("status")

# The connection's exchange state, named by what it means.
status.talvoro_client <- function(object, ...) {
  code <- .tvs_ask(object, .tvs_command[["status"]])
  label <- .tvs_states[as.character(code)]
  stats::setNames(code, if (is.na(label)) "unknown" else label)
}

# Opens a batch, sends the rows, closes it, waits until the predictions are
# ready and fetches them (batches of at most 65535 rows).  Values travel as
# exact hexadecimal text; a row with a missing value cannot be read by the
# service, which refuses it: its prediction is NA.  Should anything go wrong
# half-way, the connection no longer knows where it stands and is closed.
predict.talvoro_client <- function(object, newdata, wait = 60, ...) {
  .tvs_no_more(...)
  # A client that knows the forest's columns takes them by name first: other
  # columns (a label, say) are no concern of the service.
  columns <- object$columns
  if (!is.null(columns) && is.data.frame(newdata) && all(columns %in% names(newdata))) {
    newdata <- newdata[, columns, drop = FALSE]
  }
  x <- .tvs_matrix(newdata)
  if (!is.numeric(wait) || length(wait) != 1L || is.na(wait) || wait < 0) {
    stop("talvoro: 'wait' must be a number of seconds, 0 or more", call. = FALSE)
  }
  x <- .tvs_in_order(x, object$columns)
  storage.mode(x) <- "double"
  if (nrow(x) == 0L) return(numeric(0))
  con <- .tvs_con(object)
  done <- FALSE
  on.exit(if (!done) .tvs_drop(object), add = TRUE)
  out <- .tvs_native("tvClientPredict", con, x, as.double(wait))
  done <- TRUE
  refused <- attr(out, "refused")
  long <- attr(out, "too_long")
  attr(out, "refused") <- NULL
  attr(out, "too_long") <- NULL
  long <- if (is.null(long)) 0L else as.integer(long)
  if (long > 0L) {
    warning(sprintf(paste("talvoro: %d of %d rows are too long to send to the service;",
                          "their predictions are NA: a row travels as one message of at",
                          "most 65535 bytes of text"), long, nrow(x)), call. = FALSE)
  }
  refused <- if (is.null(refused)) 0L else as.integer(refused) - long
  if (refused > 0L) {
    warning(sprintf(paste("talvoro: the service refused %d of %d rows, whose predictions are NA:",
                          "rows with a missing value (or, for a lasso forest, an infinite",
                          "one), or that do not hold the forest's covariates in their order,",
                          "then any 'augment' columns"),
                    refused, nrow(x)), call. = FALSE)
  }
  out
}

# predict() takes no other arguments: a misspelt one would be dropped
# without a word.
.tvs_no_more <- function(...) {
  if (...length() == 0L) return(invisible())
  extra <- names(list(...))
  shown <- if (is.null(extra)) "" else paste(extra[nzchar(extra)], collapse = ", ")
  stop("talvoro: unused argument", if (...length() > 1L) "s", " to predict(): ",
       if (nzchar(shown)) shown else "unnamed", call. = FALSE)
}

# The columns of x in the order a row holds them, when the client knows
# their names.
.tvs_in_order <- function(x, columns) {
  if (is.null(columns)) return(x)
  given <- colnames(x)
  if (is.null(given)) {
    if (ncol(x) != length(columns)) {
      stop("talvoro: 'newdata' must hold the ", length(columns), " columns ",
           paste(columns, collapse = ", "), call. = FALSE)
    }
    return(x)
  }
  missing <- setdiff(columns, given)
  if (length(missing) > 0L) {
    stop("talvoro: 'newdata' lacks the columns ", paste(missing, collapse = ", "), call. = FALSE)
  }
  if (anyDuplicated(given[given %in% columns])) {
    stop("talvoro: 'newdata' repeats a column name", call. = FALSE)
  }
  x[, match(columns, given), drop = FALSE]
}

close.talvoro_client <- function(con, ...) {
  link <- con$link
  if (is.null(link$con)) return(invisible(FALSE))
  try({
    if (.tvs_ask(con, .tvs_command[["status"]]) == 33L) .tvs_ask(con, .tvs_command[["disconnect"]])
  }, silent = TRUE)
  .tvs_drop(con)
  invisible(TRUE)
}

talvoro_shutdown <- function(client) {
  if (!inherits(client, "talvoro_client")) {
    stop("talvoro: 'client' must come from talvoro_client()", call. = FALSE)
  }
  reply <- .tvs_ask(client, .tvs_command[["shutdown"]])
  .tvs_drop(client)
  invisible(reply == 1L)
}

# --- rows ------------------------------------------------------------------

# newdata as a numeric matrix of observations.
.tvs_matrix <- function(newdata) {
  if (is.null(newdata)) stop("talvoro: 'newdata' must be a matrix or a data frame", call. = FALSE)
  # data.matrix() would number a factor's levels its own way, not as the
  # forest coded them.
  if (is.data.frame(newdata) &&
      any(vapply(newdata, function(v) is.factor(v) || is.character(v), logical(1)))) {
    stop("talvoro: observations carry numbers; code factor columns as the forest did with ",
         "talvoro_codes(fit, newdata)", call. = FALSE)
  }
  if (is.data.frame(newdata)) newdata <- data.matrix(newdata)
  # A vector is one row; an empty one, no row.
  if (is.null(dim(newdata))) newdata <- matrix(newdata, nrow = if (length(newdata)) 1L else 0L)
  if (length(dim(newdata)) != 2L) {
    stop("talvoro: 'newdata' must be a matrix or a data frame", call. = FALSE)
  }
  if (!is.numeric(newdata) && !is.logical(newdata)) {
    stop("talvoro: 'newdata' must be numeric", call. = FALSE)
  }
  newdata
}

# The exact fixed-width text of each value (25 bytes), as rows travel.
.tvs_fields <- function(v) .tvs_native("tvClientFields", as.double(v))

# Native client routines; their errors already say what went wrong.
.tvs_native <- function(routine, ...) {
  tryCatch(.Call(routine, ..., PACKAGE = "talvoro"),
           error = function(e) stop(conditionMessage(e), call. = FALSE))
}

.tvs_con <- function(client) {
  con <- client$link$con
  if (is.null(con)) stop("talvoro: the client is closed", call. = FALSE)
  con
}

# Closes the connection (its socket goes at once, not at garbage collection).
.tvs_drop <- function(client) {
  con <- client$link$con
  if (!is.null(con)) try(.tvs_native("tvClientClose", con), silent = TRUE)
  client$link$con <- NULL
}

# A one-byte command; returns its reply byte.
.tvs_ask <- function(client, byte) .tvs_native("tvClientAsk", .tvs_con(client), as.integer(byte))
