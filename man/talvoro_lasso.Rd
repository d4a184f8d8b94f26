\name{talvoro_lasso}
\alias{talvoro_lasso}
\alias{print.talvoro_lasso}
\alias{coef.talvoro_lasso}
\alias{predict.talvoro_lasso}
\alias{plot.talvoro_lasso}
\title{Cross-Validated Lasso Path by Coordinate Descent}
\description{
  Fits a linear lasso regression of \code{y} on the columns of \code{x} over a
  decreasing path of penalties by cyclic coordinate descent with warm starts,
  and chooses the penalty by k-fold cross-validation (minimum mean squared
  error, with the one-standard-error rule beside it).  The folds are fitted
  in parallel.
}
\usage{
talvoro_lasso(x, y, weights = NULL, nfolds = 10, nlambda = 100, lambda = NULL,
              lambda.eps = 1e-4, thresh = 1e-7, maxit = 1e5,
              type = c("covariance", "naive"), nthreads = -1, seed = -1L)

\method{print}{talvoro_lasso}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{coef}{talvoro_lasso}(object, s = "lambda.min", ...)
\method{predict}{talvoro_lasso}(object, newx, s = "lambda.min", ...)
\method{plot}{talvoro_lasso}(x, sign.lambda = 1, ...)
}
\arguments{
  \item{x}{numeric matrix or data frame of covariates, one row per case, at
    least two rows; no missing or infinite values.  A matrix of the
    \pkg{Matrix} package (a sparse one, say) is taken as its dense copy.  For \code{print} and
    \code{plot}, the fitted object.}
  \item{y}{numeric response, one value per row of \code{x}.  Values so large
    that the fit's sums would overflow are refused with an error; the
    limits fall with the number of cases n: for \code{x},
    \eqn{\sqrt{M / (4n)}}{sqrt(M / (4 n))} in absolute value, and for
    \code{y} the same without cross-validation and
    \eqn{(M / (256 n))^{1/4}}{(M / (256 n))^(1/4)} with it, whose standard
    errors sum fourth powers (\eqn{M} is \code{.Machine$double.xmax}; for
    n = 100 about 6.7e152 and 9.2e75); rescale them.}
  \item{weights}{optional non-negative case weights (not all zero); they are
    normalised to sum one.  They weight the fits; the cross-validated errors
    are unweighted (see Details), so that a case of weight 0 still counts
    in them: drop such cases to leave them out of the selection.}
  \item{nfolds}{number of folds, from 2 to the number of cases; 0 or 1 fits
    the path without cross-validation (the smallest lambda is then
    selected).}
  \item{nlambda}{number of lambdas of the generated grid (at least 1); ignored
    when \code{lambda} is given.  A grid of one lambda holds the smallest,
    \code{lambda.eps} times the largest.}
  \item{lambda}{optional grid of penalties on the scale of \code{y} (as in
    glmnet); it is sorted decreasingly.}
  \item{lambda.eps}{smallest lambda of the generated grid as a fraction of the
    largest, strictly between 0 and 1.}
  \item{thresh}{convergence threshold of the active-set sweeps.}
  \item{maxit}{bound on the coordinate updates of one active phase (the
    sweeps over the active covariates at one lambda).  A lambda ends when a
    sweep over every covariate adds none to the active set, whether or not
    the active phase converged: a \code{maxit} that binds leaves the
    coefficients short of convergence, without a warning.}
  \item{type}{\code{"covariance"} updates the gradient through inner products
    between covariates, computed as covariates enter (best for many cases and
    few covariates); \code{"naive"} keeps the residual (best for many
    covariates).}
  \item{nthreads}{threads for the fold fits; -1 (or any negative number)
    uses all, as many as OpenMP offers (\env{OMP_NUM_THREADS} and
    \env{OMP_THREAD_LIMIT}, as set when R started, cap any number).}
  \item{seed}{nonzero whole number seeding the fold assignment (a seed and
    its negative are the same seed, as in \code{\link{talvoro}}); the same
    seed gives the same folds and selection on any number of threads.  The
    default is a fixed seed, so the folds do not follow \code{set.seed()}.}
  \item{object}{a \code{"talvoro_lasso"} object.}
  \item{s}{which lambda: \code{"lambda.min"}, \code{"lambda.1se"}, or path
    indices (1 is the largest lambda).}
  \item{newx}{matrix (of base R or the \pkg{Matrix} package) or data frame of new cases with the columns of
    \code{x}: matched by name when both \code{x} and \code{newx} have
    column names (other columns of \code{newx} are left out, and an error
    names any column of the fit that \code{newx} lacks), by position
    otherwise; a warning says so when names are there but cannot be matched
    (the fit's names repeat one, or a column of \code{newx} has none).  A vector is one case, or, for a fit on a
    single covariate, one value per case.  Missing: the fitted values of the
    training cases.}
  \item{digits}{significant digits printed.}
  \item{sign.lambda}{1 plots against log(lambda), -1 against -log(lambda).}
  \item{\dots}{for \code{plot}: graphical arguments (\code{xlab},
    \code{ylab}, \code{ylim}, \code{main}, ...), which replace the method's
    own, with \code{col} and \code{pch} for the points of the mean errors;
    ignored elsewhere.}
}
\details{
  The lasso is solved on standardised data: the response and every column are
  centred with the case weights and scaled to unit weighted norm; the library
  minimises \eqn{\frac{1}{2}\|\tilde y - \tilde X\beta\|^2 + \lambda\|\beta\|_1}.
  The object reports \code{lambda} on the scale of \code{y}, multiplied by the
  weighted population standard deviation of \code{y}, which makes it the
  \code{lambda} of \code{glmnet} with \code{standardize = TRUE}; the
  standardised values are kept as \code{lambda.std}.  Coefficients are on the
  original scale of \code{x}.

  A constant response, or covariates that are all constant, give the null
  path: one lambda (0) with the mean as intercept.  The library's tolerance
  is absolute: a response or a column whose weighted standard deviation is
  at most 1e-9 counts as constant, and a warning says so when such a
  response or column is not exactly constant (rescale it).  Likewise a
  coefficient counts as zero when it is at most 1e-9 on the scale of
  \code{x}: cross-validation takes a fold whose coefficients are all that
  small for a null fit, so covariates in units some 1e9 times those of the
  response (a response near 1 against amounts in the billions) leave no
  error curve, and a warning says so; rescale \code{x}.

  Cross-validation fits each fold's path on the fold's training cases,
  standardised on their own, at the same standardised penalties
  (\code{lambda.std}; a generated grid is generated from the fold's own
  data), and predicts the fold's test cases at each lambda of the full path
  from the fold path's nearest lambda.  A fold's error at a lambda is the
  mean squared error over its test cases; \code{cvm} is the mean of the
  folds' errors and \code{cvsd} their standard deviation (divided by the
  number of folds, not one less) over the square root of the number of
  folds.  A fold whose path is null (for example, a constant response on its
  training cases) takes no part.  Penalties standardised per fold differ
  from \code{cv.glmnet}, which fits every fold at the same penalty on the
  scale of \code{y}; the two error curves therefore differ somewhat,
  most where the folds' responses spread differently.
}
\value{
  An object of class \code{"talvoro_lasso"}, a list with
  \item{lambda, lambda.std}{the path's penalties, on the scale of \code{y} and
    standardised.}
  \item{beta}{matrix (covariates + 1) x lambdas: intercept and coefficients.}
  \item{df}{number of non-zero coefficients per lambda.}
  \item{iterations}{outer iterations spent at each lambda.}
  \item{fitted.values}{matrix cases x lambdas.}
  \item{cvm, cvsd, cvup, cvlo}{mean cross-validated error, its standard error
    and mean plus and minus one standard error (\code{NULL} without
    cross-validation, or when it selected a lambda without covariates).}
  \item{cv.selected.null}{\code{TRUE} when cross-validation selected a
    lambda without covariates: the library then keeps no error curve, but
    \code{lambda.min}, \code{lambda.1se} and their indices are given.}
  \item{lambda.min, lambda.1se}{the lambda of minimum error and the largest
    lambda within one standard error of it.}
  \item{index}{their path indices (\code{min}, \code{1se}).}
  \item{index.1se.smallest}{the path index of the smallest lambda within one
    standard error.}
  \item{nfolds, type, nobs, y.sd, seed, cpu.time, call}{the settings, the
    scale of \code{y}, and the processor time of the native call.}
  \item{named.columns}{whether \code{x} had column names, which
    \code{predict} then matches.}
}
\examples{
set.seed(1)
x <- matrix(rnorm(200 * 10), 200, 10)
y <- drop(x[, 1:3] \%*\% c(2, -1, 0.5)) + rnorm(200)
fit <- talvoro_lasso(x, y, nfolds = 5, nthreads = 1)
print(fit)
coef(fit, s = "lambda.1se")
head(predict(fit, x[1:5, ]))
plot(fit)
}
\keyword{regression}
