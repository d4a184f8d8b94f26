\name{talvoro_basis}
\alias{talvoro_basis}
\alias{print.talvoro_basis}
\title{Node Basis Dictionary for Centered and Restricted Lasso Leaves}
\description{
  Builds the basis dictionary of a lasso forest grown with
  \code{node.center = TRUE} or \code{node.restrict = TRUE}
  (\code{\link{talvoro}}).  Each term of the dictionary is a product of
  powers of source variables.  With \code{node.center} every node regresses
  on the terms with the centered sources taken relative to the node's own
  weighted mean, so that its lasso is a local polynomial around the node;
  with \code{node.restrict} a leaf's prediction uses source values clamped to
  the leaf's in-bag range.
}
\usage{
talvoro_basis(formula, data, center = TRUE)
\method{print}{talvoro_basis}(x, ...)
}
\arguments{
  \item{formula}{one-sided formula of terms: variables, \code{I(v^k)} with a
    whole power \code{k >= 1}, and \code{:} products of them, as in
    \code{~ x1 + x2 + I(x1^2) + x1:x2}.}
  \item{data}{data frame holding the variables, one row per training case.}
  \item{center}{\code{TRUE} (all sources), \code{FALSE}, or the names of the
    sources to center at each node.  Without \code{node.center} no source is
    centered.}
  \item{x}{a \code{"talvoro_basis"}; \code{print} shows its terms and
    centered variables.}
  \item{...}{ignored.}
}
\details{
  Term \code{j} stands in for column \code{j} of the forest's design, so
  the dictionary needs at least as many terms as covariates; terms beyond
  the covariates are evaluated (uncentered) and passed as custom
  augmentation columns.  New data given to \code{predict} must hold the
  source variables.  \code{~ .} takes every variable of \code{data}; a
  forest refuses a dictionary whose variables include its response.
}
\value{
  An object of class \code{"talvoro_basis"}: the eight-element dictionary
  list of the native call (active flag, number of sources, source matrix,
  number of terms, term offsets, parent indices, parent powers, center
  mask), with the source names and term labels as attributes.
}
\seealso{\code{\link{talvoro}}, \code{\link{talvoro_lasso_control}}}
\examples{
set.seed(2)
d <- data.frame(x1 = runif(200), x2 = runif(200))
d$y <- sin(4 * d$x1) + d$x2 + rnorm(200, sd = 0.1)
b <- talvoro_basis(~ x1 + x2 + I(x1^2) + x1:x2, d)
f <- talvoro(y ~ x1 + x2, d, ntree = 20, hcut = 1, leaves = 8,
             node.center = TRUE, basis = b, nthreads = 2)
f
}
