\name{talvoro_client}
\alias{talvoro_client}
\alias{talvoro_serve}
\alias{talvoro_shutdown}
\alias{status}
\alias{status.talvoro_client}
\alias{predict.talvoro_client}
\alias{close.talvoro_client}
\alias{print.talvoro_client}
\title{Real-Time Prediction Service}
\description{
  \code{talvoro_serve} keeps a grown forest in memory and answers TCP clients
  until a client shuts the service down or no client is heard from for
  \code{timeout} seconds; an interrupt (Ctrl-C) ends it too, at once and
  whoever is connected, with the error "talvoro: interrupted".
  \code{talvoro_client} connects to such a service;
  \code{predict} sends rows and returns their predictions.
}
\usage{
talvoro_serve(fit, port, host = "127.0.0.1", timeout = 60, nthreads = -1)

talvoro_client(host = "127.0.0.1", port, timeout = 60, columns = NULL)
\method{predict}{talvoro_client}(object, newdata, wait = 60, ...)
status(object, ...)
\method{status}{talvoro_client}(object, ...)
\method{close}{talvoro_client}(con, ...)
talvoro_shutdown(client)
}
\arguments{
  \item{fit}{a forest grown by \code{talvoro}.}
  \item{port}{the TCP port, 1 to 65535.}
  \item{host}{for \code{talvoro_serve}, the local address to listen on:
    \code{"127.0.0.1"} (the default) accepts clients of this machine only;
    \code{"0.0.0.0"} accepts every network; any other address must be one
    of this machine's (IPv4; IPv6 is not supported).  The service has no
    authentication, and any client that reaches it may shut it down.  For
    \code{talvoro_client}, the address of the service.}
  \item{timeout}{for \code{talvoro_serve}, the seconds without any client
    activity after which the service ends; 0 ends it at once when nobody is
    waiting, and \code{Inf} lets it serve until it is shut down.  For \code{talvoro_client}, the seconds to wait for the
    connection and for each reply; 0 waits without limit.  A reply that
    does not come in time, a lost connection or an interrupt (Ctrl-C, an
    R error "talvoro: interrupted while ...") during any exchange closes
    the client, which no longer knows where the exchange stands.}
  \item{nthreads}{threads of the service; \code{-1} takes all.  One thread
    serves the network; the others predict each batch with all trees.}
  \item{columns}{\code{NULL}, the names of the columns a row holds, in
    order, or the grown forest itself (its covariates, then any
    \code{augment} columns it was grown with).  With them, \code{predict}
    matches the columns of \code{newdata} by name; without them, by
    position.  The names are the covariates' own: a forest grown from a
    formula with terms such as \code{log(a)} needs a column named
    \code{log(a)}, which the client does not compute from \code{a} as
    \code{predict.talvoro} does (\code{talvoro_codes(fit, newdata)} does).}
  \item{object, con, client}{a \code{"talvoro_client"}.}
  \item{newdata}{a numeric matrix or data frame with the forest's covariates
    in their order (or named, for a client given \code{columns}), followed
    by any \code{augment} columns the forest was grown with.}
  \item{wait}{seconds to wait for a batch's predictions; 0 or \code{Inf}
    waits without limit.  When the wait runs out the client is closed.}
  \item{...}{for \code{predict}, nothing: any argument here is an error.}
}
\details{
  \code{talvoro_serve} blocks the R session while it serves; start it in a
  background process (for example with \pkg{callr}) to use a client from the
  same machine.

  \code{predict} opens a batch, sends each row as one line of text, closes
  the batch, waits until it is predicted and fetches the results; the whole
  exchange runs in the package's native code.  Rows with
  missing values (which \code{\link{predict.talvoro}} takes, sending them
  left at the splits that use them), or with more or fewer values than the
  forest's covariates, are refused by the service and come back as
  \code{NA}, with a warning that counts them; so are rows with infinite values sent to the
  service of a lasso forest (\code{hcut > 0}), and from \code{hcut = 2}
  rows with a covariate beyond about 1.34e154, which \code{predict}
  refuses too.
  Predictions travel in single precision.  More than 65535 rows are sent as
  several batches.  A row travels as one message of at most 65535 bytes of
  text (exact fields of 25 bytes a value up to 2621 values, shortest
  decimal text beyond): a longer row is not sent, its prediction is
  \code{NA}, and a warning counts such rows.  A service holds at most 63
  connections at once; it closes any connection beyond them at once, and
  \code{talvoro_client} then fails with an error saying so.  A client is a live connection: printed, it shows
  \code{(closed)} once it was closed, once its service has ended, and when
  it was read back from a file (\code{saveRDS} keeps no connection); open
  a new one then.

  The protocol is plain and language-neutral: a dependency-free Python
  client is installed with the package, in
  \code{system.file("clients", "talvoro_client.py", package = "talvoro")}.
}
\value{
  \code{talvoro_client} returns an object of class \code{"talvoro_client"};
  \code{predict} a numeric vector with one prediction per row;
  \code{status} the connection's state as a named integer (\code{idle},
  \code{receiving}, \code{queued}, \code{predicting}, \code{ready}, ...);
  \code{talvoro_shutdown} (invisibly) whether the service took the request;
  \code{talvoro_serve} returns (invisibly) when the service has ended.
}
\section{The protocol in short}{
  Every message is a 2-byte big-endian length and a body; the service
  acknowledges the header with one byte and answers the body with one reply
  byte.  A body of one byte is a command (2 status, 3 open a batch, 4 count,
  5 close the batch, 6 disconnect, 7 shut down, 8 next result); right after
  the open command the next header is the batch size itself; a longer body
  is one observation, its values as text separated by commas or blanks.
  After the batch is closed and predicted, the count command returns the
  number of accepted observations and each next-result command an 8-byte
  record: the observation's sequence number and its prediction in single
  precision, both big-endian.  The README of the package describes the
  exchange byte by byte.
}
\examples{
if (requireNamespace("callr", quietly = TRUE)) {
  set.seed(1)
  x <- matrix(runif(300), ncol = 3, dimnames = list(NULL, c("a", "b", "c")))
  y <- drop(x \%*\% c(1, -2, 3)) + rnorm(100, sd = 0.1)
  fit <- talvoro(x = x, y = y, ntree = 20, hcut = 0, nthreads = 1, seed = 1)

  # A free port, and the service in a background R process; it ends by
  # itself after 10 idle seconds.
  port <- NULL
  while (is.null(port)) {
    try_port <- 20000L + sample.int(30000L, 1L)
    socket <- tryCatch(serverSocket(try_port), error = function(e) NULL)
    if (!is.null(socket)) { close(socket); port <- try_port }
  }
  server <- callr::r_bg(function(fit, port, libs) {
    .libPaths(libs)
    talvoro::talvoro_serve(fit, port, timeout = 10, nthreads = 2)
  }, args = list(fit = fit, port = port, libs = .libPaths()))

  # Connect once the service listens.
  client <- NULL
  for (i in 1:200) {
    client <- tryCatch(suppressWarnings(talvoro_client("127.0.0.1", port, timeout = 5)),
                       error = function(e) NULL)
    if (!is.null(client) || !server$is_alive()) break
    Sys.sleep(0.05)
  }
  if (!is.null(client)) {
    print(status(client))
    served <- predict(client, x[1:5, ])
    local <- predict(fit, x[1:5, ])$predictions
    print(cbind(served, local))   # equal up to single precision
    talvoro_shutdown(client)
  }
  server$wait(10000)
  if (server$is_alive()) server$kill()
}
}
\keyword{models}
