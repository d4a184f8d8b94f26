# Lasso forests grown through talvoro(): growth, determinism, lasso leaf
# counts and the checks of the lasso arguments.

lasso_data <- function(n = 200L, seed = 7L) {
  set.seed(seed)
  x <- matrix(runif(n * 4L), n, 4L, dimnames = list(NULL, paste0("x", 1:4)))
  y <- 4 * x[, 1] + 3 * x[, 2] + rnorm(n, sd = 0.2)
  data.frame(y = y, x)
}

# Out-of-bag predictions, where the case was out of bag at least once.
oob_finite <- function(f) all(is.finite(f$predictions[!is.na(f$predictions)])) &&
  all(is.finite(f$predicted.all))

grow <- function(..., data = lasso_data()) {
  talvoro(y ~ ., data, ntree = 10L, leaves = 4L, nthreads = 2L, seed = 11L, ...)
}

test_that("a lasso forest grows, beats a CART forest on a linear signal and counts lasso leaves", {
  lasso <- grow(hcut = 1L)
  cart <- grow(hcut = 0L)
  expect_s3_class(lasso, "talvoro")
  expect_equal(lasso$hcut, 1L)
  expect_true(oob_finite(lasso))
  expect_lt(lasso$prediction.error, cart$prediction.error / 2)
  expect_length(lasso$lassoLeafCount, 10L)
  expect_true(all(lasso$lassoLeafCount <= lasso$leafCount))
  expect_gt(sum(lasso$lassoLeafCount), 0L)
  expect_equal(sum(cart$lassoLeafCount), 0L)
  expect_output(print(lasso), "Lasso leaves: +[0-9]+ of [0-9]+")
  expect_output(print(cart), "Forest of CART trees")
})

test_that("judging lasso fits out of bag without out-of-bag cases is warned of", {
  # Every case in every tree: no out-of-bag case to judge a lasso fit on.
  for (draw in list(list(bootstrap = "none"), list(replace = FALSE, sampsize = 200L))) {
    expect_warning(f <- do.call(grow, c(list(hcut = 1L), draw)), "draw every case",
                   info = names(draw)[1])
    expect_equal(sum(f$lassoLeafCount), 0, info = names(draw)[1])
    kept <- expect_silent(do.call(grow, c(list(hcut = 1L, oob.gain = FALSE), draw)))
    expect_gt(sum(kept$lassoLeafCount), 0, label = names(draw)[1])
  }
  expect_silent(grow(hcut = 1L))
  expect_silent(grow(hcut = 0L, bootstrap = "none"))
  # Only a CART candidate (split.choice, root.cart) wins the tied
  # out-of-bag risks; without one, lasso nodes keep their lasso fits.
  for (draw in list(list(bootstrap = "none"), list(replace = FALSE, sampsize = 200L))) {
    alone <- expect_silent(do.call(grow, c(list(hcut = 1L, split.choice = FALSE), draw)))
    expect_gt(sum(alone$lassoLeafCount), 0, label = names(draw)[1])
    expect_warning(f <- do.call(grow, c(list(hcut = 1L, split.choice = FALSE, root.cart = TRUE),
                                        draw)), "draw every case", info = names(draw)[1])
    expect_equal(sum(f$lassoLeafCount), 0, info = names(draw)[1])
  }
})

test_that("infinite covariates are refused in any lasso forest, and split by CART", {
  d <- lasso_data()
  d$x2[5] <- Inf
  d$x1[6] <- -Inf
  for (options in list(list(hcut = 1L), list(hcut = 1L, node.restrict = FALSE),
                       list(hcut = 3L, node.restrict = FALSE, split.choice = FALSE),
                       list(hcut = 1L, node.center = TRUE, node.restrict = FALSE))) {
    expect_error(do.call(grow, c(list(data = d), options)),
                 "covariates must be finite in a lasso forest \\(hcut > 0\\).*'x1', 'x2' hold",
                 info = paste(names(options), collapse = ","))
  }
  d$x1[6] <- 0.5
  expect_error(grow(hcut = 2L, data = d, node.restrict = FALSE), "'x2' holds infinite values")
  cart <- grow(hcut = 0L, data = d)
  expect_true(all(is.finite(cart$predicted.all)))
  # An infinite value below every other one is a split point of its own: a
  # tree grown to single cases puts each case, -Inf and Inf among them, in
  # its own leaf, and prediction routes them there again.
  x <- cbind(a = c(-Inf, seq_len(18), Inf), b = rep(0, 20))
  y <- c(5, seq_len(18) * 10, 400)
  one <- talvoro(x = x, y = y, ntree = 1L, hcut = 0L, bootstrap = "none", nodesize = 1L,
                 mtry = 1L, nthreads = 1L, seed = 3L, verbose = FALSE)
  expect_identical(one$leafCount, 20L)
  expect_equal(unname(predict(one, x)$predictions), y)
})

test_that("the same seed grows the same lasso forest on one thread or several", {
  a <- grow(hcut = 2L)
  b <- talvoro(y ~ ., lasso_data(), ntree = 10L, leaves = 4L, nthreads = 1L, seed = 11L,
               hcut = 2L)
  expect_equal(a$predictions, b$predictions)
  expect_equal(a$leafCount, b$leafCount)
  expect_equal(a$lassoLeafCount, b$lassoLeafCount)
  expect_equal(a$forest$betaP, b$forest$betaP)
})

test_that("mean leaves are counted: a constant response leaves no lasso leaf", {
  d <- lasso_data()
  d$y <- 5
  expect_warning(f <- grow(hcut = 1L, data = d), "the response is constant")
  expect_equal(sum(f$lassoLeafCount), 0L)
  expect_true(all(f$leafCount == 1L))  # the root cannot be split by its null lasso
})

test_that("a response far from zero grows a lasso forest", {
  # Fitted values near 1e8 tie to rounding, and a best cut inside their run
  # would leave a daughter empty: that node is then not split by its lasso.
  set.seed(1)
  x <- matrix(rnorm(600), 200, 3, dimnames = list(NULL, c("a", "b", "c")))
  y <- x[, 1] + rnorm(200) + 1e8
  for (hcut in 1:2) {
    fit <- talvoro(x = x, y = y, ntree = 5L, hcut = hcut, nthreads = 2L, seed = -2L)
    expect_true(is.finite(fit$prediction.error), info = hcut)
    expect_true(all(abs(predict(fit, x)$predictions - 1e8) < 10), info = hcut)
  }
})

test_that("daughters typed by their in-bag risks become mean nodes", {
  # In bag the lasso never has a larger risk than the mean, so daughters
  # typed by the risks (together or each) become mean nodes.
  f <- grow(hcut = 1L, daughters = "each", split.choice = FALSE)
  roots <- f$leafCount == 1L
  expect_true(all(f$lassoLeafCount[!roots] == 0L))
})

test_that("option bits reach the grow call and change the forest", {
  plain <- list(split.choice = FALSE, oob.gain = FALSE, node.restrict = FALSE)
  base <- do.call(grow, c(list(hcut = 2L), plain))
  expect_equal(base$lasso$bits, 0)
  choice <- do.call(grow, c(list(hcut = 2L, root.cart = TRUE), modifyList(plain, list(split.choice = TRUE))))
  expect_equal(choice$lasso$bits, 0x10 + 0x20)
  expect_false(identical(base$predictions, choice$predictions))
  expect_equal(do.call(grow, c(list(hcut = 1L, leaf.mean = TRUE, lambda.1se.fallback = TRUE),
                               modifyList(plain, list(oob.gain = TRUE))))$lasso$bits,
               0x100 + 0x40 + 0x80)
  # The defaults: CART beside the lasso, out-of-bag gains, restricted leaves.
  expect_equal(grow(hcut = 2L)$lasso$bits, 0x10 + 0x100 + 0x400)
  # A CART forest ignores them.
  expect_equal(grow(hcut = 0L)$lasso$bits, 0)
})

test_that("a lasso forest's default leaf budget grows with the sample beyond 128 leaves", {
  budget <- function(n) {
    set.seed(n)
    d <- data.frame(x1 = runif(n), x2 = runif(n))
    d$y <- d$x1 * d$x2 + rnorm(n, sd = 0.1)
    talvoro(y ~ ., d, ntree = 1L, nthreads = 2L, seed = 1L, verbose = FALSE)$leaves
  }
  expect_identical(budget(1000L), 128L)
  expect_identical(budget(3001L), 151L)
})

test_that("custom augmentation columns and a node basis grow", {
  d <- lasso_data()
  extra <- cbind(d$x1 * d$x2, sin(d$x3))
  f <- grow(hcut = 1L, augment = extra, node.restrict = FALSE)
  expect_equal(ncol(f$forest$augment), 2L)
  # The columns replace the design of order hcut, and print says so.
  expect_output(print(f), "custom design: the covariates and 2 augment columns", fixed = TRUE)
  expect_output(print(summary(f)), "custom design: the covariates and 2 augment columns",
                fixed = TRUE)
  # The forest's own dictionary (node.restrict) holds its squares as columns.
  plain <- grow(hcut = 2L)
  expect_false(is.null(plain$forest$augment))
  expect_output(print(summary(plain)), "augmentation order hcut = 2", fixed = TRUE)
  expect_true(oob_finite(f))
  expect_true(all(is.finite(predict(f, d[1:5, ], augment = extra[1:5, ])$predictions)))
  expect_error(predict(f, d[1:5, ]), "give them for the new cases")
  expect_error(predict(f, d[1:5, ], augment = matrix("a", 5, 2)), "'augment' must be numeric")
  expect_error(predict(f, d[1:5, ], augment = extra[1:4, ]), "one row per new case")
  # Named columns are taken by name.
  named <- cbind(prod = d$x1 * d$x2, wave = sin(d$x3))
  g <- grow(hcut = 1L, augment = named, node.restrict = FALSE)
  expect_equal(predict(g, d[1:5, ], augment = named[1:5, 2:1])$predictions,
               predict(g, d[1:5, ], augment = named[1:5, ])$predictions)
  expect_error(predict(g, d[1:5, ], augment = cbind(prod = 1:5, other = 1:5)),
               "'augment' lacks the columns wave")

  centered <- grow(hcut = 1L, node.center = TRUE, node.restrict = FALSE)
  expect_true(oob_finite(centered))
  restricted <- grow(hcut = 1L, node.restrict = TRUE)
  expect_true(oob_finite(restricted))
  y <- lasso_data()$y
  expect_true(all(restricted$predictions >= min(y) & restricted$predictions <= max(y), na.rm = TRUE))

  # Without a basis the design's own terms are the dictionary: at hcut 2
  # the squares come as custom columns.
  squares <- grow(hcut = 2L, node.restrict = TRUE)
  expect_equal(unname(squares$forest$augment), unname(as.matrix(d[, 2:5])^2))
  expect_true(oob_finite(squares))

  basis <- talvoro_basis(~ x1 + x2 + x3 + x4 + I(x1^2) + x1:x2, d)
  expect_s3_class(basis, "talvoro_basis")
  g <- grow(hcut = 1L, node.center = TRUE, basis = basis)
  expect_equal(ncol(g$forest$augment), 2L)
  expect_output(print(g), "custom design: the covariates and 2 further basis terms", fixed = TRUE)
  expect_true(oob_finite(g))

  # A basis of the covariates alone: the design is the covariates, whatever
  # the order asked for, and the forest predicts new data.
  own <- grow(hcut = 2L, basis = talvoro_basis(~ x1 + x2 + x3 + x4, d))
  expect_equal(own$hcut, 1L)
  expect_null(own$forest$augment)
  expect_true(all(is.finite(predict(own, d[1:5, ])$predictions)))
  # A basis of every variable (~ .) holds the response: the node lassos
  # regressed on it, with a near-perfect out-of-bag error that was false.
  expect_error(grow(hcut = 1L, node.center = TRUE, basis = talvoro_basis(~ ., d)),
               "the basis variables include the response (y)", fixed = TRUE)
  # Term j stands for covariate j: a basis naming the covariates in
  # another order clamped each by another's range (test error 0.52
  # against 0.10), and one with a power in a covariate's place too.
  for (f in list(~ x2 + x1 + x3 + x4, ~ x1 + I(x1^2) + x3 + x4 + x2,
                 ~ x1 + x3 + x2 + x4 + I(x1^2))) {
    expect_error(grow(hcut = 1L, basis = talvoro_basis(f, d)),
                 "the basis's first terms must be the covariates in the forest's order", fixed = TRUE)
  }
  # A term under another name (a covariate the data holds as lx1) is taken.
  d$lx1 <- d$x1
  expect_true(oob_finite(grow(hcut = 1L, basis = talvoro_basis(~ lx1 + x2 + x3 + x4, d))))
  # augment with a basis: growth fitted the columns, prediction evaluated
  # the terms; terms that are not those columns are refused, and so are
  # terms that overflow.
  two <- talvoro_basis(~ x1 + x2 + x3 + x4 + I(x1^2), d)
  expect_true(oob_finite(grow(hcut = 1L, basis = two, augment = cbind(sq = d$x1^2))))
  expect_error(grow(hcut = 1L, basis = two, augment = cbind(wave = sin(3 * d$x1))),
               "the basis's further terms must hold the 'augment' columns' values; term 'I(x1^2)'",
               fixed = TRUE)
  d$big <- 1e40
  expect_error(grow(hcut = 1L, basis = talvoro_basis(~ x1 + x2 + x3 + x4 + I(big^10), d)),
               "the basis's terms overflow", fixed = TRUE)
})

test_that("talvoro_basis lays out the eight-element dictionary", {
  d <- data.frame(a = 1:4 + 0.5, b = c(2, 3, 5, 7))
  basis <- talvoro_basis(~ a + I(b^3) + a:b, d, center = "a")
  list8 <- unclass(basis)
  expect_length(list8, 8L)
  expect_equal(list8[[1L]], 1L)
  expect_equal(list8[[2L]], 2L)
  expect_equal(list8[[3L]], cbind(a = d$a, b = d$b))
  expect_equal(list8[[4L]], 3L)
  expect_equal(list8[[5L]], c(1L, 2L, 3L, 5L))
  expect_equal(list8[[6L]], c(1L, 2L, 1L, 2L))
  expect_equal(list8[[7L]], c(1L, 3L, 1L, 1L))
  expect_equal(list8[[8L]], c(1L, 0L))
  # Printed, its terms and variables, not its matrix of values.
  expect_identical(capture.output(print(basis)),
                   c("talvoro basis dictionary of 3 terms over 2 variables (4 cases)",
                     "  Terms:    a, I(b^3), a:b", "  Centered: a"))
  expect_error(talvoro_basis(~ log(a), d), "cannot read the term")
  expect_error(talvoro_basis(~ z, d), "not found")
  expect_error(talvoro_basis(y ~ a, d), "one-sided")
  # Rows that na.action drops leave the basis too.
  rows <- data.frame(y = c(NA, 1:29 + rnorm(29)), a = runif(30), b = runif(30))
  dropped <- talvoro(y ~ a + b, rows, ntree = 2L, hcut = 1L, basis = talvoro_basis(~ a + b, rows),
                     na.action = na.omit, nthreads = 1L, verbose = FALSE)
  expect_identical(dropped$n, 29L)
  # A basis of other rows, or of the same rows in another order, is refused.
  shuffled <- talvoro_basis(~ a + b, rows[c(2:30, 1L), ])
  expect_error(talvoro(y ~ a + b, rows, ntree = 2L, hcut = 1L, basis = shuffled,
                       na.action = na.omit, nthreads = 1L, verbose = FALSE),
               "basis variables 'a', 'b' differ from the covariates of that name")
  # '.' is every variable of the data.
  expect_identical(attr(talvoro_basis(~ ., d), "terms"), c("a", "b"))
})

test_that("lasso arguments are checked", {
  cases <- list(
    list(args = list(hcut = 6L), message = "'hcut' must be a whole number from 0 .CART. to 5"),
    list(args = list(hcut = -1L), message = "'hcut' must be a whole number from 0 .CART. to 5"),
    list(args = list(hcut = 1.5), message = "'hcut' must be a whole number from 0 .CART. to 5"),
    list(args = list(hcut = 1L, lasso = list(nfolds = 5)), message = "talvoro_lasso_control"),
    list(args = list(hcut = 1L, split.choice = NA), message = "'split.choice' must be TRUE or FALSE"),
    list(args = list(hcut = 1L, daughters = "both"),
         message = "'daughters' must be \"lasso\", \"together\" or \"each\""),
    list(args = list(hcut = 1L, node.restrict = FALSE, basis = talvoro_basis(~ x1, lasso_data())),
         message = "only with node.center"),
    list(args = list(hcut = 1L, node.center = TRUE, basis = talvoro_basis(~ x1, lasso_data())),
         message = "at least as many terms"),
    list(args = list(hcut = 1L, augment = matrix(1, 3, 1)), message = "one row per case"),
    list(args = list(hcut = 1L, node.center = TRUE, augment = matrix(runif(200), 200, 1)),
         message = "with 'augment' columns need a 'basis'"),
    list(args = list(hcut = 1L, data = transform(lasso_data(), x2 = replace(x2, 3, Inf))),
         message = "covariates must be finite in a lasso forest.*'x2' holds infinite values"),
    # Squares beyond the largest double: every fit and prediction was NaN.
    list(args = list(hcut = 2L, data = transform(lasso_data(), x2 = x2 * 1e300)),
         message = "the squares of 'x2' overflow"),
    list(args = list(hcut = 1L, data = transform(lasso_data(), y = y * 1e200)),
         message = "the response holds values too large to fit"),
    list(args = list(hcut = 1L, lasso = talvoro_lasso_control(weights = rep(1, 5))),
         message = "one value per case")
  )
  for (case in cases) {
    expect_error(do.call(grow, case$args), case$message)
  }
  # A design wider than its 32-bit counts wrapped to a narrower one and lost
  # most of its products without a word (hcut = 3 over 92683 covariates).
  wide <- matrix(runif(5 * 600), 5, 600, dimnames = list(NULL, paste0("w", 1:600)))
  expect_error(talvoro(x = wide, y = runif(5), ntree = 1, hcut = 5L, node.restrict = FALSE),
               "design of order hcut = 5 over 600 covariates has 5,382,165,950 features",
               fixed = TRUE)
  expect_error(talvoro_lasso_control(nfolds = -1), "'nfolds' must be a whole number")
  expect_error(talvoro_lasso_control(lambda.eps = 2), "strictly between 0 and 1")
  expect_error(talvoro_lasso_control(thresh = 0), "positive")
  expect_error(talvoro_lasso_control(type = "fast"), "'type' must be \"covariance\" or \"naive\"")
  expect_error(talvoro_lasso_control(weights = c(-1, 1)), "non-negative")
})
