# CART forest: talvoro against ranger on mlbench's Friedman #1, grown on the
# same training data with equal mtry and node size, at one thread and at all
# threads.  Prints grow times, their ratio, and test errors side by side.
#   Rscript bench/forest.R        (talvoro, ranger and mlbench installed)
#   TALVORO_BENCH_N=1000 Rscript bench/forest.R   (other training sizes)
#
# talvoro cannot predict new cases yet, so its test error comes from one
# extra, untimed run in which the test cases ride along with the training
# cases under a bootstrap matrix that never draws them: every tree leaves
# them out of bag, and their out-of-bag ensemble is the all-trees prediction.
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

elapsed <- function(expr) {
  gc(FALSE)
  t <- system.time(value <- force(expr))[["elapsed"]]
  list(time = t, value = value)
}

talvoro_test_error <- function(x, y, xt, yt, budget) {
  n <- nrow(x)
  counts <- matrix(0L, n + nrow(xt), ntree)
  for (t in seq_len(ntree)) counts[seq_len(n), t] <- tabulate(sample.int(n, n, replace = TRUE), n)
  fit <- talvoro(x = rbind(x, xt), y = c(y, yt), ntree = ntree, mtry = mtry,
                 nodesize = nodesize, leaves = budget, bootstrap = counts, seed = 11L,
                 perf.block = ntree)
  mean((yt - fit$predictions[n + seq_len(nrow(xt))])^2)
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
  tv_test <- talvoro_test_error(x, train$y, xt, test$y, budget)
  for (nt in threads) {
    tv <- elapsed(talvoro(x = x, y = train$y, ntree = ntree, mtry = mtry, nodesize = nodesize,
                          leaves = budget, nthreads = nt, seed = 7L, perf.block = ntree))
    rg <- elapsed(ranger(y ~ ., data = df, num.trees = ntree, mtry = mtry,
                         min.node.size = ranger_node_size, num.threads = nt, seed = 7L))
    if (max(tv$value$leafCount) >= budget) warning("the leaf budget was reached")
    rg_test <- mean((test$y - predict(rg$value, data.frame(xt), num.threads = nt)$predictions)^2)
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
                  "(talvoro nodesize %d, ranger min.node.size %d), %d test cases\n"),
            ntree, mtry, ranger_node_size, nodesize, ranger_node_size, ntest))
print(format(res, digits = 4), row.names = FALSE)
