# The real-time prediction service: talvoro_serve() keeps a grown forest in
# memory and answers TCP clients; talvoro_client() is the client, written in
# base R sockets only.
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
.tvs_max_batch <- 65535L
# Rows sent (and replies read) per write, so that neither side's socket
# buffer fills while the other is still writing.
.tvs_chunk <- 500L

# --- serving ---------------------------------------------------------------

talvoro_serve <- function(fit, port, host = "127.0.0.1", timeout = 60, nthreads = -1) {
  if (!inherits(fit, "talvoro")) stop("talvoro: 'fit' must be a grown talvoro forest", call. = FALSE)
  port <- .tvs_port(port)
  if (!is.character(host) || length(host) != 1L || is.na(host) || !nzchar(host)) {
    stop("talvoro: 'host' must be one address, such as \"127.0.0.1\"", call. = FALSE)
  }
  if (!is.numeric(timeout) || length(timeout) != 1L || is.na(timeout) || timeout < 0) {
    stop("talvoro: 'timeout' must be a number of seconds, 0 or more", call. = FALSE)
  }
  nthreads <- .tv_threads(nthreads)
  forest <- fit$forest
  if (is.null(forest) || is.null(forest$treeID) || is.null(forest$rmbrIdent)) {
    stop("talvoro: 'fit' holds no forest to serve", call. = FALSE)
  }
  bits <- if (is.null(forest$optLocal)) 0L else as.integer(forest$optLocal)
  # Observations carry the covariates (and custom columns) only; centered
  # and restricted lasso fits also read the basis variables, which must
  # therefore be the covariates themselves, in their order.
  if (bitwAnd(bits, 0x600L) != 0L && !is.null(forest$basis) &&
      !identical(as.character(attr(forest$basis, "sources")), as.character(forest$xvar.names))) {
    stop("talvoro: this forest's basis variables are not its covariates; observations sent to ",
         "the service carry the covariates only", call. = FALSE)
  }
  # The same restore call as predict.talvoro(), without new cases: the
  # service draws each tree's sample again and restores the forest once.
  # Observations carry the covariates in the forest's order, followed by
  # any 'augment' columns the forest was grown with; columns made from a
  # basis dictionary are computed by the service itself.
  invisible(.tv_restore_call(fit,
    opt = .tv_pred_opt[["full.ensemble"]], opt_high = 0,
    opt_local = 0x8000 + if (nthreads != 1L) .tv_opt_local[["threads"]] else 0,
    service = list(port, as.integer(ceiling(timeout)), host), nthreads = nthreads))
}

.tvs_port <- function(port) {
  if (!is.numeric(port) || length(port) != 1L || is.na(port) || port != round(port) ||
      port < 1 || port > 65535) {
    stop("talvoro: 'port' must be a whole number from 1 to 65535", call. = FALSE)
  }
  as.integer(port)
}

# --- the client ------------------------------------------------------------

talvoro_client <- function(host = "127.0.0.1", port, timeout = 60) {
  port <- .tvs_port(port)
  con <- socketConnection(host = host, port = port, server = FALSE, blocking = TRUE,
                          open = "r+b", timeout = timeout)
  link <- new.env(parent = emptyenv())
  link$con <- con
  structure(list(host = host, port = port, link = link), class = "talvoro_client")
}

print.talvoro_client <- function(x, ...) {
  open <- !is.null(x$link$con)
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

predict.talvoro_client <- function(object, newdata, wait = 60, ...) {
  x <- .tvs_matrix(newdata)
  m <- nrow(x)
  out <- rep(NA_real_, m)
  if (m == 0L) return(out)
  wire <- .tvs_wire(x)
  for (first in seq(1L, m, by = .tvs_max_batch)) {
    take <- first:min(m, first + .tvs_max_batch - 1L)
    out[take] <- .tvs_batch(object, wire, take, wait)
  }
  out
}

close.talvoro_client <- function(con, ...) {
  link <- con$link
  if (is.null(link$con)) return(invisible(FALSE))
  try({
    if (.tvs_ask(con, .tvs_command[["status"]]) == 33L) .tvs_ask(con, .tvs_command[["disconnect"]])
  }, silent = TRUE)
  try(close(link$con), silent = TRUE)
  link$con <- NULL
  invisible(TRUE)
}

talvoro_shutdown <- function(client) {
  if (!inherits(client, "talvoro_client")) {
    stop("talvoro: 'client' must come from talvoro_client()", call. = FALSE)
  }
  reply <- .tvs_ask(client, .tvs_command[["shutdown"]])
  try(close(client$link$con), silent = TRUE)
  client$link$con <- NULL
  invisible(reply == 1L)
}

# --- one batch -------------------------------------------------------------

# newdata as a numeric matrix of observations.
.tvs_matrix <- function(newdata) {
  # data.matrix() would number a factor's levels its own way, not as the
  # forest coded them.
  if (is.data.frame(newdata) &&
      any(vapply(newdata, function(v) is.factor(v) || is.character(v), logical(1)))) {
    stop("talvoro: observations carry numbers; code factor columns as the forest did with ",
         "talvoro_codes(fit, newdata)", call. = FALSE)
  }
  if (is.data.frame(newdata)) newdata <- data.matrix(newdata)
  if (is.null(dim(newdata))) newdata <- matrix(newdata, nrow = 1L)
  if (!is.numeric(newdata) && !is.logical(newdata)) {
    stop("talvoro: 'newdata' must be numeric", call. = FALSE)
  }
  newdata
}

# The observation messages of a matrix's rows: a raw matrix with one column
# per row (its 2-byte length and its text) when every value travels as a
# fixed-width field, or else the rows' texts.
.tvs_wire <- function(x) {
  width <- .tvs_field_width * ncol(x)
  if (width == 0L || width > 65535L) return(.tvs_rows(x))
  if (nrow(x) == 0L) return(matrix(raw(0), 2L + width, 0L))
  fields <- .tvs_fields(as.double(t(x)))
  dim(fields) <- c(width, nrow(x))
  rbind(as.raw(width %/% 256L), as.raw(width %% 256L), fields)
}

# The messages of rows `take` of a wire.
.tvs_wire_bytes <- function(wire, take) {
  if (is.raw(wire)) as.vector(wire[, take]) else .tvs_encode(wire[take])
}

# Every value as an exact hexadecimal floating-point field of 25 bytes,
# " 0x1.<13 hex digits>p<sign><4 digits>,", which strtod reads back to the
# same double.  Formatting 17 decimal digits costs R about a microsecond a
# value, most of a small batch's time; these fields are built with a few
# vector operations.  A missing value goes as "NA", which the service cannot
# read, so its row is refused and comes back as NA.
.tvs_field_width <- 25L

.tvs_fields <- function(v) {
  count <- length(v)
  finite <- is.finite(v)
  a <- abs(v)
  a[!finite] <- 0
  # a = mantissa * 2^(e - 52) with the mantissa a whole number below 2^53.
  e <- floor(log2(a))
  e[a == 0] <- 52
  s1 <- (52 - e) %/% 2
  mantissa <- a * 2^s1 * 2^(52 - e - s1)
  # log2 may round across a power of two.
  low <- a != 0 & mantissa < 2^52
  mantissa[low] <- mantissa[low] * 2
  e[low] <- e[low] - 1
  high <- mantissa >= 2^53
  mantissa[high] <- mantissa[high] / 2
  e[high] <- e[high] + 1
  # The 52 bits below the leading one, as two integers of 28 and 24 bits:
  # bit operations on integers are far cheaper in R than on doubles.  Each
  # byte position of the fields is one vector over all values; the fields
  # are those vectors' rows.
  fraction <- mantissa - (a != 0) * 2^52
  high_bits <- as.integer(fraction %/% 2^24)
  low_bits <- as.integer(fraction - high_bits * 2^24)
  hex <- function(bits, shift) .tvs_hex_digits[bitwAnd(bitwShiftR(bits, shift), 15L) + 1L]
  exponent <- as.integer(e)
  exponent[a == 0] <- 0L
  size <- abs(exponent)
  decimal <- function(place) .tvs_dec_digits[size %/% place %% 10L + 1L]
  byte <- function(ch) rep.int(charToRaw(ch), count)
  columns <- c(as.raw(32L + 13L * (finite & v < 0)), byte("0"), byte("x"),
               as.raw(48L + (a != 0)), byte("."),
               unlist(lapply(c(24L, 20L, 16L, 12L, 8L, 4L, 0L), hex, bits = high_bits)),
               unlist(lapply(c(20L, 16L, 12L, 8L, 4L, 0L), hex, bits = low_bits)),
               byte("p"), as.raw(43L + 2L * (exponent < 0L)),
               unlist(lapply(c(1000L, 100L, 10L, 1L), decimal)), byte(","))
  fields <- t(matrix(columns, nrow = count))
  if (!all(finite)) {
    pad <- function(text) charToRaw(formatC(text, width = .tvs_field_width))
    fields[, is.na(v)] <- pad("NA,")
    fields[, !is.na(v) & v == Inf] <- pad("Inf,")
    fields[, !is.na(v) & v == -Inf] <- pad("-Inf,")
  }
  fields
}
.tvs_hex_digits <- charToRaw("0123456789abcdef")
.tvs_dec_digits <- charToRaw("0123456789")

# Rows of a matrix as decimal observation texts, for rows too wide for
# fixed-width fields.  Every text ends in a comma: a body of one byte would
# be read as a command.
.tvs_rows <- function(x) {
  if (nrow(x) == 0L) return(character(0))
  text <- matrix(sprintf("%.17g", as.double(x)), nrow = nrow(x))
  text[is.na(x)] <- "NA"
  paste0(do.call(paste, c(lapply(seq_len(ncol(text)), function(j) text[, j]), sep = ",")), ",")
}

# One batch, pipelined: the open command, the batch size, every row and the
# close command go out before any reply is read, followed by a first look
# at the predictions.  Should anything go wrong half-way, the connection no
# longer knows where it stands and is closed.
.tvs_batch <- function(client, wire, take, wait) {
  m <- length(take)
  done <- FALSE
  on.exit(if (!done) .tvs_drop(client), add = TRUE)
  firsts <- seq(1L, m, by = .tvs_chunk)
  for (first in firsts) {
    last <- min(m, first + .tvs_chunk - 1L)
    opening <- first == 1L
    closing <- last == m
    bytes <- c(if (opening) c(.tvs_cmd(.tvs_command[["open"]]), .tvs_u16(m)),
               .tvs_wire_bytes(wire, take[first:last]),
               if (closing) c(.tvs_cmd(.tvs_command[["close"]]),
                              .tvs_cmd(.tvs_command[["status"]]),
                              .tvs_cmd(.tvs_command[["count"]])))
    expected <- 2L * (last - first + 1L) + if (opening) 3L else 0L
    replies <- .tvs_send_read(client, bytes, expected + if (closing) 6L else 0L)
    if (opening) {
      if (!identical(as.integer(replies[1:3]), c(1L, 34L, 35L))) {
        stop("talvoro: the service did not open a batch", call. = FALSE)
      }
      replies <- replies[-(1:3)]
    }
    acks <- replies[seq(1L, 2L * (last - first + 1L), by = 2L)]
    if (any(acks != as.raw(1L))) stop("talvoro: the service lost track of the batch", call. = FALSE)
  }
  look <- as.integer(replies[length(replies) - 5:0])
  if (look[2L] != 36L) stop("talvoro: the service did not close the batch", call. = FALSE)
  accepted <- .tvs_await(client, wait, look[3:6])
  out <- rep(NA_real_, m)
  for (first in seq(1L, accepted, by = .tvs_chunk)) {
    if (accepted == 0L) break
    k <- min(accepted - first + 1L, .tvs_chunk)
    request <- rep(.tvs_cmd(.tvs_command[["next_result"]]), k)
    replies <- matrix(.tvs_send_read(client, request, 10L * k), nrow = 10L)
    if (any(replies[2L, ] != as.raw(40L))) stop("talvoro: the service sent no result", call. = FALSE)
    sequence <- readBin(as.vector(replies[3:6, ]), "integer", n = k, size = 4L, endian = "big")
    value <- readBin(as.vector(replies[7:10, ]), "numeric", n = k, size = 4L, endian = "big")
    out[sequence] <- value
  }
  done <- TRUE
  out
}

# Observation messages for rows of text: each a 2-byte length and the text.
# A row too long for one message goes as an empty line, which the service
# counts and refuses.
.tvs_encode <- function(rows) {
  length_of <- nchar(rows, type = "bytes")
  rows[length_of > 65535L] <- "\n"
  length_of <- nchar(rows, type = "bytes")
  at <- cumsum(c(0L, length_of[-length(length_of)] + 2L)) + 1L
  out <- raw(sum(length_of) + 2L * length(rows))
  out[at] <- as.raw(length_of %/% 256L)
  out[at + 1L] <- as.raw(length_of %% 256L)
  out[-c(at, at + 1L)] <- charToRaw(paste(rows, collapse = ""))
  out
}

# Waits until the batch is ready and returns its number of accepted
# observations.  Each look asks for the status and the count at once; the
# count is refused (0) until the predictions are ready.  `look` holds the
# replies to the look sent with the batch.
.tvs_await <- function(client, wait, look) {
  # Elapsed seconds, cheaper to compare than date-times.
  deadline <- proc.time()[[3L]] + wait
  pause <- 0.0001
  request <- c(.tvs_cmd(.tvs_command[["status"]]), .tvs_cmd(.tvs_command[["count"]]))
  repeat {
    if (look[4L] == 38L) {
      count <- as.integer(.tvs_read(client, 2L))
      return(count[1L] * 256L + count[2L])
    }
    if (!(look[2L] %in% c(36L, 37L, 38L))) {
      stop("talvoro: the batch was lost (state ", look[2L], ")", call. = FALSE)
    }
    if (proc.time()[[3L]] > deadline) stop("talvoro: no predictions within 'wait' seconds", call. = FALSE)
    Sys.sleep(pause)
    pause <- min(0.01, pause * 2)
    look <- as.integer(.tvs_send_read(client, request, 4L))
  }
}

# Closes a connection whose exchange was cut off half-way.
.tvs_drop <- function(client) {
  con <- client$link$con
  if (!is.null(con)) try(close(con), silent = TRUE)
  client$link$con <- NULL
}

# --- bytes -----------------------------------------------------------------

.tvs_u16 <- function(value) as.raw(c(value %/% 256L, value %% 256L))

.tvs_cmd <- function(byte) as.raw(c(0L, 1L, byte))

.tvs_con <- function(client) {
  con <- client$link$con
  if (is.null(con)) stop("talvoro: the client is closed", call. = FALSE)
  con
}

.tvs_read <- function(client, n) {
  con <- .tvs_con(client)
  out <- raw(0)
  while (length(out) < n) {
    got <- readBin(con, "raw", n - length(out))
    if (length(got) == 0L) stop("talvoro: the service closed the connection", call. = FALSE)
    out <- c(out, got)
  }
  out
}

.tvs_send_read <- function(client, bytes, n) {
  writeBin(bytes, .tvs_con(client))
  .tvs_read(client, n)
}

# A one-byte command; returns its reply byte.
.tvs_ask <- function(client, byte) {
  replies <- as.integer(.tvs_send_read(client, .tvs_cmd(byte), 2L))
  if (replies[1L] != 1L) stop("talvoro: the service refused a command", call. = FALSE)
  replies[2L]
}
