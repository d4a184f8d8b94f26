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
  \code{timeout} seconds.  \code{talvoro_client} connects to such a service;
  \code{predict} sends rows and returns their predictions.
}
\usage{
talvoro_serve(fit, port, host = "127.0.0.1", timeout = 60, nthreads = -1)

talvoro_client(host = "127.0.0.1", port, timeout = 60)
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
    \code{"0.0.0.0"} accepts every network.  The service has no
    authentication, and any client that reaches it may shut it down.  For
    \code{talvoro_client}, the address of the service.}
  \item{timeout}{for \code{talvoro_serve}, the seconds without any client
    activity after which the service ends; 0 ends it at once when nobody is
    waiting.  For \code{talvoro_client}, the seconds to wait for the
    connection and for each reply.}
  \item{nthreads}{threads of the service; \code{-1} takes all.  One thread
    serves the network; the others predict each batch with all trees.}
  \item{object, con, client}{a \code{"talvoro_client"}.}
  \item{newdata}{a numeric matrix or data frame with the forest's covariates
    in their order.}
  \item{wait}{seconds to wait for a batch's predictions.}
  \item{...}{unused.}
}
\details{
  \code{talvoro_serve} blocks the R session while it serves; start it in a
  background process (for example with \pkg{callr}) to use a client from the
  same machine.

  \code{predict} opens a batch, sends each row as one line of text, closes
  the batch, waits until it is predicted and fetches the results.  Rows with
  missing values are refused by the service and come back as \code{NA}.
  Predictions travel in single precision.  More than 65535 rows are sent as
  several batches.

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
\examples{
\dontrun{
fit <- talvoro(x = as.matrix(mtcars[, -1]), y = mtcars$mpg, ntree = 100)
server <- callr::r_bg(function(fit) talvoro::talvoro_serve(fit, 8765),
                      args = list(fit = fit))
client <- talvoro_client("127.0.0.1", 8765)
predict(client, mtcars[1:5, -1])
status(client)
talvoro_shutdown(client)
}
}
\keyword{models}
