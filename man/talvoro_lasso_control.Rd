\name{talvoro_lasso_control}
\alias{talvoro_lasso_control}
\title{Settings of the Node Lassos of a Lasso Forest}
\description{
  In a lasso forest (\code{talvoro(hcut > 0)}) every node that may carry a
  lasso -- the root and both candidate daughters of every lasso split --
  fits a cross-validated lasso path on its in-bag cases (bootstrap repeats
  count once per repeat) over the augmented design, and keeps the
  coefficients of the penalty with the smallest cross-validated error.
  \code{talvoro_lasso_control} gathers the settings of these fits for the
  \code{lasso} argument of \code{\link{talvoro}}.  The arguments of
  \code{talvoro} that decide how lasso and CART splits and leaves compete
  are described here too.
}
\usage{
talvoro_lasso_control(nfolds = 3, nlambda = 30, lambda.eps = 1e-3,
                      lambda.min.ratio = 1e-3, thresh = 1e-4, maxit = 1e5,
                      type = c("covariance", "naive"), weights = NULL)
}
\arguments{
  \item{nfolds}{folds of each node's cross-validation; 0 or 1 keeps the
    smallest penalty without cross-validation.  A node with fewer in-bag
    entries than folds has no usable lasso (its lasso fit counts as null).}
  \item{nlambda}{length of each path's penalty grid, from the smallest
    penalty that keeps every coefficient at zero down to
    \code{lambda.eps} times it, evenly spaced on the log scale.  Node fits
    select their penalty as well from 30 values as from 100, at a third of
    the cost.  A grid of one value holds the smallest penalty,
    \code{lambda.eps} times the largest.}
  \item{lambda.eps}{the smallest penalty as a fraction of the largest.}
  \item{lambda.min.ratio}{thins the grid: penalties at or below this
    fraction of the largest are dropped, except the smallest.}
  \item{thresh}{convergence threshold of coordinate descent (change of the
    penalised objective per coordinate on the standardised scale).  Node
    fits need less precision than a single lasso: with \code{1e-4} and 3
    folds the forests of \file{bench/accuracy.R} were about as accurate as
    with \code{1e-5} and 5 folds, grown in under half the time (and
    \code{1e-7} costs several times more again).}
  \item{maxit}{largest number of coordinate updates per active-set phase.}
  \item{type}{\code{"covariance"} keeps inner products between active
    columns (fast for the small designs of nodes); \code{"naive"} updates
    residuals.}
  \item{weights}{optional non-negative weights, one per training case, for
    the node lassos and node centers only: the cut of a lasso split, the
    mean of a mean node, the CART splits and a restricted leaf's ranges
    count every in-bag case alike, weight 0 included.}
}
\section{Option arguments of talvoro()}{
  \describe{
    \item{\code{daughters}}{\code{"lasso"} (default): both daughters of a
      lasso split are lasso nodes.  \code{"together"}: both are lasso nodes
      when the sum of their in-bag lasso risks is not below the sum of their
      mean risks, both mean nodes otherwise; \code{"each"}: each daughter by
      its own risks.  In bag a lasso never has a larger risk than the mean,
      so these two make the daughters mean nodes unless the risks tie.}
    \item{\code{split.choice}}{a lasso node also gets a CART candidate split
      and the split whose daughters have the smaller summed risk is carried
      out (CART on ties); mean nodes are then split by CART.}
    \item{\code{root.cart}}{at the root only: when the CART daughters are no
      worse, the root becomes a mean node and the tree a CART tree.}
    \item{\code{leaf.mean}}{a lasso leaf whose in-bag lasso risk is not below
      its mean risk predicts its mean.}
    \item{\code{oob.gain}}{splits are ranked and chosen by out-of-bag instead
      of in-bag risks.  The out-of-bag cases that choose a tree's splits
      are those its out-of-bag error is computed on, so the forest's
      out-of-bag error (\code{prediction.error}) is then somewhat
      optimistic: on Boston's and Friedman's data it came out 5 to 15
      percent lower, measured against the error on held-out data, than with
      \code{oob.gain = FALSE}.
      The strike window (\code{lag}, \code{strikeout}), which stops a tree
      by its out-of-bag risk, adds to this.  Compare such forests with others
      on held-out data.}
    \item{\code{lambda.1se.fallback}}{a node whose minimum-error penalty has
      no non-zero coefficient takes the smallest penalty within one standard
      error instead, when that one has.}
    \item{\code{node.center}}{each node's lasso regresses on the terms of a
      basis dictionary (\code{basis}, see \code{\link{talvoro_basis}}),
      centered at the node's weighted mean of the centered sources.}
    \item{\code{node.restrict}}{a lasso leaf predicts out-of-bag and new cases
      from source values clamped to the range it saw in bag, and within its
      in-bag response range.  This keeps leaves with squares or products
      from extrapolating wildly.  It is on by default and off for forests
      with \code{augment} columns but no \code{basis}.  It changes only
      those predictions: the trees are grown, and their risk series
      (\code{emprRisk}, \code{oobEmprRisk}) and in-bag predictions
      (\code{predicted.all}) computed, from the leaves' own fits,
      unclamped.  At \code{hcut} 3 or more the nodes see the design
      through the basis dictionary, whose products of a covariate constant
      in a node are left out only when they are constant themselves (see
      \sQuote{The augmentation order} in \code{\link{talvoro}}), so
      there the trees may differ from those grown without it.}
  }
  Any of \code{daughters != "lasso"}, \code{split.choice}, \code{root.cart}
  and \code{leaf.mean} also lets mean nodes be split by CART and keeps a
  lasso split whose daughter's lasso fails (that daughter becomes a mean
  node); without them a lasso forest splits lasso nodes by lasso only.

  With \code{node.center} or \code{node.restrict} and no \code{basis}, the
  dictionary is the augmented design of order \code{hcut} itself (the
  covariates, their squares, then products), its terms beyond the
  covariates passed as custom columns; native factors
  (\code{factors = "native"}) get no squares or products in it.
}
\value{A list of class \code{"talvoro_lasso_control"}.}
\seealso{\code{\link{talvoro}}, \code{\link{talvoro_basis}}}
\examples{
set.seed(1)
x <- matrix(runif(300 * 4), 300, 4)
y <- 3 * x[, 1] + 2 * x[, 2]^2 + rnorm(300, sd = 0.3)
f <- talvoro(x = x, y = y, ntree = 20, hcut = 2, leaves = 8,
             lasso = talvoro_lasso_control(nfolds = 5), nthreads = 2)
f
}
