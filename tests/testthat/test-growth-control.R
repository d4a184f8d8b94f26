# The strike window stops a tree once its out-of-bag risk keeps rising; it
# must judge CART forests too, whose roots have no lasso risk.
test_that("lag and strikeout stop the growth of CART trees", {
  set.seed(1)
  n <- 300
  x <- matrix(runif(n * 5), n)
  y <- 3 * x[, 1] + rnorm(n)
  free <- talvoro(x = x, y = y, ntree = 10, hcut = 0, leaves = 100, seed = -3L, nthreads = 1)
  stopped <- talvoro(x = x, y = y, ntree = 10, hcut = 0, leaves = 100, lag = 2, strikeout = 1,
                     seed = -3L, nthreads = 1)
  expect_true(all(stopped$leafCount <= free$leafCount))
  expect_lt(mean(stopped$leafCount), mean(free$leafCount) / 2)
  # A budget beyond the sample size is the sample size: the same trees.
  huge <- talvoro(x = x, y = y, ntree = 3, hcut = 0, leaves = 2^31 - 2, seed = -3L,
                  nthreads = 1, verbose = FALSE)
  capped <- talvoro(x = x, y = y, ntree = 3, hcut = 0, leaves = n, seed = -3L, nthreads = 1,
                    verbose = FALSE)
  expect_identical(huge$leaves, as.integer(n))
  expect_identical(huge$forest$nodeID, capped$forest$nodeID)
  # A window longer than any tree's risks never fills: the trees of no
  # window, without the window's memory (one of 2^31 - 2 risks would not fit).
  endless <- talvoro(x = x, y = y, ntree = 3, hcut = 0, leaves = 30, lag = 2^31 - 2,
                     strikeout = 1, seed = -3L, nthreads = 2, verbose = FALSE)
  windowless <- talvoro(x = x, y = y, ntree = 3, hcut = 0, leaves = 30, seed = -3L,
                        nthreads = 2, verbose = FALSE)
  expect_identical(endless$forest$nodeID, windowless$forest$nodeID)
  expect_identical(endless$leafCount, windowless$leafCount)
  # Risk entries beyond each tree's last split stay missing.
  risk <- stopped$oobEmprRisk
  for (t in seq_len(nrow(risk))) {
    expect_true(all(is.na(risk[t, -seq_len(stopped$leafCount[t])])))
    expect_false(anyNA(risk[t, seq_len(stopped$leafCount[t])]))
  }
})
