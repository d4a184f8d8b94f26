# Factor covariates: talvoro's two codings (rank of the level's mean
# response, native level-set splits) against ranger with
# respect.unordered.factors = "order" (the same rank device), CART forests
# of equal mtry and node size on one training set.  The response depends on
# which of 12 levels a factor takes and on two numeric covariates.  Prints
# grow times, their ratio to ranger's, and test errors.
#   Rscript bench/factors.R            (talvoro and ranger installed)
#   TALVORO_BENCH_N=5000 Rscript bench/factors.R
suppressPackageStartupMessages({
  library(talvoro)
  library(ranger)
})

n <- as.integer(Sys.getenv("TALVORO_BENCH_N", "2000"))
ntree <- 300L
nodesize <- 5L
threads <- as.integer(Sys.getenv("TALVORO_BENCH_THREADS", "4"))

make_data <- function(n, seed) {
  set.seed(seed)
  effects <- setNames(c(4, -3, 0, 4, -3, 1, 2, -1, 0, 3, -2, 1), letters[1:12])
  g <- factor(sample(names(effects), n, TRUE), levels = names(effects))
  x1 <- runif(n)
  x2 <- runif(n)
  data.frame(y = unname(effects[as.character(g)]) + 2 * x1 + sin(3 * x2) + rnorm(n),
             g = g, x1 = x1, x2 = x2)
}
train <- make_data(n, 1)
test <- make_data(5000L, 2)

elapsed <- function(expr) {
  gc(FALSE)
  t <- system.time(value <- force(expr))[["elapsed"]]
  list(time = t, value = value)
}

r <- elapsed(ranger(y ~ ., train, num.trees = ntree, mtry = 2L, min.node.size = 2L * nodesize,
                    respect.unordered.factors = "order", num.threads = threads, seed = 1))
rangerError <- mean((test$y - predict(r$value, test)$predictions)^2)
rows <- list(data.frame(method = "ranger (order)", seconds = r$time, ratio = 1,
                        test.mse = rangerError))
for (factors in c("rank", "native")) {
  t <- elapsed(talvoro(y ~ ., train, ntree = ntree, mtry = 2L, nodesize = nodesize,
                       hcut = 0L, factors = factors, nthreads = threads, seed = 1))
  error <- mean((test$y - predict(t$value, test)$predictions)^2)
  rows[[length(rows) + 1L]] <- data.frame(method = paste("talvoro", factors), seconds = t$time,
                                          ratio = t$time / r$time, test.mse = error)
}
cat(sprintf("n = %d, %d trees, %d threads; the noise variance is 1\n", n, ntree, threads))
print(do.call(rbind, rows), row.names = FALSE, digits = 4)
