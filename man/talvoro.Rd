\name{talvoro}
\alias{talvoro}
\alias{print.talvoro}
\alias{plot.talvoro}
\title{Grow a Forest of Best-First Regression Trees}
\description{
  Grows a regression forest on bootstrap samples.  Every tree is grown
  best-first: the leaves that may still be split form a frontier, each with
  the best split its search found, and the leaf whose split removes the most
  in-bag risk is split next, until the tree has \code{leaves} leaves, no leaf
  can be split, or (with a risk window) the out-of-bag risk has stopped
  improving.  With \code{hcut = 0} every node predicts its in-bag mean and
  every split is a CART split on one covariate (a CART forest); with
  \code{hcut > 0} nodes may carry their own cross-validated lasso fits (see
  \code{talvoro_lasso_control()}).  Out-of-bag predictions, the error by
  number of trees and per-tree risk series are returned.
}
\usage{
talvoro(formula = NULL, data = NULL, x = NULL, y = NULL, ntree = 500L,
        mtry = NULL, nodesize = 5L, nsplit = 0L, leaves = NULL, lag = 0L,
        strikeout = 0L, hcut = 2L, lasso = talvoro_lasso_control(),
        augment = NULL, split.choice = TRUE, root.cart = FALSE,
        leaf.mean = FALSE, daughters = c("lasso", "together", "each"),
        oob.gain = TRUE, lambda.1se.fallback = FALSE, node.center = FALSE,
        node.restrict = TRUE, basis = NULL, bootstrap = "by.root",
        replace = TRUE, sampsize = NULL, case.wt = NULL, perf.block = 1L,
        membership = FALSE, nthreads = -1L, seed = NULL, verbose = TRUE,
        factors = c("rank", "native"), na.action = na.fail)

\method{print}{talvoro}(x, ...)
\method{plot}{talvoro}(x, type = c("error", "risk"), tree = 1L, ...)
}
\arguments{
  \item{formula, data}{a model formula with a numeric response and the data
    frame it refers to.  Alternatively give \code{x} and \code{y}.}
  \item{x}{numeric matrix or data frame of covariates (one row per case, at
    least two cases).  A data frame may hold numeric, logical, factor and
    character columns: character columns are factors, ordered factors and
    logicals are passed as their integer codes, and unordered factors are
    coded as \code{factors} says.  For \code{print} and \code{plot}, the
    grown forest.}
  \item{y}{numeric response, one value per row of \code{x}.}
  \item{ntree}{number of trees.}
  \item{mtry}{number of covariates drawn at random for each node's CART
    search; default \code{max(1, floor(p / 3))}.}
  \item{nodesize}{a node is split only when it holds at least
    \code{2 * nodesize} in-bag entries (bootstrap repeats counted).}
  \item{nsplit}{number of random split points tried per drawn covariate;
    0 tries every distinct value.}
  \item{leaves}{the leaf budget of each tree.  The default,
    \code{2 * sampsize / nodesize} capped at the sample size, rarely binds;
    lasso forests cap it at 128 leaves.
    The four risk series hold \code{ntree * leaves} values each.}
  \item{lag, strikeout}{the out-of-bag risk window: with \code{lag > 0}, a
    tree stops growing once the mean of the last \code{lag} out-of-bag risks
    has risen \code{strikeout} times.}
  \item{hcut}{augmentation order of the node lassos: 0 grows a CART forest;
    1 uses the covariates, 2 adds their squares, 3 pairwise products, 4
    three-way and 5 four-way products.  The default, a lasso forest over the
    covariates and their squares with CART splits beside lasso splits,
    out-of-bag gains and restricted leaves, is what \file{bench/accuracy.R}
    found best.}
  \item{lasso, augment, split.choice, root.cart, leaf.mean, daughters,
    oob.gain, lambda.1se.fallback, node.center, node.restrict, basis}{settings
    of lasso forests (\code{hcut > 0}); see
    \code{talvoro_lasso_control()} and \code{talvoro_basis()}.
    They have no effect on a CART forest.}
  \item{bootstrap}{\code{"by.root"} (each tree draws its own sample),
    \code{"none"} (every case in bag once in every tree; no out-of-bag
    error), or an integer matrix of counts with one row per case and one
    column per tree, every column drawing the same number of cases.}
  \item{replace}{with \code{"by.root"}: draw with replacement (default) or
    without.}
  \item{sampsize}{sample size of \code{"by.root"}; default the number of
    cases with replacement and \code{floor(0.632 n)} without.}
  \item{case.wt}{non-negative case weights for the bootstrap draw (cases of
    weight 0 are never drawn).}
  \item{perf.block}{the out-of-bag error is computed after every
    \code{perf.block} trees and after the last.}
  \item{membership}{return each case's leaf and bootstrap count per tree.}
  \item{nthreads}{number of threads for the trees; -1 uses all.  The trees do
    not depend on it; ensemble sums agree up to rounding.}
  \item{seed}{a nonzero whole number; the same seed grows the same forest.
    By default one is drawn from R's generator.}
  \item{verbose}{when \code{TRUE}, a grow that runs longer than a few
    seconds prints its progress and an estimate of the time left, every few
    seconds (\code{options(talvoro.progress.seconds = s)} sets the interval).
    Whatever \code{verbose}, an interrupt (Ctrl-C) stops the grow at the
    trees' next turn with the error \code{"talvoro: interrupted"}.}
  \item{type}{for \code{plot}: \code{"error"} draws the out-of-bag error
    against the number of trees; \code{"risk"} draws the in-bag and
    out-of-bag risk of tree \code{tree} against its number of leaves.}
  \item{tree}{for \code{plot} with \code{type = "risk"}: the tree to draw.}
  \item{factors}{how unordered factor covariates are split.
    \code{"rank"} (the default) codes each level by the rank of its mean
    response over the training cases, so that the trees split the levels
    in that order; for squared-error splits this finds the best two-way
    partition of the levels at the root.  \code{"native"} passes the level
    codes and splits them by sets of levels (all partitions of the levels
    present at a node when there are fewer than its cases, random ones
    otherwise).  Native factors are left out of the nodes' lasso fits, cannot
    be combined with \code{node.center}, and a saved forest holds level sets
    of at most \code{32 * (p + 1)} levels, \code{p} the number of design
    features (at least 64).  The coding is kept in \code{forest$xcoding}
    and applied to new data by \code{\link{predict.talvoro}}.}
  \item{na.action}{\code{na.fail} (the default): a missing value in a
    covariate or in the response is an error naming the column;
    \code{na.omit} drops those rows and records them in \code{na.action}
    of the result.}
  \item{...}{passed to \code{\link[graphics]{plot}}; ignored by \code{print}.}
}
\value{
  An object of class \code{"talvoro"}, a list with, among others:
  \item{predictions}{out-of-bag predictions (NA for a case that was in bag
    in every tree).}
  \item{predicted.all}{each case averaged over the trees that drew it.}
  \item{prediction.error}{out-of-bag mean squared error.}
  \item{r.squared}{\code{1 - prediction.error / var(y)} over the cases with
    out-of-bag predictions.}
  \item{perfRegr}{out-of-bag error after each number of trees (NA between
    blocks of \code{perf.block} trees).}
  \item{leafCount}{leaves of each tree.}
  \item{emprRisk, oobEmprRisk}{\code{ntree x leaves} matrices: row \code{t},
    column \code{k} holds the in-bag and out-of-bag mean squared errors of
    tree \code{t} when it had \code{k} leaves, each leaf predicting with its
    own fit; NA beyond the tree's last split.}
  \item{emprRiskCart, oobEmprRiskCart}{the same with every leaf predicting
    its mean.}
  \item{membership, inbag}{with \code{membership = TRUE}: \code{n x ntree}
    matrices of each case's leaf and bootstrap count.}
  \item{forest}{the native forest elements under their own names
    (\code{"treeID"}, \code{"nodeID"}, \code{"seed"}, \ldots) and the training
    data, for \code{\link{predict.talvoro}}.}
}
\seealso{\code{\link{predict.talvoro}}, \code{\link{summary.talvoro}},
  \code{\link{talvoro_lasso}}}
\examples{
set.seed(1)
n <- 200
d <- data.frame(x1 = runif(n), x2 = runif(n), x3 = runif(n))
d$y <- 3 * (d$x1 > 0.5) + 2 * d$x2 + rnorm(n, sd = 0.3)
fit <- talvoro(y ~ ., data = d, ntree = 50, seed = 7)
print(fit)
plot(fit)
plot(fit, type = "risk", tree = 1)
}
