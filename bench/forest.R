# CART forest: talvoro against ranger on mlbench's Friedman #1, grown on the
# same training data with equal mtry and node size, at one thread and at all
# threads.  Prints grow times, their ratio, and test errors side by side.
#   Rscript bench/forest.R        (talvoro, ranger and mlbench installed)
#   TALVORO_BENCH_N=1000 Rscript bench/forest.R   (other training sizes)
#   TALVORO_BENCH_REPS=5 Rscript bench/forest.R   (grow each forest 5 times,
#                                                   default 3; times are minima)
#   TALVORO_BENCH_LASSO=0 Rscript bench/forest.R  (CART forests only)
suppressPackageStartupMessages({
  library(talvoro)
  library(ranger)
  library(mlbench)
})

ntree <- 500L
mtry <- 3L
# talvoro splits a node with at least 2 * nodesize in-bag entries; ranger's
# min.node.size is the smallest node it splits.  Both split nodes of 10 or
# more here.
nodesize <- 5L
ranger_node_size <- 2L * nodesize
threads <- unique(c(1L, parallel::detectCores()))
sizes <- as.integer(strsplit(Sys.getenv("TALVORO_BENCH_N", "1000,5000"), ",")[[1]])
ntest <- 5000L
reps <- max(1L, as.integer(Sys.getenv("TALVORO_BENCH_REPS", "3")))

elapsed <- function(expr) {
  gc(FALSE)
  t <- system.time(value <- force(expr))[["elapsed"]]
  list(time = t, value = value)
}

# On a shared machine a single timing says little: the two forests are grown
# in turn `reps` times and each keeps its shortest time.
alternate <- function(first, second) {
  a <- b <- NULL
  for (r in seq_len(reps)) {
    x <- elapsed(first())
    y <- elapsed(second())
    if (is.null(a) || x$time < a$time) a <- x
    if (is.null(b) || y$time < b$time) b <- y
  }
  list(a, b)
}

rows <- list()
for (n in sizes) {
  set.seed(20261218 + n)
  train <- mlbench.friedman1(n, sd = 1)
  test <- mlbench.friedman1(ntest, sd = 1)
  x <- train$x
  colnames(x) <- paste0("x", seq_len(ncol(x)))
  xt <- test$x
  colnames(xt) <- colnames(x)
  df <- data.frame(y = train$y, x)
  budget <- n %/% 2L
  for (nt in threads) {
    both <- alternate(
      function() talvoro(x = x, y = train$y, hcut = 0L, ntree = ntree, mtry = mtry,
                         nodesize = nodesize,
                         leaves = budget, nthreads = nt, seed = 7L, perf.block = ntree),
      function() ranger(y ~ ., data = df, num.trees = ntree, mtry = mtry,
                        min.node.size = ranger_node_size, num.threads = nt, seed = 7L))
    tv <- both[[1]]
    rg <- both[[2]]
    if (max(tv$value$leafCount) >= budget) warning("the leaf budget was reached")
    rg_test <- mean((test$y - predict(rg$value, data.frame(xt), num.threads = nt)$predictions)^2)
    tv_test <- mean((test$y - predict(tv$value, data.frame(xt), nthreads = nt)$predictions)^2)
    rows[[length(rows) + 1L]] <- data.frame(
      n = n, threads = nt,
      talvoro.sec = tv$time, ranger.sec = rg$time, time.ratio = tv$time / rg$time,
      talvoro.test = tv_test, ranger.test = rg_test, error.ratio = tv_test / rg_test,
      talvoro.oob = tv$value$prediction.error, ranger.oob = rg$value$prediction.error,
      talvoro.leaves = mean(tv$value$leafCount), leaf.budget = budget,
      ranger.leaves = mean(vapply(rg$value$forest$child.nodeIDs,
                                  function(ch) sum(ch[[1]] == 0), numeric(1))))
  }
}
res <- do.call(rbind, rows)
cat(sprintf(paste("Friedman #1, %d trees, mtry %d, nodes of %d or more split",
                  "(talvoro nodesize %d, ranger min.node.size %d), %d test cases,",
                  "shortest of %d grow times\n"),
            ntree, mtry, ranger_node_size, nodesize, ranger_node_size, ntest, reps))
print(format(res, digits = 4), row.names = FALSE)

if (Sys.getenv("TALVORO_BENCH_LASSO", "1") != "0") {
  # --- lasso forest ----------------------------------------------------------
  # A 500-tree lasso forest (hcut 2: covariates and their squares, the other
  # settings talvoro()'s defaults) against ranger's CART forest with its
  # defaults, both on all threads, on Friedman #1 with n = 1000.
  set.seed(20261219)
  train <- mlbench.friedman1(1000L, sd = 1)
  test <- mlbench.friedman1(ntest, sd = 1)
  x <- train$x
  colnames(x) <- paste0("x", seq_len(ncol(x)))
  xt <- test$x
  colnames(xt) <- colnames(x)
  all <- max(threads)
  cart <- elapsed(ranger(x = x, y = train$y, num.trees = ntree, num.threads = all, seed = 7L))
  cart_test <- mean((test$y - predict(cart$value, data = xt, num.threads = all)$predictions)^2)
  # The defaults (3 folds, tolerance 1e-4), then node fits with more folds
  # and a tighter tolerance.
  settings <- list(defaults = talvoro_lasso_control(),
                   tight = talvoro_lasso_control(nfolds = 5, thresh = 1e-5))
  lasso_rows <- list()
  for (name in names(settings)) {
    lasso <- elapsed(talvoro(x = x, y = train$y, ntree = ntree, hcut = 2L, nthreads = all,
                             seed = 7L, lasso = settings[[name]]))
    lasso_test <- mean((test$y - predict(lasso$value, xt, nthreads = all)$predictions)^2)
    lasso_rows[[name]] <- data.frame(
      lasso = name, talvoro.sec = lasso$time, ranger.sec = cart$time,
      time.ratio = lasso$time / cart$time, talvoro.test = lasso_test, ranger.test = cart_test,
      error.ratio = lasso_test / cart_test, talvoro.leaves = mean(lasso$value$leafCount),
      lasso.leaves = sum(lasso$value$lassoLeafCount) / sum(lasso$value$leafCount))
  }
  cat(sprintf("\nLasso forest, Friedman #1, n = 1000, %d trees, hcut 2, %d threads\n", ntree, all))
  print(format(do.call(rbind, lasso_rows), digits = 4), row.names = FALSE)
}
