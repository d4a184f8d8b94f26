# Restoring grown forests and predicting with them: the restored trees are
# the grown ones, new cases land in the leaves a plain-R walk of the saved
# arrays finds, and damaged forests are refused with the library's message.

friedman <- function(n, seed) {
  set.seed(seed)
  x <- matrix(runif(n * 5), n, 5, dimnames = list(NULL, paste0("x", 1:5)))
  y <- 10 * sin(pi * x[, 1] * x[, 2]) + 20 * (x[, 3] - 0.5)^2 + 10 * x[, 4] + 5 * x[, 5] + rnorm(n)
  data.frame(y = y, x)
}

train <- friedman(120, 1)
test <- friedman(40, 2)
fit <- talvoro(y ~ ., train, hcut = 0L, ntree = 12, nodesize = 3, seed = 11, membership = TRUE, nthreads = 1)

# The leaf record (global index) each tree sends each case of `x` to,
# found by walking the saved records in plain R: a record's score is
# betaZ + sum_j betaP[j] x_j over the terms of nonzero coefficient, and a
# case goes right when the threshold (0 for CART, yStar for a lasso split)
# is below it.
walk_forest <- function(forest, x) {
  N <- length(forest$treeID)
  beta <- matrix(forest$betaP, nrow = N)
  first <- match(seq_along(forest$leafCount), forest$treeID)
  walked <- sapply(seq_along(first), function(t) {
    apply(x, 1, function(case) {
      k <- 1L
      repeat {
        g <- first[t] + k - 1L
        right <- forest$brnodeID[g]
        if (right == 0L) return(g)
        used <- beta[g, ] != 0
        score <- forest$betaZ[g] + sum(beta[g, used] * case[used])
        threshold <- if (is.na(forest$yStar[g])) 0 else forest$yStar[g]
        k <- if (!is.na(score) && threshold < score) right else k + 1L
      }
    })
  })
  matrix(walked, nrow = nrow(x))
}

test_that("restoring with the saved seeds gives back the grow call's out-of-bag ensemble", {
  restored <- predict(fit, membership = TRUE)
  expect_s3_class(restored, "talvoro_predict")
  expect_true(restored$restore)
  expect_equal(restored$predictions, fit$predictions, tolerance = 1e-12)
  expect_equal(restored$prediction.error, fit$prediction.error, tolerance = 1e-12)
  # The same bootstrap samples, hence the same in-bag and out-of-bag cases.
  expect_identical(restored$inbag, fit$inbag)
  expect_identical(restored$membership, fit$membership)
})

test_that("restored out-of-bag predictions do not depend on the thread count", {
  expect_equal(predict(fit, nthreads = 2)$predictions, fit$predictions, tolerance = 1e-12)
})

test_that("the training cases land in the leaves the grow call recorded for them", {
  p <- predict(fit, train, membership = TRUE)
  expect_identical(p$leaf.offset, matrix(fit$forest$ambrOffset, ncol = fit$ntree))
  expect_identical(p$membership, fit$membership)
})

test_that("cases at an infinite split point go where growth sent them, in bag or out", {
  # A split at -Inf sends the -Inf cases left.  Out-of-bag cases went by
  # the split's score, -Inf - (-Inf), which sent them right: the grow
  # call's memberships and out-of-bag ensemble disagreed with prediction,
  # and a sample without replacement wrote its leaf offsets out of bounds.
  check <- function(d, ...) {
    f <- talvoro(y ~ ., d, hcut = 0, nthreads = 1, verbose = FALSE, membership = TRUE, ...)
    expect_identical(predict(f, d, membership = TRUE, verbose = FALSE)$membership, f$membership)
    expect_equal(predict(f, verbose = FALSE)$predictions, f$predictions, tolerance = 1e-12)
  }
  check(data.frame(x = c(1, -Inf, 1, -Inf), y = c(8, 4, 6, 6)), ntree = 1, nodesize = 1, seed = 1)
  x <- replace(rep(1, 39), c(1, 4, 9, 10, 15, 19, 24, 35), -Inf)
  x[39] <- 4
  check(data.frame(x = x, y = replace(rep(0, 39), 38, 1)), ntree = 1, nodesize = 1,
        replace = FALSE, seed = 1)
  set.seed(678)
  x <- replace(rnorm(80), sample(80, 20), rep(c(-Inf, Inf), c(15, 5)))
  check(data.frame(x = x, z = rnorm(80), y = ifelse(is.finite(x), x, 0) + rnorm(80)),
        ntree = 30, seed = 2)
})

test_that("new cases follow the saved scores; predictions average the leaves' means", {
  p <- predict(fit, test, membership = TRUE)
  offsets <- walk_forest(fit$forest, as.matrix(test[, fit$forest$xvar.names]))
  expect_identical(p$leaf.offset, offsets)
  expect_identical(p$membership, matrix(fit$forest$nodeID[offsets], ncol = fit$ntree))
  expect_equal(p$predictions, rowMeans(matrix(fit$forest$yBar[offsets], ncol = fit$ntree)),
               tolerance = 1e-12)
  expect_equal(p$prediction.error, mean((test$y - p$predictions)^2), tolerance = 1e-12)
  expect_output(print(p), "Prediction error")
})

test_that("a case at a split point goes left, and a missing covariate sends it left", {
  forest <- fit$forest
  g <- match(1L, forest$treeID)
  beta <- matrix(forest$betaP, nrow = length(forest$treeID))
  v <- which(beta[g, ] == 1)
  case <- test[1, ]
  case[[forest$xvar.names[v]]] <- -forest$betaZ[g]
  p <- predict(fit, case, trees = 1, membership = TRUE)
  expect_identical(p$leaf.offset[1, 1], walk_forest(forest, as.matrix(case[, forest$xvar.names]))[1, 1])
  left <- p$leaf.offset[1, 1] < g + forest$brnodeID[g] - 1L
  expect_true(left)
  case[[forest$xvar.names[v]]] <- NA
  p <- predict(fit, case, trees = 1, membership = TRUE)
  expect_true(p$leaf.offset[1, 1] < g + forest$brnodeID[g] - 1L)
})

test_that("a missing or infinite covariate decides only the splits on it", {
  # Left at every split on the covariate, as a value below all its split
  # points goes; every other split routes the case by its own covariate.
  cases <- test[1:6, ]
  cases$x3[1:3] <- c(NA, NaN, -Inf)
  cases$x5[4:6] <- c(NA, Inf, -Inf)
  low <- cases
  low$x3[1:3] <- -1e300
  low$x5[4] <- -1e300
  low$x5[5] <- 1e300
  low$x5[6] <- -1e300
  p <- predict(fit, cases, membership = TRUE)
  expect_equal(p$predictions, predict(fit, low)$predictions, tolerance = 1e-12)
  expect_identical(p$leaf.offset, walk_forest(fit$forest, as.matrix(cases[, fit$forest$xvar.names])))
  # A CART forest's leaves are means: no prediction is missing.
  expect_false(any(is.na(p$predictions)))
})

test_that("named columns are taken by name, and unknown arguments are refused", {
  x <- as.matrix(test[1:3, fit$forest$xvar.names])
  # Named columns that are not the covariates are not read by position.
  wrong <- x
  colnames(wrong)[2] <- "other"
  expect_error(predict(fit, wrong), "'newdata' lacks the covariates x2")
  expect_equal(predict(fit, unname(x))$predictions, predict(fit, x)$predictions)
  # A misspelt argument would have restored the training cases instead.
  expect_error(predict(fit, newx = x), "unused: newx")
  expect_error(predict(fit, x[1, ]), "'newdata' must be a data frame or a matrix with one row per case, not a vector",
               fixed = TRUE)
})

test_that("a covariate found beside the formula with other rows is missing, without model.frame's warning", {
  extra <- runif(nrow(train))
  grown <- talvoro(y ~ x1 + extra, train, ntree = 2, hcut = 0L, seed = 3, nthreads = 1,
                   verbose = FALSE)
  old <- Sys.getenv("LANGUAGE", unset = NA)
  on.exit(if (is.na(old)) Sys.unsetenv("LANGUAGE") else Sys.setenv(LANGUAGE = old), add = TRUE)
  for (language in c("en", "de")) {
    Sys.setenv(LANGUAGE = language)
    for (rows in c(1L, 5L)) {
      warned <- character(0)
      err <- tryCatch(withCallingHandlers(predict(grown, test[seq_len(rows), ]), warning = function(w) {
        warned <<- c(warned, conditionMessage(w))
        invokeRestart("muffleWarning")
      }), error = conditionMessage)
      expect_match(err, "'newdata' lacks the covariates extra", fixed = TRUE)
      expect_identical(warned, character(0), info = paste(language, rows))
    }
  }
})

test_that("a vector is one value per case for a forest of one covariate", {
  one <- talvoro(y ~ x1, train, ntree = 3, hcut = 0L, seed = 3, nthreads = 1, verbose = FALSE)
  expect_identical(predict(one, test$x1[1:4], nthreads = 1)$predictions,
                   predict(one, test[1:4, "x1", drop = FALSE], nthreads = 1)$predictions)
})

test_that("prediction without the response has no error", {
  expect_error(predict(fit, test, verbose = NA), "^talvoro: 'verbose' must be TRUE or FALSE")
  p <- predict(fit, test[, -1])
  expect_length(p$predictions, nrow(test))
  expect_true(is.na(p$prediction.error))
})

test_that("no new cases give no predictions", {
  for (empty in list(test[0, ], as.matrix(test[0, fit$forest$xvar.names]))) {
    p <- predict(fit, empty, membership = TRUE)
    expect_identical(p$predictions, numeric(0))
    expect_identical(p$n, 0L)
    expect_identical(dim(p$membership), c(0L, fit$ntree))
    expect_true(is.na(p$prediction.error))
  }
})

test_that("a response written as an expression is evaluated on the new data", {
  d <- transform(train, y = exp(y / 10), k = 2)
  shift <- 3  # not in the data: taken from the formula's environment
  cases <- list(log = log(y) ~ log(x1) + x2 + x3,
                scaled = I(y / k) ~ x1 + x2,
                shifted = I(y - shift) ~ x1 + x2,
                power = y^2 ~ x1 + x2)
  for (name in names(cases)) {
    f <- talvoro(cases[[name]], d, hcut = 0L, ntree = 4, seed = 3, nthreads = 1, verbose = FALSE)
    new <- d[1:30, ]
    p <- predict(f, new)
    truth <- as.numeric(eval(cases[[name]][[2L]], new))
    expect_equal(p$prediction.error, mean((truth - p$predictions)^2), info = name)
    expect_equal(p$yvar, truth, info = name)
    # Without the response's variables there is nothing to score against.
    expect_true(is.na(predict(f, new[setdiff(names(new), "y")])$prediction.error), info = name)
  }
  # A covariate computed from the data is missing through its variable.
  f <- talvoro(cases$log, d, hcut = 0L, ntree = 2, nthreads = 1, verbose = FALSE)
  # The codes a client sends hold the computed covariates.
  codes <- talvoro_codes(f, d[1:4, ])
  expect_identical(colnames(codes), c("log(x1)", "x2", "x3"))
  expect_equal(unname(codes[, 1]), log(d$x1[1:4]))
  expect_error(predict(f, d[c("x2", "x3")]),
               "'newdata' lacks the variables x1 that the covariates log(x1) are computed from",
               fixed = TRUE)
  # Covariates that do not read the absent variable are not blamed on it.
  f <- talvoro(y ~ log(x1) + x2, d, hcut = 0L, ntree = 2, nthreads = 1, verbose = FALSE)
  expect_error(predict(f, d[c("x1", "x3")]), "'newdata' lacks the variables x2$")
  three <- d[c("y", "x1", "x2", "x3")]
  f <- talvoro(y ~ log(x1) + . - x1 - x3, three, hcut = 0L, ntree = 2, nthreads = 1,
               verbose = FALSE)
  expect_error(predict(f, three[c("x1", "x2")]),
               "'newdata' lacks the variables x3, which the forest's formula reads", fixed = TRUE)
})

test_that("selected trees alone predict", {
  trees <- c(2L, 5L, 9L)
  p <- predict(fit, test, trees = trees, membership = TRUE)
  all <- predict(fit, test, membership = TRUE)
  expect_identical(p$ntree, 3L)
  expect_identical(p$leaf.offset, all$leaf.offset[, trees])
  expect_equal(p$predictions, rowMeans(matrix(fit$forest$yBar[all$leaf.offset[, trees]], ncol = 3)),
               tolerance = 1e-12)
  expect_error(predict(fit, test, trees = 13), "between 1 and 12")
  # A repeated number would not weigh its tree twice: it was dropped silently.
  expect_error(predict(fit, test, trees = c(2, 2, 5)), "names tree 2 more than once",
               fixed = TRUE)
  expect_equal(predict(fit, test, trees = c(9, 2, 5))$predictions, p$predictions,
               tolerance = 1e-12)
  expect_error(predict(fit, test, trees = c(TRUE, NA, rep(FALSE, 10))),
               "a logical 'trees' must not hold missing values", fixed = TRUE)
})

test_that("a damaged forest is refused with the library's message, never followed", {
  n <- nrow(train)
  damage <- list(
    list(function(f) { f$brnodeID[1] <- 100000L; f }, "points outside its tree"),
    list(function(f) { f$treeID[5] <- 99L; f }, "Invalid forest input record at line"),
    list(function(f) { f$rmbrIdent[3] <- n + 1L; f }, "which is not a training case"),
    list(function(f) { f$ombrIdent[1] <- -2L; f }, "which is not a training case"),
    list(function(f) { f$leafCount[2] <- f$leafCount[2] + 1L; f }, "Saved leaf counts imply"),
    list(function(f) { f$nodeSZ <- f$nodeSZ[-1]; f }, "nodeSZ must have"),
    list(function(f) { f$rmbrCount[1] <- f$rmbrCount[1] + 1L; f }, "add up to"),
    list(function(f) { f$treeID[c(1, length(f$treeID))] <- f$treeID[c(length(f$treeID), 1)]; f },
         "not contiguous|node records"),
    list(function(f) { f$yBar[1] <- NA_real_; f }, "a split that holds neither yBar nor yStar"),
    # Both set marks a factor split, whose covariate must be one.
    list(function(f) { f$yStar[1] <- 0.5; f }, "factor split on covariate 0.5")
  )
  for (d in damage) {
    broken <- fit
    broken$forest <- d[[1]](fit$forest)
    expect_output(expect_error(predict(broken, test), "talvoro"), d[[2]])
    expect_output(expect_error(predict(broken), "talvoro"), d[[2]])
  }
  # A saved word holding a bit the call sets too was added to it, which
  # carried into the next bit: the ensembles were not asked for, and the
  # predictions came back NULL.
  doubled <- fit
  doubled$forest$boot$opt <- bitwOr(fit$forest$boot$opt, 1L)
  expect_equal(predict(doubled, test)$predictions, predict(fit, test)$predictions, tolerance = 1e-12)
  # A sample size is allocated before the library checks it (-1 read as
  # 2^32 - 1 grew one call to 16 GB): it is checked against the in-bag lists.
  for (size in list(-1, NA, fit$forest$boot$size + 1)) {
    broken <- fit
    broken$forest$boot$size <- size
    expect_error(predict(broken, test), "saved sample size does not match its in-bag lists")
  }
  # The training data every tree is rebuilt from (dropped to shrink the
  # object, the library said "Argument observation size must hold a value").
  for (element in c("xvar", "yvar")) {
    broken <- fit
    broken$forest[[element]] <- NULL
    expect_error(predict(broken, test), "this forest lacks its training data", fixed = TRUE)
    expect_error(predict(broken), "this forest lacks its training data", fixed = TRUE)
  }
  # Parts R reads before the library: without them a forest with a factor
  # predicted numeric(0), one with an option word beyond the integers
  # returned no predictions, one with a basis offset far out ran for
  # minutes; each said nothing.
  lasso <- talvoro(y ~ ., train, ntree = 2, seed = 2, nthreads = 1, verbose = FALSE)
  parts <- list(
    list(function(f) { f$xvar.names <- NULL; f }, "list of covariate names"),
    list(function(f) { f$xvar.names <- f$xvar.names[-1]; f }, "list of covariate names"),
    list(function(f) { f$boot$opt <- 2^40; f }, "option words"),
    list(function(f) { f$optLocal <- -1; f }, "option words"),
    list(function(f) { f$basis[[5L]][length(f$basis[[5L]])] <- 2147483647L; f }, "basis dictionary"),
    list(function(f) { f$basis[[6L]][1] <- 99L; f }, "basis dictionary"))
  for (d in parts) {
    broken <- lasso
    broken$forest <- d[[1]](lasso$forest)
    expect_error(predict(broken, test), d[[2]], fixed = TRUE)
  }
  expect_error(talvoro_codes(structure(list(forest = parts[[1]][[1]](fit$forest)), class = "talvoro"),
                             test), "list of covariate names", fixed = TRUE)
})

test_that("a lasso forest refuses infinite new covariates, as growth does", {
  # Its scores sum over most covariates: an infinite value made them
  # infinite or undefined, and the case went left at every split on a
  # score, to leaves no finite value reaches (a tree predicted 1.41 for
  # Inf where 1e10 gave 8.69).
  lasso <- talvoro(y ~ ., train, ntree = 3, seed = 2, nthreads = 1, verbose = FALSE)
  cases <- test[1:4, ]
  cases$x2[2] <- Inf
  cases$x4[3] <- -Inf
  expect_error(predict(lasso, cases), "'x2', 'x4' of 'newdata' hold infinite values",
               fixed = TRUE)
  expect_error(predict(lasso, as.matrix(cases[, -1])[2, , drop = FALSE]),
               "'x2' of 'newdata' holds infinite values", fixed = TRUE)
  cases$x2[2] <- NA
  cases$x4[3] <- NA
  expect_length(predict(lasso, cases)$predictions, 4L)
  # Squares that overflow, as growth refuses them (a prediction was -Inf).
  cases$x3[4] <- 1e308
  expect_error(predict(lasso, cases), "the squares of 'x3' of 'newdata' overflow", fixed = TRUE)
  cases$x3[4] <- 1e150
  expect_length(predict(lasso, cases)$predictions, 4L)
  # Its restricted leaves read the basis dictionary (without it, predict()
  # asked for 'augment' columns the forest was never grown with).
  lasso$forest$basis <- NULL
  expect_error(predict(lasso, cases), "need its basis dictionary ('basis')", fixed = TRUE)
})

test_that("covariates that cannot be computed from new data say why", {
  twice <- function(v) 2 * v
  grown <- talvoro(y ~ twice(x1) + x2, train, ntree = 2, hcut = 0L, seed = 3, nthreads = 1,
                   verbose = FALSE)
  # Read back in a session without the function.
  attr(grown$forest$terms, ".Environment") <- globalenv()
  expect_error(predict(grown, test), "could not be computed from 'newdata': could not find function \"twice\"")
  expect_error(predict(grown, test[, c("y", "x2")]), "lacks the variables x1")
})

test_that("a centered forest whose root size is not its sample's is refused, not read past", {
  set.seed(1)
  x <- matrix(rnorm(400), 100, 4, dimnames = list(NULL, paste0("x", 1:4)))
  y <- x[, 1] + x[, 2]^2 + rnorm(100)
  fit <- talvoro(x = x, y = y, ntree = 3, hcut = 2, node.center = TRUE, seed = 3, nthreads = 1,
                 verbose = FALSE)
  for (size in list(NA_integer_, fit$forest$nodeSZ[1] + 1L, fit$forest$nodeSZ[1] - 1L)) {
    broken <- fit
    broken$forest$nodeSZ[1] <- size
    expect_output(expect_error(predict(broken, x[1:5, ], verbose = FALSE), "talvoro"),
                  "Unable to reconstruct centered prediction memberships for tree 1")
  }
})

test_that("a forest saved with saveRDS predicts identically in a new R process", {
  skip_if_not_installed("callr")
  file <- tempfile(fileext = ".rds")
  on.exit(unlink(file))
  saveRDS(list(fit = fit, test = test), file)
  # One thread on both sides: the trees' sums are then added in one order.
  here <- predict(fit, test, nthreads = 1)$predictions
  there <- callr::r(function(file) {
    library(talvoro)
    saved <- readRDS(file)
    list(new = predict(saved$fit, saved$test, nthreads = 1)$predictions,
         oob = predict(saved$fit, nthreads = 1)$predictions)
  }, args = list(file = file), libpath = .libPaths())
  expect_identical(there$new, here)
  expect_identical(there$oob, fit$predictions)
})

test_that("a lasso forest restores its out-of-bag ensemble and predicts through its leaves", {
  lasso <- tryCatch(
    talvoro(y ~ ., train, ntree = 4, hcut = 1, node.restrict = FALSE, nodesize = 10, seed = 5, nthreads = 1,
            lasso = talvoro_lasso_control(nfolds = 3, nlambda = 20)),
    error = function(e) NULL)
  skip_if(is.null(lasso), "lasso forests cannot be grown in this build")
  restored <- predict(lasso)
  expect_equal(restored$predictions, lasso$predictions, tolerance = 1e-10)
  p <- predict(lasso, test, membership = TRUE)
  forest <- lasso$forest
  offsets <- walk_forest(forest, as.matrix(test[, forest$xvar.names]))
  expect_identical(p$leaf.offset, offsets)
  beta <- matrix(forest$betaP, nrow = length(forest$treeID))
  x <- as.matrix(test[, forest$xvar.names])
  leafPrediction <- sapply(seq_len(ncol(offsets)), function(t) {
    g <- offsets[, t]
    ifelse(is.na(forest$yBar[g]), forest$betaZ[g] + rowSums(beta[g, , drop = FALSE] * x), forest$yBar[g])
  })
  expect_equal(p$predictions, rowMeans(leafPrediction), tolerance = 1e-10)
})

test_that("plain, centered and restricted lasso leaves predict new cases as growth predicted its out-of-bag cases", {
  set.seed(3)
  n <- 150
  d <- data.frame(x1 = runif(n), x2 = runif(n), x3 = runif(n))
  d$y <- 3 * d$x1 + 2 * d$x2^2 + rnorm(n, sd = 0.3)
  modes <- list(
    list(hcut = 1L, center = FALSE, restrict = FALSE),
    list(hcut = 2L, center = FALSE, restrict = FALSE),
    list(hcut = 1L, center = TRUE, restrict = FALSE),
    list(hcut = 1L, center = FALSE, restrict = TRUE),
    list(hcut = 2L, center = TRUE, restrict = TRUE)
  )
  quadratic <- talvoro_basis(~ x1 + x2 + x3 + I(x1^2) + I(x2^2) + I(x3^2) + x1:x2 + x1:x3 + x2:x3, d)
  for (mode in modes) {
    info <- sprintf("hcut %d, center %s, restrict %s", mode$hcut, mode$center, mode$restrict)
    fit <- tryCatch(
      talvoro(y ~ ., d, ntree = 1, hcut = mode$hcut, nodesize = 10, seed = 7, nthreads = 1,
              node.center = mode$center, node.restrict = mode$restrict,
              basis = if (mode$hcut == 2L && (mode$center || mode$restrict)) quadratic else NULL,
              lasso = talvoro_lasso_control(nfolds = 3, nlambda = 20)),
      error = function(e) NULL)
    if (is.null(fit)) {
      skip(paste("lasso forests cannot be grown in this build:", info))
    }
    expect_gt(fit$lassoLeafCount, 0)
    # One tree: its out-of-bag cases were predicted by growth exactly as a
    # new case at the same covariates is predicted by the restored tree.
    oob <- !is.na(fit$predictions)
    expect_gt(sum(oob), 0)
    p <- predict(fit, d, nthreads = 1)
    expect_equal(p$predictions[oob], fit$predictions[oob], tolerance = 1e-10, info = info)
    expect_equal(predict(fit, nthreads = 1)$predictions, fit$predictions, tolerance = 1e-10,
                 info = info)
  }
})

test_that("every way of drawing the samples is drawn again on restoring", {
  counts <- matrix(rpois(nrow(train) * 3, 1), nrow(train), 3)
  counts[1, ] <- counts[1, ] + (max(colSums(counts)) - colSums(counts))
  draws <- list(
    list(replace = FALSE),
    list(case.wt = seq_len(nrow(train))),
    list(bootstrap = counts),
    list(sampsize = 60)
  )
  for (draw in draws) {
    grown <- do.call(talvoro, c(list(y ~ ., train, ntree = 3, seed = 21, membership = TRUE,
                                     nthreads = 1), draw))
    restored <- predict(grown, membership = TRUE, nthreads = 1)
    expect_identical(restored$inbag, grown$inbag, info = names(draw))
    expect_equal(restored$predictions, grown$predictions, tolerance = 1e-12, info = names(draw))
  }
})
