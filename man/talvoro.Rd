\name{talvoro}
\alias{talvoro}
\alias{print.talvoro}
\alias{plot.talvoro}
\title{Grow a Forest of Lasso Trees}
\description{
  Grows a regression forest on bootstrap samples.  Every tree is grown
  best-first, and every node of a tree either predicts its in-bag mean (a
  mean node) or predicts through its own cross-validated lasso fit on an
  augmented design of the covariates (a lasso node).  A node is split either
  by a CART split on one covariate or by a lasso split, which cuts the
  node's own lasso predictions at a threshold.  With \code{hcut = 0} the
  forest is a plain CART forest.  Out-of-bag predictions, the error by
  number of trees and per-tree risk series are returned, together with
  everything \code{\link{predict.talvoro}} needs to predict new data later.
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
    frame it refers to (a matrix with column names serves as one; with
    \code{x} and \code{y}, \code{data} is not used and a warning says so).  Each term is one covariate: a variable or a
    transformation of variables such as \code{log(a)} or \code{I(a * b)},
    which \code{predict} evaluates on new data again; interactions
    (\code{a:b}) and terms of several columns (\code{poly(a, 2)}) are
    refused.  Alternatively give \code{x} and \code{y}.}
  \item{x}{numeric matrix or data frame of covariates (one row per case, at
    least two cases).  A data frame may hold numeric, logical, factor and
    character columns: character columns are factors, ordered factors and
    logicals are passed as their integer codes, and unordered factors are
    coded as \code{factors} says.  Rows with missing values are refused or
    dropped, as \code{na.action} says.  Infinite values are split like any
    other value by a CART forest (\code{hcut = 0}); a lasso forest, whose
    node lassos regress on the covariates, refuses them with an error
    naming the columns, and from \code{hcut = 2}, whose designs hold the
    squares, covariates beyond about 1.3e154 in absolute value.  A node
    splits only on covariates whose variance
    over its cases is above 1e-9, an absolute tolerance: a covariate on a
    very small scale is never split on, and a warning names it (rescale
    it).  For \code{print} and \code{plot}, the grown
    forest.}
  \item{y}{numeric response, one finite value per row of \code{x}: a vector, or
    a data frame of one column.  A node is split only when the variance of
    its response is above 1e-9, an absolute tolerance (as are the 1e-9 by
    which two splits' sums of squares must differ for the later one to
    win): a response on a very small scale grows small trees, and one of
    variance below 1e-6 is warned of (rescale it), as is a constant one.  One so large that the
    split statistics would overflow (beyond about 1.3e154 divided by twice
    the number of cases) is refused.}
  \item{ntree}{number of trees.}
  \item{mtry}{number of covariates drawn at random for each node's CART
    search; default \code{max(1, floor(p / 3))} for \code{p} covariates.}
  \item{nodesize}{a node is split only when it holds at least
    \code{2 * nodesize} in-bag entries (bootstrap repeats counted).}
  \item{nsplit}{number of random split points tried per drawn covariate;
    0 tries every distinct value.}
  \item{leaves}{the leaf budget: the largest number of leaves a tree may
    get (see \sQuote{The model in plain words}).  The default,
    \code{2 * sampsize / nodesize} capped at the sample size, rarely binds
    for CART forests; lasso forests cap it at 128 leaves, or at one leaf
    per 20 cases of the sample when that is more.  A budget beyond
    the sample size is taken as the sample size, which no tree can exceed.
    The four risk series hold \code{ntree * leaves} values each.}
  \item{lag, strikeout}{the strike window on the out-of-bag risk: with
    \code{lag > 0}, a tree stops growing once the mean of its last
    \code{lag} out-of-bag risks has risen \code{strikeout} times (see
    \sQuote{The model in plain words}).  A window needs \code{strikeout} of
    at least 1; \code{lag = 0} (the default) has no window.  A tree enters
    at most one risk per leaf, so a window longer than the leaf budget never
    fills and stops no tree (it is taken as one of the budget's length plus
    one).}
  \item{hcut}{the augmentation order: the design that the node lassos work
    on.  0 grows a CART forest without any lasso; 1 uses the covariates
    themselves; 2 adds their squares; 3 adds all products of two covariates,
    4 of three and 5 of four.  The default, a lasso forest over the
    covariates and their squares with CART splits beside lasso splits,
    out-of-bag gains and restricted leaves, is what \file{bench/accuracy.R}
    found best.  The squares and products are of the covariates as given:
    a covariate far from zero (years, temperatures in kelvin) makes its
    square nearly collinear with itself, which the node lassos cannot
    separate, and the forest loses what the squares gave it (about twice
    the test error on Friedman's data shifted by 10); centre such
    covariates first, or grow with \code{node.center = TRUE}.  A node's fit
    whose coefficients are all at most 1e-9 on the covariates' scale counts
    as no fit (a mean leaf): covariates whose squares are some 1e9 times the
    response's units (a response near 1 against amounts near 1e5) lose
    their lasso leaves; rescale them.}
  \item{lasso}{the settings of the node lassos, from
    \code{\link{talvoro_lasso_control}()}.}
  \item{augment}{a numeric matrix of custom design columns, one row per
    case: the node lassos then regress on the covariates and these columns
    instead of squares and products, whatever the (positive) value of
    \code{hcut}, which then only makes the forest a lasso forest; from
    \code{hcut = 2} covariates whose squares would overflow are still
    refused, as without \code{augment} (grow with \code{hcut = 1} to
    take them).
    New data given to \code{predict} must come with the same columns.
    A CART forest (\code{hcut = 0}) has no node lassos and does not use
    them (a warning says so), nor a \code{basis} or \code{lasso}
    settings other than the defaults.}
  \item{split.choice, root.cart, leaf.mean, daughters, oob.gain,
    lambda.1se.fallback, node.center, node.restrict}{how lasso and CART
    splits and leaves compete, and how lasso leaves predict; each is
    described under \sQuote{Option arguments of talvoro()} in
    \code{\link{talvoro_lasso_control}}.  They have no effect on a CART
    forest (\code{hcut = 0}).}
  \item{basis}{a node basis dictionary from \code{\link{talvoro_basis}()},
    for \code{node.center} and \code{node.restrict}; by default the design
    of order \code{hcut} itself.  Its first terms stand for the covariates
    and any further terms become the design's further columns, so a basis
    of the covariates alone gives the design of order 1.  It is built on
    the training rows, in their order: a basis variable named as a numeric
    covariate must hold that covariate's values (an error says which do
    not).}
  \item{bootstrap}{\code{"by.root"} (each tree draws its own sample),
    \code{"none"} (every case in bag once in every tree; no out-of-bag
    error), or an integer matrix of counts with one row per case and one
    column per tree, every column drawing the same number of cases.}
  \item{replace}{with \code{"by.root"}: draw with replacement (default) or
    without.}
  \item{sampsize}{sample size of \code{"by.root"}; default the number of
    cases with replacement and \code{floor(0.632 n)} without.  Neither
    \code{sampsize} nor \code{replace} is used (a warning says so when
    either is given) with \code{bootstrap = "none"} or a count matrix.}
  \item{case.wt}{non-negative case weights for the bootstrap draw (cases of
    weight 0 are never drawn), with or without replacement: each draw
    takes a case with probability proportional to its weight among those
    not yet drawn.  Not used (a warning says so) with \code{bootstrap =
    "none"} or a count matrix, which draw nothing.}
  \item{perf.block}{the out-of-bag error is computed after every
    \code{perf.block} trees and after the last.}
  \item{membership}{return each case's leaf and bootstrap count per tree.}
  \item{nthreads}{number of threads for the trees, at most
    \eqn{2^{31} - 1}; -1 (or any negative number) uses all.  No more are
    used than OpenMP offers: \env{OMP_NUM_THREADS} and
    \env{OMP_THREAD_LIMIT}, as set when R started, cap it (changing them
    with \code{Sys.setenv} in a running session has no effect).  The trees
    do not depend on it; ensemble sums agree up to rounding.}
  \item{seed}{a nonzero whole number of absolute value below
    \eqn{2^{31} - 1}; a seed and its negative are the same seed, and the
    same seed grows the same forest,
    on any number of threads.  By default one is drawn from R's generator,
    so \code{set.seed()} makes the forest reproducible too.}
  \item{verbose}{when \code{TRUE}, a grow that runs longer than a few
    seconds prints its progress and an estimate of the time left, every few
    seconds (\code{options(talvoro.progress.seconds = s)} sets the interval).
    Whatever \code{verbose}, an interrupt (Ctrl-C) stops the grow at the
    trees' next turn with the error \code{"talvoro: interrupted"}; a time
    limit (\code{setTimeLimit}) stops it alike, with the limit's own message
    after \code{"talvoro: "}.}
  \item{type}{for \code{plot}: \code{"error"} draws the out-of-bag error
    against the number of trees; \code{"risk"} draws the in-bag and
    out-of-bag risk of tree \code{tree} against its number of leaves (the
    risk series \code{emprRisk} and \code{oobEmprRisk}).}
  \item{tree}{for \code{plot} with \code{type = "risk"}: the tree to draw.}
  \item{factors}{how unordered factor covariates are split.
    \code{"rank"} (the default) codes each level by the rank of its mean
    response over the training cases, so that the trees split the levels
    in that order; for squared-error splits this finds the best two-way
    partition of the levels at the root.  The ranks come from all training
    cases, the out-of-bag ones of each tree included, so the out-of-bag
    error is optimistic for a factor with many levels of few cases each (an
    identifier, say); judge such forests on held-out data, or use
    \code{"native"}.  \code{"native"} passes the level
    codes and splits them by sets of levels (all partitions of the levels
    present at a node when there are fewer than its cases, random ones
    otherwise).  Native factors are left out of the nodes' lasso fits, cannot
    be combined with \code{node.center}, and a saved forest holds level sets
    of at most \code{32 * (p + 1)} levels, \code{p} the number of design
    features (so at least 64 levels, for a design of one feature): a native factor with more levels (counting
    levels without a case) is an error naming it, raised before growing.  The coding is kept in \code{forest$xcoding}
    and applied to new data by \code{\link{predict.talvoro}}.}
  \item{na.action}{\code{na.fail} (the default): a missing value in a
    covariate or in the response is an error naming the column;
    \code{na.omit} drops those rows and records them in \code{na.action}
    of the result; \code{case.wt}, \code{augment}, a bootstrap matrix and
    the lasso \code{weights}, when given for every row, lose the same
    rows.}
  \item{...}{passed to \code{\link[graphics]{plot}} (to
    \code{\link[graphics]{matplot}} for \code{type = "risk"}), where
    they override the method's own settings such as \code{col},
    \code{lty}, \code{xlab} and \code{ylab}; ignored by \code{print}.}
}
\section{The model in plain words}{
  \describe{
    \item{Best-first trees}{A tree starts as one leaf, the root, holding the
      tree's bootstrap sample (the in-bag cases; the others are its
      out-of-bag cases).  Each leaf is searched once for its best split, and
      the gain of that split (how much it lowers the risk, the sum of
      squared errors, in bag or, with \code{oob.gain}, out of bag) is kept.
      Judged out of bag, a lasso fit needs out-of-bag cases to win against
      CART: in trees that draw every case (\code{bootstrap = "none"}, or
      without replacement all cases) the out-of-bag risks of both
      candidates are equal and CART wins the tie, so with
      \code{split.choice} or \code{root.cart} no lasso fit is kept, and
      \code{talvoro} warns of it.  Without either, a lasso node is split
      by its lasso alone and lasso leaves are kept.
      Then, again and again, the leaf with the largest gain anywhere in the
      tree is split, and its two daughters are searched.  Growth therefore
      spends its leaves where they help most, not level by level.}
    \item{The leaf budget}{Growth stops when the tree has \code{leaves}
      leaves, when no leaf can be split any more (too few cases, nothing to
      gain) or when the strike window says so.  The budget is the main size
      control of a lasso forest: lasso leaves are larger and fewer than mean
      leaves.}
    \item{Mean nodes and lasso nodes}{A mean node predicts the average
      response of its in-bag cases, as in any regression tree.  A lasso node
      predicts through a linear lasso regression fitted to its own in-bag
      cases on the augmented design, the penalty chosen by cross-validation
      within the node (\code{\link{talvoro_lasso_control}}).  The root of a
      lasso forest starts as a lasso node; a node whose lasso cannot be
      fitted, or selects no covariate at all, becomes a mean node.}
    \item{The augmentation order}{The design a node lasso sees, set by
      \code{hcut}: the covariates (1), then also their squares (2), products
      of pairs (3), of triples (4) and of quadruples (5).  With \eqn{p}
      covariates order 3 has \eqn{2p + p(p-1)/2} columns, so high orders
      suit few covariates.  A design column is left out of a node's lasso
      when one of its covariates is constant among the node's cases.  With
      \code{node.restrict} (the default) the squares and products are the
      columns of the forest's basis dictionary, and such a column is left
      out when it is itself constant there: a product with a covariate
      that is constant but not zero in the node is then a multiple of the
      other covariate's column, and the lasso shares that covariate's
      effect between the two.  (Squares of a constant covariate are
      constant, so at order 2 the two rules leave out the same columns.)}
    \item{CART splits and lasso splits}{A CART split sends a case left when
      one covariate is at most a split point (or, for a factor grown with
      \code{factors = "native"}, when its level is in a set of levels),
      searched over \code{mtry} covariates drawn at random.  A lasso split of a lasso node orders the
      node's in-bag cases by the node's own lasso prediction and cuts that
      prediction where the two groups differ most (the cut that maximises
      the between-group sum of squares of the predictions).  Its boundary is
      therefore a hyperplane in the augmented design, across the node's own
      fitted trend.  Both daughters of a lasso split
      get lasso fits of their own; \code{daughters} decides which of them
      stay lasso nodes.  With \code{split.choice} a lasso node also gets a
      CART candidate and the split whose daughters have the smaller risk is
      carried out.}
    \item{The strike window}{With \code{lag > 0}, the root's out-of-bag
      risk and then, after every split, the tree's out-of-bag risk enter a
      window of the last \code{lag} values.
      Once the window is full, every split that makes the window's mean
      larger than before counts one strike; strikes are never taken back,
      and at \code{strikeout} strikes the tree stops growing.  It stops a
      tree once further splits have begun to overfit, as judged on the
      cases the tree did not see.}
  }
  The forest predicts a case by the average of its trees' predictions; the
  out-of-bag prediction of a training case averages only the trees that did
  not draw it.
}
\value{
  An object of class \code{"talvoro"}, a list with, among others:
  \item{predictions}{out-of-bag predictions (NA for a case that was in bag
    in every tree, so all NA with \code{bootstrap = "none"}).}
  \item{predicted.all}{each case averaged over the trees that drew it.}
  \item{prediction.error}{out-of-bag mean squared error.  With
    \code{oob.gain} (the default) the out-of-bag cases also choose the
    splits, which makes it somewhat optimistic (see \code{oob.gain} in
    \code{\link{talvoro_lasso_control}}): compare forests on held-out data.}
  \item{r.squared}{\code{1 - prediction.error / var(y)} over the cases with
    out-of-bag predictions; NA when those cases share one response value.}
  \item{perfRegr}{out-of-bag error after each number of trees (NA between
    blocks of \code{perf.block} trees).  Entry \code{k} is the error of
    the first \code{k} trees to finish: on one thread trees 1 to \code{k};
    on several threads the trees finish in an order that varies from run to
    run, and so does every entry but the last (the whole forest's error).
    Grow with \code{nthreads = 1} for a curve that the seed reproduces.}
  \item{leafCount, lassoLeafCount}{leaves of each tree, and how many of
    them are lasso leaves.}
  \item{emprRisk, oobEmprRisk}{\code{ntree x leaves} matrices: row \code{t},
    column \code{k} holds the in-bag and out-of-bag mean squared errors of
    tree \code{t} when it had \code{k} leaves, each leaf predicting with its
    own fit; NA beyond the tree's last split, so that a tree that was never split
    can have no entry at all (it has none with \code{leaves = 1}, which
    never looks for a split).}
  \item{emprRiskCart, oobEmprRiskCart}{the same with every leaf predicting
    its mean.}
  \item{membership, inbag}{with \code{membership = TRUE}: \code{n x ntree}
    matrices of each case's leaf and bootstrap count.}
  \item{hcut, lasso}{the augmentation order and the lasso settings the
    forest was grown with.}
  \item{na.action}{with \code{na.action = na.omit}, the rows dropped for
    missing values (absent when none were).}
  \item{forest}{the native forest elements under their own names
    (\code{"treeID"}, \code{"nodeID"}, \code{"seed"}, \ldots) and the training
    data, for \code{\link{predict.talvoro}} and \code{\link{talvoro_serve}}.}
  \item{ntree, mtry, nodesize, leaves, bootstrap, seed, n, call, ctime}{the
    settings, the number of cases, the call and the processor time of the
    native call.  \code{seed} is the library's (negative) form of the
    seed, which a seed and its negative share; \code{bootstrap} names the
    draw: \code{"swr"} (with replacement), \code{"swor"} (without),
    \code{"none"} or \code{"given"} (a count matrix).}
  \item{factors}{the \code{factors} coding the forest was grown with
    (\code{"rank"} or \code{"native"}); each factor's levels and codes are
    in \code{forest$xcoding}.}
  \code{print} shows the kind of forest, its size, its leaves and its
  out-of-bag error; \code{plot} draws the out-of-bag error against the
  number of trees, or one tree's risk against its leaves.  Both return
  \code{x} invisibly.  \code{\link{summary.talvoro}} tells what the trees
  are made of.
}
\seealso{\code{\link{predict.talvoro}}, \code{\link{summary.talvoro}},
  \code{\link{talvoro_lasso_control}}, \code{\link{talvoro_basis}},
  \code{\link{talvoro_serve}},
  \code{\link{talvoro_lasso}}}
\examples{
set.seed(1)
n <- 200
d <- data.frame(x1 = runif(n), x2 = runif(n), x3 = runif(n))
d$y <- 3 * (d$x1 > 0.5) + 2 * d$x2^2 + rnorm(n, sd = 0.3)

# A forest of lasso trees (the default, hcut = 2).
fit <- talvoro(y ~ ., data = d, ntree = 50, nthreads = 2, seed = 7)
print(fit)
plot(fit)
plot(fit, type = "risk", tree = 1)
summary(fit)

# A CART forest, and a small budget with a strike window.
cart <- talvoro(y ~ ., data = d, ntree = 50, hcut = 0, nthreads = 2, seed = 7)
small <- talvoro(y ~ ., data = d, ntree = 50, leaves = 16, lag = 2,
                 strikeout = 2, nthreads = 2, seed = 7)
c(lasso = fit$prediction.error, cart = cart$prediction.error,
  small = small$prediction.error)
table(small$leafCount)
}
\keyword{models}
\keyword{regression}
