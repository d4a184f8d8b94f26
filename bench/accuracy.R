# Accuracy of talvoro's lasso forest against ranger, grf's local linear
# forest and a linear model, on fresh test data.  Run by hand:
#   Rscript bench/accuracy.R [LIBDIR] [REPS]
# LIBDIR is a private library holding talvoro (tools/install-package.sh);
# ranger, grf and mlbench come from CRAN.  Prints one table of test mean
# squared errors (mean over REPS replications, default 3) and, per row,
# talvoro's error relative to each competitor.
#
# (a) y = log(1 + exp(6 x1)) + noise of variance 20, 20 uniform covariates,
#     n = 1000 for training and 5000 fresh cases for testing;
# (b) mlbench's Friedman #1 (sd 1), n = 1000, 5000 fresh test cases;
# (c) MASS's Boston housing data, medv by 10-fold cross-validation.
# Every method runs with its defaults; talvoro with the defaults of
# talvoro() (a lasso forest).

args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1L) args[[1L]] else "build/lib-bench"
reps <- if (length(args) >= 2L) as.integer(args[[2L]]) else 3L
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages({
  library(talvoro)
  library(ranger)
  library(grf)
})

threads <- max(1L, parallel::detectCores())

# talvoro with the defaults of talvoro(); `tv_settings` (a list of extra
# arguments) lets a search over settings reuse this file.
tv_settings <- if (exists("tv_settings")) tv_settings else list()
talvoro_predict <- function(x, y, xtest, seed) {
  colnames(x) <- colnames(xtest) <- paste0("x", seq_len(ncol(x)))
  f <- do.call(talvoro, c(list(x = x, y = y, seed = seed, nthreads = -1L), tv_settings))
  predict(f, newdata = xtest)$predictions
}

methods <- list(
  talvoro = talvoro_predict,
  ranger = function(x, y, xtest, seed) {
    colnames(x) <- colnames(xtest) <- paste0("x", seq_len(ncol(x)))
    r <- ranger(x = x, y = y, seed = seed, num.threads = threads)
    predict(r, data = xtest)$predictions
  },
  grf.ll = function(x, y, xtest, seed) {
    g <- ll_regression_forest(x, y, seed = seed, num.threads = threads)
    as.numeric(predict(g, xtest)$predictions)
  },
  lm = function(x, y, xtest, seed) {
    d <- data.frame(y = y, x)
    cbind(1, xtest) %*% coef(lm(y ~ ., d))
  }
)

test_error <- function(x, y, xtest, ytest, seed) {
  vapply(methods, function(m) mean((ytest - m(x, y, xtest, seed))^2), numeric(1))
}

softplus <- function(n, seed) {
  set.seed(seed)
  x <- matrix(runif(n * 20L), n, 20L)
  list(x = x, y = log(1 + exp(6 * x[, 1])) + rnorm(n, sd = sqrt(20)))
}

friedman <- function(n, seed) {
  set.seed(seed)
  d <- mlbench::mlbench.friedman1(n, sd = 1)
  list(x = d$x, y = d$y)
}

fresh <- function(make, rep) {
  train <- make(1000L, 1000L + rep)
  test <- make(5000L, 5000L + rep)
  test_error(train$x, train$y, test$x, test$y, seed = rep)
}

boston <- function(rep) {
  data("Boston", package = "MASS", envir = environment())
  x <- as.matrix(Boston[, names(Boston) != "medv"])
  y <- Boston$medv
  set.seed(100L + rep)
  fold <- sample(rep_len(1:10, nrow(x)))
  sse <- 0
  for (k in 1:10) {
    test <- fold == k
    sse <- sse + test_error(x[!test, ], y[!test], x[test, ], y[test], seed = rep) * sum(test)
  }
  sse / nrow(x)
}

timed <- function(expr) {
  t <- system.time(value <- expr)[["elapsed"]]
  list(value = value, time = t)
}

rows <- list(
  "(a) softplus, 20 covariates" = function(rep) fresh(softplus, rep),
  "(b) Friedman #1" = function(rep) fresh(friedman, rep),
  "(c) Boston, 10-fold CV" = boston
)

table <- NULL
for (name in names(rows)) {
  run <- timed(rowMeans(vapply(seq_len(reps), rows[[name]], numeric(length(methods)))))
  table <- rbind(table, run$value)
  rownames(table)[nrow(table)] <- name
  cat(sprintf("%s done in %.0f s\n", name, run$time))
}
cat(sprintf("\nTest mean squared error, mean of %d replications\n", reps))
print(round(table, 3))
cat("\ntalvoro's error relative to each method (below 1: talvoro is better)\n")
print(round(table[, "talvoro"] / table[, -1L], 3))
