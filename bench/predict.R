# Prediction speed: 100000 new cases through a 500-tree forest, talvoro
# against ranger on the same data and forest settings, at one thread and at
# all threads.  Run by hand:  Rscript bench/predict.R [library folder]
args <- commandArgs(trailingOnly = TRUE)
if (length(args) > 0L) .libPaths(c(args[1L], .libPaths()))
suppressPackageStartupMessages({
  library(talvoro)
  library(ranger)
})

friedman <- function(n, p = 10) {
  x <- matrix(runif(n * p), n, p, dimnames = list(NULL, paste0("x", seq_len(p))))
  y <- 10 * sin(pi * x[, 1] * x[, 2]) + 20 * (x[, 3] - 0.5)^2 + 10 * x[, 4] + 5 * x[, 5] + rnorm(n)
  data.frame(y = y, x)
}

set.seed(2026)
train <- friedman(1000)
test <- friedman(100000)
ntree <- 500
mtry <- 3
# talvoro splits a node only with at least twice its node size in bag, so
# node size 3 grows trees about as large as ranger's at min.node.size 5;
# the benchmark compares forests of the same size.
nodesize <- 3
all <- parallel::detectCores()

fit <- talvoro(y ~ ., train, ntree = ntree, mtry = mtry, nodesize = nodesize, seed = 1)
rf <- ranger(y ~ ., train, num.trees = ntree, mtry = mtry, min.node.size = 5, seed = 1)
cat(sprintf("forests: talvoro %.1f leaves per tree, ranger %.1f\n", mean(fit$leafCount),
            mean(vapply(rf$forest$child.nodeIDs, function(t) sum(t[[1]] == 0), numeric(1)))))

best <- function(f, reps = 3) min(vapply(seq_len(reps), function(i) system.time(f())[["elapsed"]], numeric(1)))

results <- data.frame()
for (threads in unique(c(1L, all))) {
  tv <- best(function() predict(fit, test, nthreads = threads))
  rg <- best(function() predict(rf, test, num.threads = threads))
  results <- rbind(results, data.frame(threads = threads, talvoro = tv, ranger = rg, ratio = tv / rg))
}
mse <- c(talvoro = mean((predict(fit, test)$predictions - test$y)^2),
         ranger = mean((predict(rf, test)$predictions - test$y)^2))
cat(sprintf("test MSE: talvoro %.3f, ranger %.3f\n", mse[["talvoro"]], mse[["ranger"]]))
cat("seconds to predict 100000 cases with 500 trees (best of 3); ratio talvoro / ranger\n")
print(results, row.names = FALSE, digits = 3)
