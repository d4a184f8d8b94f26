# talvoro(): CART forests grown from R.

forest_data <- function(n = 120L, p = 4L, seed = 1L) {
  set.seed(seed)
  x <- matrix(runif(n * p), n, p, dimnames = list(NULL, paste0("x", seq_len(p))))
  y <- 3 * (x[, 1] > 0.5) + 2 * x[, 2] + rnorm(n, sd = 0.3)
  data.frame(y = y, x)
}

same_or_both_na <- function(a, b) {
  identical(is.na(a), is.na(b)) && isTRUE(all(a[!is.na(a)] == b[!is.na(b)]))
}

test_that("the same seed grows the same trees, seeds and risk series", {
  d <- forest_data()
  grow <- function(seed) {
    talvoro(y ~ ., d, hcut = 0L, ntree = 20, nodesize = 2, membership = TRUE, seed = seed, nthreads = 1)
  }
  a <- grow(11)
  b <- grow(11)
  expect_identical(a$membership, b$membership)
  expect_identical(a$inbag, b$inbag)
  expect_identical(a$leafCount, b$leafCount)
  expect_identical(a$forest$seed, b$forest$seed)
  for (series in c("emprRisk", "oobEmprRisk", "emprRiskCart", "oobEmprRiskCart")) {
    expect_true(same_or_both_na(a[[series]], b[[series]]), info = series)
  }
  expect_identical(a$predictions, b$predictions)
  c <- grow(12)
  expect_false(identical(a$membership, c$membership))
})

test_that("1 and 16 threads grow the same trees and ensembles equal to rounding", {
  d <- forest_data(n = 150L)
  one <- talvoro(y ~ ., d, hcut = 0L, ntree = 40, membership = TRUE, seed = 5, nthreads = 1)
  many <- talvoro(y ~ ., d, hcut = 0L, ntree = 40, membership = TRUE, seed = 5, nthreads = 16)
  expect_identical(one$membership, many$membership)
  expect_identical(one$inbag, many$inbag)
  expect_true(same_or_both_na(one$oobEmprRisk, many$oobEmprRisk))
  expect_equal(one$predictions, many$predictions, tolerance = 1e-12)
  expect_equal(one$predicted.all, many$predicted.all, tolerance = 1e-12)
  expect_equal(one$prediction.error, many$prediction.error, tolerance = 1e-12)
})

test_that("out-of-bag predictions average the leaf means of the trees that left a case out", {
  d <- forest_data(n = 60L)
  fit <- talvoro(y ~ ., d, hcut = 0L, ntree = 15, nodesize = 3, membership = TRUE, seed = 3, nthreads = 2)
  y <- d$y
  sum <- numeric(nrow(d))
  count <- numeric(nrow(d))
  for (t in seq_len(fit$ntree)) {
    leaf <- fit$membership[, t]
    drawn <- fit$inbag[, t]
    means <- tapply(drawn * y, leaf, sum) / tapply(drawn, leaf, sum)
    out <- drawn == 0
    sum[out] <- sum[out] + means[as.character(leaf[out])]
    count[out] <- count[out] + 1
  }
  direct <- ifelse(count > 0, sum / count, NA_real_)
  expect_equal(fit$predictions, direct, tolerance = 1e-10)
  expect_equal(fit$prediction.error, mean((y - direct)^2, na.rm = TRUE), tolerance = 1e-10)
  expect_equal(fit$perfRegr[fit$ntree], fit$prediction.error, tolerance = 1e-10)
  expect_true(fit$r.squared > 0.5)
})

test_that("the forest beats the mean and tracks a step in the data", {
  d <- forest_data(n = 300L, seed = 9L)
  fit <- talvoro(y ~ ., d, hcut = 0L, ntree = 60, seed = 2)
  expect_lt(fit$prediction.error, 0.5 * var(d$y))
  expect_equal(dim(fit$emprRisk), c(60L, fit$leaves))
  expect_true(all(fit$leafCount >= 2L & fit$leafCount <= fit$leaves))
  # Risk series: set up to each tree's leaf count, NA beyond.
  for (t in c(1L, 30L, 60L)) {
    k <- fit$leafCount[t]
    expect_false(anyNA(fit$oobEmprRisk[t, seq_len(k)]))
    if (k < fit$leaves) expect_true(all(is.na(fit$oobEmprRisk[t, (k + 1L):fit$leaves])))
  }
})

test_that("a response far from zero grows the trees of the same response near zero", {
  d <- forest_data(n = 100L, p = 2L, seed = 7L)
  grow <- function(offset) {
    d$y <- d$y + offset
    talvoro(y ~ ., d, hcut = 0L, ntree = 3, bootstrap = "none", mtry = 2, nodesize = 5,
            seed = 1, verbose = FALSE)
  }
  near <- grow(0)
  for (offset in c(1e6, 1e8, 1e10)) {
    far <- grow(offset)
    expect_identical(far$leafCount, near$leafCount)
    expect_identical(far$forest$betaP, near$forest$betaP)
    expect_identical(far$forest$betaZ, near$forest$betaZ)
    expect_equal(far$predicted.all - offset, near$predicted.all, tolerance = 1e-6)
  }
})

test_that("a response on a small scale is warned of", {
  d <- forest_data(n = 60L, p = 2L)
  d$y <- d$y * 1e-5
  expect_warning(small <- talvoro(y ~ ., d, hcut = 0L, ntree = 2, seed = 1, verbose = FALSE),
                 "the response varies little")
  d$y <- d$y * 1e3
  expect_no_warning(talvoro(y ~ ., d, hcut = 0L, ntree = 2, seed = 1, verbose = FALSE))
  # A constant response: single leaves, and no R squared (it was NaN).
  d$y <- 3
  expect_warning(flat <- talvoro(y ~ ., d, hcut = 0L, ntree = 2, seed = 1, verbose = FALSE),
                 "the response is constant")
  expect_true(is.na(flat$r.squared) && !is.nan(flat$r.squared))
})

test_that("the response among the terms is dropped, and a list is no 'x'", {
  d <- forest_data(n = 60L, p = 2L)
  expect_warning(fit <- talvoro(y ~ y + x1, d, hcut = 0L, ntree = 2, seed = 1, verbose = FALSE),
                 "the response appeared on the right-hand side and was dropped")
  expect_identical(fit$forest$xvar.names, "x1")
  expect_error(suppressWarnings(talvoro(y ~ y, d, hcut = 0L, ntree = 2, verbose = FALSE)),
               "there are no covariates")
  expect_error(talvoro(x = as.list(d[, c("x1", "x2")]), y = d$y, ntree = 2),
               "'x' must be a numeric matrix or a data frame, not a list")
})

test_that("the leaf budget bounds every tree", {
  d <- forest_data()
  fit <- talvoro(y ~ ., d, hcut = 0L, ntree = 10, leaves = 4, nodesize = 1, seed = 4)
  expect_true(all(fit$leafCount == 4L))
  expect_equal(ncol(fit$emprRisk), 4L)
})

test_that("bootstrap variants: none, without replacement and a count matrix", {
  d <- forest_data(n = 50L)
  none <- talvoro(y ~ ., d, hcut = 0L, ntree = 5, bootstrap = "none", membership = TRUE, seed = 1)
  expect_true(all(none$inbag == 1L))
  # No case is ever out of bag: every out-of-bag prediction is missing,
  # in the grown forest as in its prediction without new data.
  expect_identical(none$predictions, rep(NA_real_, 50))
  expect_identical(predict(none)$predictions, none$predictions)
  expect_true(is.na(none$prediction.error))
  expect_identical(none$perfRegr, rep(NA_real_, 5))

  swor <- talvoro(y ~ ., d, hcut = 0L, ntree = 5, replace = FALSE, sampsize = 30, membership = TRUE, seed = 1)
  expect_true(all(colSums(swor$inbag) == 30L))
  expect_true(all(swor$inbag <= 1L))

  counts <- matrix(0L, 50, 4)
  counts[1:25, ] <- 2L
  given <- talvoro(y ~ ., d, hcut = 0L, ntree = 4, bootstrap = counts, membership = TRUE, seed = 1)
  expect_identical(given$inbag, counts)
  expect_true(all(is.na(given$predictions[1:25])))
  expect_false(anyNA(given$predictions[26:50]))

  wt <- c(rep(0, 10), rep(1, 40))
  weighted <- talvoro(y ~ ., d, hcut = 0L, ntree = 5, case.wt = wt, membership = TRUE, seed = 1)
  expect_true(all(weighted$inbag[1:10, ] == 0L))
})

test_that("arguments a forest does not use are said to be unused", {
  d <- forest_data(n = 60L, p = 2L)
  expect_warning(talvoro(y ~ ., d, ntree = 2, hcut = 0L, augment = cbind(a = d$x1^2), verbose = FALSE),
                 "'augment' serves the node lassos, which a CART forest (hcut = 0) has none of",
                 fixed = TRUE)
  expect_warning(talvoro(y ~ ., d, ntree = 2, hcut = 0L, bootstrap = "none", case.wt = rep(1:2, 30),
                         verbose = FALSE),
                 "'case.wt' weighs the bootstrap draws, which bootstrap = \"none\" does not make",
                 fixed = TRUE)
  expect_warning(talvoro(y ~ ., d, ntree = 2, hcut = 0L, lasso = talvoro_lasso_control(nfolds = 7),
                         augment = cbind(a = d$x1^2), verbose = FALSE),
                 "'lasso' and 'augment' serve the node lassos", fixed = TRUE)
  counts <- matrix(1L, 60L, 2L)
  expect_warning(talvoro(y ~ ., d, ntree = 2, hcut = 0L, bootstrap = counts, sampsize = 10,
                         replace = FALSE, verbose = FALSE),
                 "'sampsize' and 'replace' set how the bootstrap draws, which bootstrap = a count matrix does not do",
                 fixed = TRUE)
  expect_warning(talvoro(y ~ ., d, ntree = 2, hcut = 0L, bootstrap = "none", sampsize = 10,
                         verbose = FALSE),
                 "'sampsize' sets how the bootstrap draws, which bootstrap = \"none\"", fixed = TRUE)
  expect_warning(talvoro(x = d[-1], y = d$y, data = d, ntree = 2, hcut = 0L, verbose = FALSE),
                 "'data' is read through a formula; with 'x' and 'y' it is not used", fixed = TRUE)
  # The defaults say nothing.
  expect_silent(talvoro(y ~ ., d, ntree = 2, hcut = 0L, bootstrap = counts, verbose = FALSE))
})

test_that("a matrix serves as data, and a long response keeps one name", {
  d <- forest_data(n = 60L, p = 3L)
  a <- talvoro(y ~ x1 + x2, d, ntree = 3, hcut = 0L, seed = 2, nthreads = 1, verbose = FALSE)
  b <- talvoro(y ~ x1 + x2, as.matrix(d), ntree = 3, hcut = 0L, seed = 2, nthreads = 1,
               verbose = FALSE)
  expect_identical(b$predictions, a$predictions)
  long <- y ~ x1
  long[[2L]] <- quote(I(y + x1 + x2 + x3 + x1 + x2 + x3 + x1 + x2 + x3 + x1 + x2 + x3 + x1 +
                          x2 + x3 + x1 + x2 + x3 + x1 + x2))
  fit <- talvoro(long, d, ntree = 2, hcut = 0L, verbose = FALSE)
  expect_length(fit$forest$yvar.name, 1L)
  d$y[2] <- NA
  err <- tryCatch(talvoro(long, d, ntree = 2, hcut = 0L, verbose = FALSE), error = conditionMessage)
  expect_match(err, "missing values in the response 'I(y + x1", fixed = TRUE)
  expect_false(grepl("and the response", err, fixed = TRUE))
})

test_that("samples a forest cannot hold are refused by name", {
  d <- forest_data(n = 60L, p = 2L)
  # 1e9 in-bag cases a tree reached the library's allocator.
  expect_error(talvoro(y ~ ., d, ntree = 3, sampsize = 1e9, hcut = 0L),
               "1000000000 in-bag cases a tree ('sampsize') in 3 trees are more than", fixed = TRUE)
  # A count matrix whose columns na.omit made unequal says why.
  counts <- matrix(1L, 60, 2)
  counts[1, 1] <- 2L
  counts[2, 1] <- 0L
  d$x1[1] <- NA
  expect_error(talvoro(y ~ ., d, ntree = 2, hcut = 0L, bootstrap = counts, na.action = na.omit),
               "after na.action dropped 1 with missing values", fixed = TRUE)
})

test_that("weighted draws without replacement are one-at-a-time weighted draws", {
  # Weights 1 and 3: the heavy half's share of the sample is what
  # sample.int(prob =) gives, for integer weights and for weights that are
  # not (which drew 0.73 against 0.66: a drawn case's weight went to the
  # next heavier case).
  d <- forest_data(n = 60L, p = 2L)
  w <- rep(c(1, 3), each = 30)
  share <- function(wt) {
    f <- talvoro(y ~ ., d, ntree = 1500, hcut = 0L, leaves = 1, replace = FALSE, case.wt = wt,
                 membership = TRUE, nthreads = 2, seed = 9, verbose = FALSE)
    sum(f$inbag[31:60, ]) / sum(f$inbag)
  }
  set.seed(1)
  expected <- mean(replicate(5000, mean(sample.int(60, 37, prob = w) > 30)))
  expect_lt(abs(share(w) - expected), 0.01)
  expect_lt(abs(share(1.1 * w) - expected), 0.01)
})

test_that("the x/y form grows the same forest as the formula", {
  d <- forest_data()
  a <- talvoro(y ~ ., d, hcut = 0L, ntree = 8, seed = 7, membership = TRUE)
  b <- talvoro(x = as.matrix(d[, -1]), y = d$y, hcut = 0L, ntree = 8, seed = 7, membership = TRUE)
  expect_identical(a$membership, b$membership)
  # Trees finish in any order on several threads: sums agree to rounding.
  expect_equal(a$predictions, b$predictions, tolerance = 1e-12)
  # The response as a data frame of one column, as d["y"] or a tibble gives it.
  framed <- talvoro(x = d[, -1], y = d["y"], hcut = 0L, ntree = 8, seed = 7, membership = TRUE)
  expect_identical(framed$membership, a$membership)
  # Given as x and y, the response has no name: a column y of new data is
  # not taken for it, while the formula's forest scores against it.
  expect_true(is.na(predict(b, d)$prediction.error))
  expect_equal(predict(a, d)$prediction.error, mean((d$y - predict(a, d)$predictions)^2))
  expect_error(talvoro(x = d[, -(1:2)], y = d[1:2], hcut = 0L, ntree = 2),
               "the response must be a single column")
})

test_that("print and plot run", {
  d <- forest_data()
  fit <- talvoro(y ~ ., d, hcut = 0L, ntree = 10, seed = 1)
  out <- capture.output(print(fit))
  expect_true(any(grepl("Number of trees: +10", out)))
  expect_true(any(grepl("OOB prediction error", out)))
  expect_true(any(grepl("Leaves per tree", out)))
  pdf(NULL)
  on.exit(dev.off())
  expect_invisible(plot(fit))
})

test_that("a formula's transformed terms are evaluated on new data", {
  d <- forest_data(n = 80L)
  fit <- talvoro(y ~ log(x1 + 1) + I(x2^2) + x3, d, ntree = 5L, hcut = 0L, seed = 3)
  expect_identical(fit$forest$xvar.names, c("log(x1 + 1)", "I(x2^2)", "x3"))
  new <- d[1:6, c("x3", "x2", "x1")]
  made <- data.frame(log(new$x1 + 1), new$x2^2, new$x3)
  names(made) <- fit$forest$xvar.names
  # Trees summed on several threads may add in another order: equal to rounding.
  expect_equal(predict(fit, new)$predictions, predict(fit, made)$predictions, tolerance = 1e-12)
  expect_error(talvoro(y ~ x1 + x1:x2, d, ntree = 2L), "interactions such as x1:x2 are not formed",
               fixed = TRUE)
  expect_error(talvoro(y ~ poly(x1, 2) + x2, d, ntree = 2L), "poly(x1, 2) gives several columns",
               fixed = TRUE)
  expect_error(talvoro(y ~ x1 + offset(x2), d, ntree = 2L), "a forest has no offset", fixed = TRUE)
})

test_that("covariates below the splitting tolerance are warned of", {
  set.seed(2)
  x <- cbind(tiny = (1:100) * 1e-6, plain = runif(100), flat = 1)
  y <- rep(c(0, 10), each = 50)
  expect_warning(fit <- talvoro(x = x, y = y, ntree = 2, hcut = 0L, nthreads = 1, seed = 1,
                                verbose = FALSE),
                 "covariate 'tiny' varies by less than the library's tolerance", fixed = TRUE)
  # Never split on, as said; on a larger scale the same values split.
  cart_splits <- function(fit) {
    use <- summary(fit)$feature.use
    use$cart[use$feature == "tiny"]
  }
  expect_identical(cart_splits(fit), 0L)
  x[, "tiny"] <- x[, "tiny"] * 1e6
  expect_no_warning(big <- talvoro(x = x, y = y, ntree = 2, hcut = 0L, nthreads = 1, seed = 1,
                                   verbose = FALSE))
  expect_gt(cart_splits(big), 0L)
})

test_that("bad arguments give R errors", {
  d <- forest_data(n = 30L)
  d$f <- as.Date("2020-01-01") + 1:30
  expect_error(talvoro(y ~ ., d), "must be numeric, logical, a factor or character")
  d$f <- NULL
  wide <- d[c("x1", "x2")]
  wide$M <- matrix(runif(60), 30)
  expect_error(talvoro(x = wide, y = d$y), "each column of 'x' must be one covariate; M holds 2",
               fixed = TRUE)
  expect_error(talvoro(x = matrix(numeric(0), 30, 0), y = d$y), "there are no covariates")
  dn <- d
  dn$y[3] <- NA
  expect_error(talvoro(y ~ ., dn), "missing")
  # Whole weights whose sum no density list could hold still draw.
  heavy <- talvoro(y ~ ., d, ntree = 3, hcut = 0L, case.wt = c(1e20, rep(1, 29)), seed = 1)
  # Equal weights whose sum overflows draw a bootstrap sample of the cases
  # (every tree drew one case over and over).
  vast <- talvoro(y ~ ., d, ntree = 3, hcut = 0L, case.wt = rep(1e307, 30), seed = 1,
                  membership = TRUE)
  expect_true(all(colSums(vast$inbag) == 30))
  expect_gt(min(colSums(vast$inbag > 0)), 10)
  # Scaled exactly, and no small positive weight becomes 0.
  expect_s3_class(talvoro(y ~ ., d, ntree = 2, hcut = 0L, replace = FALSE, sampsize = 30,
                          case.wt = c(rep(1e308, 29), 1e-20), seed = 1), "talvoro")
  expect_s3_class(heavy, "talvoro")
  expect_error(talvoro(y ~ ., d, replace = FALSE, sampsize = 20, case.wt = rep(0:1, 15)),
               "needs as many cases of positive 'case.wt'; 15 have one", fixed = TRUE)
  # New data is matched by name, so the names must tell the columns apart.
  x <- as.matrix(d[, c("x1", "x2", "x3")])
  colnames(x) <- c("a", "a", "b")
  expect_error(talvoro(x = x, y = d$y), "'x' repeats a", fixed = TRUE)
  colnames(x) <- c("", "b", NA)
  expect_error(talvoro(x = x, y = d$y), "columns 1, 3 of 'x' have none", fixed = TRUE)
  # A data frame's numeric column without a name is no column of another type.
  frame <- d[c("x1", "x2", "x3")]
  names(frame)[2] <- NA
  expect_error(talvoro(x = frame, y = d$y), "column 2 of 'x' has none", fixed = TRUE)
  names(frame)[2] <- ""
  expect_error(talvoro(x = frame, y = d$y), "column 2 of 'x' has none", fixed = TRUE)
  # 64-bit integers (bit64) read without their class would be tiny doubles.
  wide <- d
  wide$x2 <- structure(d$x2, class = "integer64")
  expect_error(talvoro(y ~ ., wide, ntree = 2), "covariate 'x2' holds 64-bit integers")
  expect_error(talvoro(x = d[c("x1", "x3")], y = structure(d$y, class = "integer64"), ntree = 2),
               "the response holds 64-bit integers")
  expect_error(talvoro(y ~ ., d, ntree = 0), "ntree")
  expect_error(talvoro(y ~ ., d, mtry = 9), "mtry")
  expect_error(talvoro(y ~ ., d, nodesize = -1), "nodesize")
  expect_error(talvoro(y ~ ., d, nthreads = 0), "nthreads")
  # Beyond an integer the count is refused; any negative count means all.
  small <- talvoro(y ~ ., d, ntree = 2, hcut = 0L, seed = 1, nthreads = 1, verbose = FALSE)
  for (threads in c(2^31, 3e9, 1e10, Inf)) {
    expect_error(talvoro(y ~ ., d, ntree = 2, hcut = 0L, nthreads = threads),
                 "'nthreads' must be at most 2147483647", info = threads)
    expect_error(predict(small, d, nthreads = threads), "'nthreads' must be at most 2147483647",
                 info = threads)
  }
  for (threads in c(-1e10, -Inf, -1.5)) {
    all <- expect_silent(talvoro(y ~ ., d, ntree = 2, hcut = 0L, seed = 1, nthreads = threads,
                                 verbose = FALSE))
    expect_equal(all$predictions, small$predictions, info = threads)
    expect_equal(predict(small, d, nthreads = threads)$predictions,
                 predict(small, d, nthreads = 1)$predictions, info = threads)
  }
  expect_error(talvoro(y ~ ., d, seed = 0), "seed")
  expect_error(talvoro(y ~ ., d, membership = NA), "'membership' must be TRUE or FALSE")
  expect_error(talvoro(y ~ ., d, seed = 2^31 - 1), "between -2147483646 and 2147483646")
  expect_error(talvoro(y ~ ., d, bootstrap = "by.node"), "bootstrap")
  expect_error(talvoro(y ~ ., d, lag = 2), "strikeout")
  expect_error(talvoro(y ~ ., d, case.wt = rep(-1, 30)), "case.wt")
  expect_error(talvoro(y ~ ., d, bootstrap = matrix(1L, 30, 2), ntree = 3), "bootstrap matrix")
  huge <- matrix(0, 30, 1)
  huge[1:2, 1] <- c(2147483647, 1)
  expect_error(talvoro(y ~ ., d, bootstrap = huge, ntree = 1), "more than the 2147483646 a tree")
  expect_error(talvoro(x = matrix(1:10, 5)), "either a formula")
  expect_error(talvoro(x = matrix(runif(10), 5), y = 1:4), "one value per row")
  # Both ways at once: x and y were dropped without a word.
  expect_error(talvoro(y ~ ., d, x = matrix(runif(60), 30), y = runif(30)), "not both")
  expect_error(talvoro(y ~ ., d, ntree = 2^31), "'ntree' must be a whole number from 1 to 2147483646",
               fixed = TRUE)
})

test_that("a session forked after threads ran in the parent fits in the children", {
  skip_on_os("windows")
  skip_if_not_installed("callr")
  skip_if_not_installed("mgcv")
  # mclapply forks the session: the children inherit OpenMP's record of the
  # parent's team but not its threads, and must not wait for them.  One
  # runtime serves the process, so the team may be another library's (mgcv
  # here) that ran before talvoro ran any region of its own: the fork is
  # watched from the library's load on (without it the children waited for
  # ever, and the time-out ended the call).
  for (first in c("talvoro", "mgcv")) {
    result <- callr::r(function(libs, first) {
      .libPaths(libs)
      library(talvoro)
      set.seed(1)
      d <- data.frame(x1 = runif(300), x2 = runif(300))
      d$y <- sin(6 * d$x1) + d$x2 + rnorm(300, sd = 0.2)
      fit <- function(threads) {
        grown <- talvoro(y ~ ., d, ntree = 6, seed = 1, nthreads = threads, verbose = FALSE)
        list(grown = grown$predictions,
             predicted = predict(grown, d[1:5, ], nthreads = threads)$predictions,
             lasso = talvoro_lasso(as.matrix(d[1:2]), d$y, nthreads = threads)$lambda.min)
      }
      # The parent's team: talvoro's own, or mgcv's before talvoro ran any.
      if (first == "mgcv") {
        mgcv::gam(y ~ s(x1) + s(x2), data = d, control = mgcv::gam.control(nthreads = 4))
      } else {
        fit(2)
      }
      forked <- parallel::mclapply(1:2, function(i) fit(4), mc.cores = 2)
      list(forked = forked, alone = fit(1))
    }, args = list(.libPaths(), first), timeout = 60)
    for (child in result$forked) {
      expect_equal(child$grown, result$alone$grown, tolerance = 1e-12, info = first)
      expect_equal(child$predicted, result$alone$predicted, tolerance = 1e-12, info = first)
      expect_equal(child$lasso, result$alone$lasso, info = first)
    }
  }
})

test_that("a variable the formula removes is no covariate", {
  d <- forest_data(n = 60L)
  minus <- talvoro(y ~ . - x1, d, ntree = 4, hcut = 0L, nthreads = 1, seed = 2, verbose = FALSE)
  plain <- talvoro(y ~ x2 + x3 + x4, d, ntree = 4, hcut = 0L, nthreads = 1, seed = 2,
                   verbose = FALSE)
  kept <- c("x2", "x3", "x4")
  expect_identical(minus$forest$xvar.names, kept)
  expect_identical(minus$predictions, plain$predictions)
  expect_equal(predict(minus, d[kept])$predictions, predict(plain, d[kept])$predictions,
               tolerance = 1e-12)
  back <- talvoro(y ~ log(x2) + x3 - x3, d, ntree = 2, hcut = 0L, nthreads = 1, verbose = FALSE)
  expect_identical(back$forest$xvar.names, "log(x2)")
})

test_that("columns whose names the formula must quote are covariates like any other", {
  # A name holding a backtick was dropped from y ~ . without a word.
  d <- forest_data(n = 60L)[c("x1", "x2", "y")]
  names(d)[1:2] <- c("`q`", "my var")
  dot <- talvoro(y ~ ., d, ntree = 4, hcut = 0L, nthreads = 1, seed = 2, verbose = FALSE)
  xy <- talvoro(x = d[1:2], y = d$y, ntree = 4, hcut = 0L, nthreads = 1, seed = 2,
                verbose = FALSE)
  expect_identical(dot$forest$xvar.names, c("`q`", "my var"))
  expect_identical(dot$forest$nodeSZ, xy$forest$nodeSZ)
  expect_equal(predict(dot, d)$predictions, predict(xy, d[1:2])$predictions, tolerance = 1e-12)
  named <- talvoro(y ~ `\`q\`` + log(`my var`), d, ntree = 2, hcut = 0L, nthreads = 1,
                   verbose = FALSE)
  expect_identical(named$forest$xvar.names, c("`q`", "log(`my var`)"))
})
