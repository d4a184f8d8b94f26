\name{predict.talvoro}
\alias{predict.talvoro}
\alias{print.talvoro_predict}
\title{Predict with a Grown talvoro Forest}
\description{
  Restores every tree of a forest grown by \code{talvoro} from its saved
  arrays, on the bootstrap sample it was grown on, and drops new cases down
  the trees; without new data the training cases are dropped again and the
  out-of-bag predictions of the grow call are recomputed.
}
\usage{
\method{predict}{talvoro}(object, newdata, trees = NULL, membership = FALSE,
        nthreads = -1, verbose = TRUE, ...)
\method{print}{talvoro_predict}(x, ...)
}
\arguments{
  \item{object}{a forest returned by \code{talvoro}.}
  \item{newdata}{a data frame or numeric matrix holding the forest's
    covariates (by name, or by position for an unnamed matrix of the same
    width); a data frame may instead hold the variables of the formula the
    forest was grown with, whose terms are then evaluated on it. When it also holds the response of a forest grown from
    a formula, the prediction error is computed (a forest grown from
    \code{x} and \code{y} has no response name to find there); a response written as an expression (\code{log(y) ~ .})
    is evaluated on \code{newdata} when it holds the variables the
    expression took from \code{data} (others come from the formula's
    environment, as at growth). Missing or omitted: the training cases are
    restored.  Without rows: no predictions (\code{numeric(0)}).
    Factor (or character) covariates are coded as the forest coded them at
    growth, which needs \code{newdata} as a data frame: a level the forest
    was not grown with (or that had no training case) is an error naming
    the column, and a missing value stays missing (with the default rank
    coding it goes to the left daughter like any missing covariate; at a
    native level-set split it goes right, as does any value that is not a
    level of the set).  A lasso forest refuses infinite covariates (and
    infinite \code{augment} values), and from \code{hcut = 2} covariates
    beyond about 1.34e154, whose squares overflow, as growth does; a CART
    forest splits them like any other value.}
  \item{trees}{the trees to predict with, as distinct tree numbers (in any
    order) or a logical vector with one value per tree; all trees when
    \code{NULL}.  Each selected tree predicts once, and memberships come in
    tree order.}
  \item{membership}{when \code{TRUE}, return each case's leaf in each tree.}
  \item{nthreads}{threads for the trees, at most \eqn{2^{31} - 1};
    \code{-1} (or any negative number) for as many as OpenMP offers.
    On several threads the trees' predictions are summed in an order that
    varies from call to call, so that predictions can differ from one call
    to the next in their last bits (about 1e-15 relative); on one thread
    they are the same in every call.}
  \item{verbose}{when \code{TRUE}, a prediction that runs longer than a
    few seconds prints its progress and an estimate of the time left.  An
    interrupt (Ctrl-C) stops it with the error \code{"talvoro: interrupted"},
    a time limit (\code{setTimeLimit}) with the limit's own message.}
  \item{...}{for a forest grown with custom \code{augment} columns,
    \code{augment =} the same columns for the new cases (taken by name
    when both have names, else by position); any other argument is an
    error.}
  \item{x}{a \code{"talvoro_predict"} object.}
}
\value{
  An object of class \code{"talvoro_predict"}, a list with
  \item{predictions}{the ensemble predictions: the average over the
    selected trees for new cases; the out-of-bag ensemble when restoring.}
  \item{predicted.all}{when restoring, the all-tree ensemble of the training
    cases (each case averaged over the trees that drew it).}
  \item{prediction.error}{the mean squared error against the response
    (\code{yvar}), or \code{NA} when there is none.}
  \item{yvar}{the response the error is taken against, or \code{NULL}.}
  \item{membership}{with \code{membership = TRUE}, the leaf identifier of
    each case (rows) in each selected tree (columns).}
  \item{leaf.offset}{with \code{membership = TRUE} and new data, the record
    of the forest's arrays each case lands in per tree.}
  \item{inbag}{with \code{membership = TRUE}, the times each training case
    was drawn into each selected tree.}
  \item{n, ntree, trees, restore, call, ctime}{cases, number and numbers of
    the trees used, whether the training cases were restored, the call and
    the processor time of the native call.}
  Elements that do not apply (\code{predicted.all} for new cases,
  \code{membership}, \code{inbag} and \code{leaf.offset} without
  \code{membership = TRUE}) are \code{NULL}.
}
\details{
  A case goes to the left daughter of a split when its score is at most the
  split's threshold; a case whose score is not defined (a missing
  covariate that the split uses) therefore goes left.  A score leaves out
  the covariates it gives no weight, so a missing value matters only at the
  splits on its covariate, and to the lasso leaves that use it (whose
  prediction is then missing).  Going left at every such split is no
  stand-in for the value: the case may reach leaves no value of the
  covariate reaches, and its prediction may lie outside what any value
  gives (in a lasso forest, whose splits on scores use most covariates, by
  far).  Where that matters, give complete rows or impute first. A forest saved with \code{saveRDS} and read
  back predicts the same. A forest whose arrays have been changed so that
  they no longer hold a forest's structure (tree numbers, leaf counts,
  daughters, case lists out of range or out of step) is refused with an
  error after the library's message; values within that structure (node
  statistics, coefficients, the node numbers reported as memberships) are
  taken as they are.
}
\examples{
d <- data.frame(x1 = runif(100), x2 = runif(100))
d$y <- 3 * d$x1 + rnorm(100)
fit <- talvoro(y ~ ., d, ntree = 20, nthreads = 1, seed = 1)
predict(fit, d[1:5, ])
all.equal(predict(fit)$predictions, fit$predictions)
}
\keyword{models}
