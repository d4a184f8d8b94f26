\name{talvoro-package}
\alias{talvoro-package}
\docType{package}
\title{Forests of Lasso Trees}
\description{
  talvoro grows forests of regression trees whose nodes may predict through
  their own cross-validated lasso fits on an augmented design, and may be
  split by thresholding their lasso scores; restores saved forests to predict
  new data; fits cross-validated lasso paths by coordinate descent; and serves
  forest predictions to TCP clients in real time.
}
\details{
  The main functions are \code{talvoro} (grow a forest), \code{predict} on a
  grown forest, \code{talvoro_lasso} (a cross-validated lasso path) and
  \code{talvoro_serve} with \code{talvoro_client} (the real-time service).
}
\keyword{package}
