\name{talvoro-package}
\alias{talvoro-package}
\docType{package}
\title{Forests of Lasso Trees}
\description{
  talvoro grows forests of regression trees whose nodes may predict through
  their own cross-validated lasso fits on an augmented design, and may be
  split by thresholding their lasso predictions; restores saved forests to
  predict new data; fits cross-validated lasso paths by coordinate descent;
  and serves forest predictions to TCP clients in real time.  Its native
  library is written in C++17 and runs trees, folds and service batches on
  OpenMP threads.
}
\details{
  \describe{
    \item{\code{\link{talvoro}}}{grows a forest: best-first trees on
      bootstrap samples, with mean nodes and lasso nodes, CART splits and
      lasso splits, a leaf budget and an optional strike window on the
      out-of-bag risk; numeric, logical and factor covariates.  Its help
      page explains these in plain words.}
    \item{\code{\link{talvoro_lasso_control}}, \code{\link{talvoro_basis}}}{the
      settings of the node lassos, and node basis dictionaries for centered
      and restricted lasso leaves.}
    \item{\code{\link{predict.talvoro}}}{restores a grown (or saved and
      read back) forest and predicts new cases.}
    \item{\code{\link{talvoro_lasso}}}{one cross-validated lasso path, on the
      scale and with the penalties of \pkg{glmnet}.}
    \item{\code{\link{talvoro_serve}}, \code{\link{talvoro_client}}}{the
      real-time service and its R client; a Python client is installed in
      \code{system.file("clients", package = "talvoro")}.}
  }
  The trees and the fold assignments do not depend on the number of
  threads: every random decision of a tree, and every fold assignment,
  draws from its own seeded stream.  Ensemble averages add the trees in the
  order the threads finish them, so they agree from one call to the next
  to rounding (about 1e-15), not always bit for bit.

  In a forked session (the children of \code{parallel::mclapply} or
  \code{mcparallel}) every call runs on one thread: a forked child cannot
  use the threads its parent's OpenMP runtime recorded, whichever package
  ran them.  The fork is noticed when talvoro is loaded before it, so load
  it in the parent; use a socket cluster (\code{parallel::makePSOCKcluster})
  for children that use threads.
}
\seealso{
  The package's README describes the service's wire protocol and compares
  talvoro with \pkg{glmnet}, \pkg{ranger} and \pkg{grf}.
}
\examples{
set.seed(3)
d <- data.frame(x1 = runif(150), x2 = runif(150))
d$y <- sin(3 * d$x1) + d$x2 + rnorm(150, sd = 0.1)
fit <- talvoro(y ~ ., d, ntree = 30, nthreads = 2, seed = 3)
fit
head(predict(fit, d, nthreads = 2)$predictions)
}
\keyword{package}
