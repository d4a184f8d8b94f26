# summary() and plot() of forests and of the cross-validated lasso.

summary_data <- function(n = 150L) {
  set.seed(8)
  x <- matrix(runif(n * 3), ncol = 3, dimnames = list(NULL, c("a", "b", "c")))
  list(x = x, y = as.numeric(4 * (x[, 1] > 0.5) + 0.1 * rnorm(n)))
}

test_that("stumps on a step in one covariate all split on it", {
  d <- summary_data()
  d$x[, "c"] <- 1  # a constant covariate is never split on
  fit <- talvoro(x = d$x, y = d$y, ntree = 10L, hcut = 0L, mtry = 3L, leaves = 2L,
                 seed = -2L, verbose = FALSE)
  s <- summary(fit)
  expect_s3_class(s, "talvoro_summary")
  use <- s$feature.use
  expect_identical(use$feature, c("a", "b", "c"))
  expect_identical(use$cart, c(10L, 0L, 0L))
  expect_identical(use$lasso, c(0L, 0L, 0L))
  expect_identical(s$splits, c(cart = 10L, lasso = 0L))
  expect_identical(s$leaf.count, rep(2L, 10L))
  expect_equal(s$leaves[["total"]], 20)
  expect_equal(s$lasso.share, 0)
})

test_that("a lasso forest's summary adds up over its leaves and splits", {
  d <- summary_data()
  cases <- list(
    squares = list(args = list(hcut = 2L), extra = c("a^2", "b^2", "c^2")),
    products = list(args = list(hcut = 3L, node.restrict = FALSE),
                    extra = c("a^2", "b^2", "c^2", "a:b", "a:c", "b:c")))
  for (name in names(cases)) {
    fit <- do.call(talvoro, c(list(x = d$x, y = d$y, ntree = 6L, nodesize = 10L, seed = -5L,
                                   verbose = FALSE), cases[[name]]$args))
    s <- summary(fit)
    expect_setequal(s$feature.use$feature, c("a", "b", "c", cases[[name]]$extra))
    expect_equal(s$leaves[["total"]], sum(fit$leafCount), info = name)
    expect_equal(s$leaves[["lasso"]], sum(fit$lassoLeafCount), info = name)
    expect_equal(s$leaves[["lasso"]] + s$leaves[["mean"]], s$leaves[["total"]], info = name)
    # Every tree of L leaves has L - 1 splits.
    expect_equal(sum(s$splits), sum(fit$leafCount - 1L), info = name)
    expect_equal(sum(s$feature.use$cart), s$splits[["cart"]], info = name)
    # Products are never cut by CART: they are features of the lasso only.
    products <- s$feature.use$feature %in% cases[[name]]$extra
    expect_true(all(s$feature.use$cart[products] == 0L), info = name)
    expect_true(all(diff(s$feature.use$total) <= 0), info = name)
    expect_output(print(s), "Features used in splits", info = name)
  }
  # top = 0 shows no table, only the count of the features left out.
  none <- capture.output(print(s, top = 0))
  expect_false(any(grepl("feature", none, fixed = TRUE) & grepl("total", none, fixed = TRUE)))
  expect_true(any(grepl("more; see $feature.use", none, fixed = TRUE)))
  expect_error(print(s, top = NA), "'top' must be a number of features")
})

test_that("level-set splits of native factors are CART splits on their factor", {
  set.seed(1)
  d <- data.frame(g = sample(c("a", "b", "c"), 100, TRUE), a = runif(100))
  d$y <- (d$g == "b") * 3 + rnorm(100)
  for (hcut in c(0L, 1L)) {
    fit <- talvoro(y ~ ., d, ntree = 6L, hcut = hcut, factors = "native", seed = 1L,
                   nthreads = 2L, verbose = FALSE)
    forest <- fit$forest
    # A level-set record holds both yBar and yStar (its covariate).
    level.sets <- sum(forest$brnodeID != 0L & !is.na(forest$yBar) & !is.na(forest$yStar))
    expect_gt(level.sets, 0L)
    s <- summary(fit)
    use <- s$feature.use
    expect_identical(use$cart[use$feature == "g"], level.sets, info = hcut)
    expect_identical(use$lasso[use$feature == "g"], 0L, info = hcut)
    expect_equal(sum(s$splits), sum(fit$leafCount - 1L), info = hcut)
    expect_equal(s$splits[["cart"]], sum(use$cart), info = hcut)
    if (hcut == 0L) expect_identical(s$splits[["lasso"]], 0L)
  }
  expect_output(print(summary(fit)), "Features used in splits \\(2 of")
})

test_that("plots draw the error, the risk series and the lasso's curve", {
  d <- summary_data(80L)
  fit <- talvoro(x = d$x, y = d$y, ntree = 5L, hcut = 0L, seed = -3L, verbose = FALSE)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_identical(plot(fit), fit)
  expect_identical(plot(fit, type = "risk", tree = 5L), fit)
  expect_error(plot(fit, type = "risk", tree = 6L), "between 1 and 5")
  expect_error(plot(fit, type = "leaves"), "'type' must be \"error\" or \"risk\"")
  # Graphical arguments given override the method's own.
  expect_identical(plot(fit, type = "risk", col = "blue", lty = 3, xlab = "leaves"), fit)
  expect_identical(plot(fit, type = "risk", col = c("blue", "green"), lwd = 2), fit)
  expect_identical(plot(fit, col = "blue", xlab = "trees", ylab = "MSE"), fit)

  lasso <- talvoro_lasso(d$x, d$y, nfolds = 5, seed = -3L)
  expect_identical(plot(lasso), lasso)
  # Given labels and limits replace the method's own (they were matched
  # twice, an error); col and pch mark the mean errors.
  expect_identical(plot(lasso, xlab = "L", ylab = "error", ylim = c(0, 3), main = "cv",
                        col = "blue", pch = 1), lasso)
  expect_error(plot(talvoro_lasso(d$x, d$y, nfolds = 0)), "cross-validation curve")
})
