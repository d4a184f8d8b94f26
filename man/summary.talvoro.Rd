\name{summary.talvoro}
\alias{summary.talvoro}
\alias{print.talvoro_summary}
\title{Summarise the Trees of a talvoro Forest}
\description{
  Reads a grown forest's saved trees: how many of its leaves predict
  through their own lasso fit and how many predict their mean, how many
  leaves its trees have, and how often each feature of the design (the
  covariates and, in a lasso forest, their squares, products or custom
  columns) is used by a split.
}
\usage{
\method{summary}{talvoro}(object, ...)
\method{print}{talvoro_summary}(x, digits = max(3L, getOption("digits") - 3L), top = 15L, ...)
}
\arguments{
  \item{object}{a forest returned by \code{\link{talvoro}}.}
  \item{x}{a \code{"talvoro_summary"} object.}
  \item{digits}{digits of the printed feature table.}
  \item{top}{the number of most used features printed.}
  \item{...}{ignored.}
}
\value{
  An object of class \code{"talvoro_summary"}, a list with
  \item{leaves}{the numbers of leaves in all (\code{total}), of lasso leaves
    and of mean leaves.}
  \item{lasso.share}{the share of lasso leaves.}
  \item{leaves.per.tree, leaf.count}{the mean, smallest, median and largest
    number of leaves per tree, and the leaves of every tree.}
  \item{splits}{the numbers of CART and of lasso splits; a level-set split
    of a factor grown with \code{factors = "native"} is a CART split.}
  \item{feature.use}{a data frame, most used first: for each feature the
    CART splits on it (\code{cart}, level-set splits on a native factor
    counted at that factor), the lasso splits whose score has a
    nonzero coefficient for it (\code{lasso}) and both (\code{total}).}
  \item{prediction.error, r.squared}{as in the forest.}
  \item{call, hcut, design, ntree, n}{the forest's call, augmentation
    order, the design its node lassos regress on in words (the order, or
    the covariates and the \code{augment} columns), number of trees and of
    cases, for \code{print}.}
}
\seealso{\code{\link{talvoro}}}
\examples{
set.seed(1)
n <- 200
d <- data.frame(x1 = runif(n), x2 = runif(n), x3 = runif(n))
d$y <- 3 * (d$x1 > 0.5) + 2 * d$x2 + rnorm(n, sd = 0.3)
s <- summary(talvoro(y ~ ., data = d, ntree = 20, nthreads = 2, seed = 7))
s
s$feature.use
}
