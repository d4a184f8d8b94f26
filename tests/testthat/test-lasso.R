# The standalone cross-validated lasso: the native list, the run checks and
# their messages, talvoro_lasso() and its methods, and glmnet as a
# reference at equal penalties.

cdl_run <- function(args) {
  result <- NULL
  output <- capture.output(
    result <- tryCatch(native_call("entryCDL", args), error = function(e) e)
  )
  list(result = result, output = paste(output, collapse = "\n"))
}

cdl_names <- c("cTimeInternal", "lambdaCount", "lambda", "convgCount", "beta", "yHat",
               "lambdaMinIndx", "lambda1SEIndxMin", "lambda1SEIndxMax", "lambdaMeanErr",
               "lambdaCVSD")

lasso_data <- function(n = 120L, p = 8L, seed = 3L, noise = 1) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p)
  x[, 2] <- 10 * x[, 2] + 50
  colnames(x) <- paste0("c", seq_len(p))
  y <- drop(x[, 1] * 2 - 0.3 * x[, 2] + x[, 3] + rnorm(n, sd = noise))
  list(x = x, y = y, n = n, p = p)
}

test_that("entryCDL returns the eleven elements in order, with their lengths", {
  d <- native_data(n = 40L, p = 4L)
  run <- cdl_run(cdl_args(d, tuning = tuning_list(nfolds = 5L, nlambda = 15L)))
  out <- run$result
  expect_type(out, "list")
  expect_identical(names(out), cdl_names)
  L <- out$lambdaCount
  expect_lte(L, 15L)
  expect_length(out$lambda, L)
  expect_length(out$convgCount, L)
  expect_length(out$beta, L * (d$p + 1L))
  expect_length(out$yHat, L * d$n)
  expect_length(out$lambdaMeanErr, L)
  expect_length(out$lambdaCVSD, L)
  expect_true(all(diff(out$lambda) < 0))
  expect_true(all(out$convgCount >= 1L))
  # Block l of yHat holds the fitted values of lambda l.
  beta <- matrix(out$beta, nrow = d$p + 1L)
  fitted <- matrix(out$yHat, nrow = d$n)
  expect_equal(fitted, cbind(1, d$x) %*% beta, tolerance = 1e-10)
  expect_true(out$lambda1SEIndxMax <= out$lambdaMinIndx)
  expect_true(out$lambdaMinIndx <= out$lambda1SEIndxMin)
  expect_true(out$cTimeInternal >= 0)
})

test_that("without cross-validation the smallest lambda is selected and the curves are zero", {
  d <- native_data(n = 30L, p = 3L)
  for (k in c(0L, 1L)) {
    out <- cdl_run(cdl_args(d, tuning = tuning_list(nfolds = k, nlambda = 10L)))$result
    expect_identical(names(out), cdl_names)
    expect_equal(out$lambdaMinIndx, out$lambdaCount)
    expect_equal(out$lambda1SEIndxMin, 0L)
    expect_equal(out$lambda1SEIndxMax, 0L)
    expect_true(all(out$lambdaMeanErr == 0))
    expect_true(all(out$lambdaCVSD == 0))
  }
  # The object keeps the count of folds it was given.
  one <- talvoro_lasso(d$x, d$y, nfolds = 1, nthreads = 1)
  expect_identical(one$nfolds, 1L)
  expect_null(one$cvm)
  expect_output(print(one), "No cross-validation")
})

test_that("a constant response gives the null path", {
  d <- native_data(n = 25L, p = 3L)
  d$y <- rep(2.5, d$n)
  out <- cdl_run(cdl_args(d))$result
  expect_equal(out$lambdaCount, 1L)
  expect_equal(out$lambda, 0)
  expect_equal(out$convgCount, 0L)
  expect_equal(out$beta, c(2.5, 0, 0, 0))
  expect_equal(out$yHat, rep(2.5, d$n))
})

test_that("leave-one-out is accepted and one fold more is refused", {
  d <- native_data(n = 12L, p = 2L)
  out <- cdl_run(cdl_args(d, tuning = tuning_list(nfolds = 12L)))$result
  expect_identical(names(out), cdl_names)
  run <- cdl_run(cdl_args(d, tuning = tuning_list(nfolds = 13L)))
  expect_s3_class(run$result, "error")
})

test_that("the run checks abort with their messages", {
  d <- native_data(n = 20L, p = 3L)
  one <- native_data(n = 1L, p = 3L)
  cases <- list(
    list(args = cdl_args(d, seed = 0L), line = "Random seed must be less than zero.  \n"),
    list(args = cdl_args(d, seed = 5L), line = "Random seed must be less than zero.  \n"),
    list(args = cdl_args(one), line = sprintf("Number of individuals must be greater than one:  %10d \n", 1L)),
    list(args = within(cdl_args(d), {
      covariate_info <- list(0L, NULL, NULL, NULL)
      x <- NULL
    }), line = sprintf("Number of parameters must be greater than zero:  %10d \n", 0L)),
    list(args = cdl_args(d, tuning = tuning_list(nfolds = 21L)),
         line = sprintf("Number of folds must be less than or equal to number of individuals:  %10d vs. %10d \n", 21L, 20L)),
    list(args = cdl_args(d, threads = 0L), line = sprintf("Number of threads must not be zero:  %10d \n", 0L))
  )
  for (case in cases) {
    run <- cdl_run(case$args)
    expect_s3_class(run$result, "error")
    expected <- paste0("\nMELDRA:  *** ERROR *** \nMELDRA:  Parameter verification failed.\nMELDRA:  ",
                       case$line, "\nMELDRA:  The application will now exit.\n")
    printed <- paste0(run$output, "\n")
    expect_true(grepl(sub("^\n", "", expected), printed, fixed = TRUE), info = run$output)
  }
})

test_that("a lambda grid size of zero without a grid is refused by the library", {
  d <- native_data(n = 20L, p = 3L)
  run <- cdl_run(cdl_args(d, tuning = tuning_list(nlambda = 0L)))
  expect_s3_class(run$result, "error")
  expect_true(grepl("VOSKAR: Number of lambdas must be greater than zero.", run$output, fixed = TRUE))
})

test_that("the same seed gives the same folds and selection on one or all threads", {
  d <- lasso_data(n = 200L, p = 10L, noise = 4)
  a <- talvoro_lasso(d$x, d$y, nfolds = 10, seed = -9L, nthreads = 1)
  b <- talvoro_lasso(d$x, d$y, nfolds = 10, seed = -9L, nthreads = -1)
  expect_identical(a$cvm, b$cvm)
  expect_identical(a$cvsd, b$cvsd)
  expect_identical(a$index, b$index)
  c <- talvoro_lasso(d$x, d$y, nfolds = 10, seed = -10L, nthreads = 1)
  expect_false(identical(a$cvm, c$cvm))
  # A seed and its negative are the same seed, as for talvoro(); any
  # negative thread count means all.
  e <- talvoro_lasso(d$x, d$y, nfolds = 10, seed = 9L, nthreads = -Inf)
  expect_identical(e$cvm, a$cvm)
  expect_identical(e$seed, a$seed)
})

test_that("talvoro_lasso builds its object and methods", {
  d <- lasso_data()
  fit <- talvoro_lasso(d$x, d$y, nfolds = 5, nlambda = 40, seed = -3L)
  expect_s3_class(fit, "talvoro_lasso")
  L <- length(fit$lambda)
  expect_equal(dim(fit$beta), c(d$p + 1L, L))
  expect_identical(rownames(fit$beta), c("(Intercept)", colnames(d$x)))
  expect_length(fit$cvm, L)
  expect_equal(fit$cvup - fit$cvlo, 2 * fit$cvsd)
  expect_equal(fit$lambda.min, fit$lambda[fit$index[["min"]]])
  expect_equal(fit$lambda.1se, fit$lambda[fit$index[["1se"]]])
  expect_gte(fit$lambda.1se, fit$lambda.min)
  # The 1-SE lambda is the largest whose error is within one SE of the minimum.
  threshold <- fit$cvm[fit$index[["min"]]] + fit$cvsd[fit$index[["min"]]]
  expect_equal(fit$index[["1se"]], min(which(fit$cvm <= threshold)))

  b <- coef(fit)
  expect_identical(names(b), rownames(fit$beta))
  expect_equal(b, fit$beta[, fit$index[["min"]]])
  expect_equal(coef(fit, s = "lambda.1se"), fit$beta[, fit$index[["1se"]]])
  expect_equal(coef(fit, s = 3), fit$beta[, 3])
  expect_equal(dim(coef(fit, s = c(1, 5))), c(d$p + 1L, 2L))
  expect_true(all(coef(fit, s = 1)[-1] == 0))

  newx <- d$x[1:7, ]
  expect_equal(unname(predict(fit, newx)), drop(cbind(1, newx) %*% b), tolerance = 1e-10)
  expect_equal(predict(fit), fit$fitted.values[, fit$index[["min"]]])
  expect_equal(unname(predict(fit, newx[, 8:1])), unname(predict(fit, newx)))  # matched by name
  # Names that do not tell the columns apart are not used to match them.
  twice <- d$x
  colnames(twice) <- rep(c("a", "b"), length.out = ncol(twice))
  same <- talvoro_lasso(twice, d$y, nfolds = 0, nthreads = 1)
  expect_warning(by_position <- predict(same, twice[1:7, ], s = 50),
                 "do not tell its columns apart (one is missing or repeated)", fixed = TRUE)
  expect_equal(unname(by_position), drop(cbind(1, twice[1:7, ]) %*% coef(same, s = 50)),
               tolerance = 1e-10)
  unnamed <- newx
  colnames(unnamed)[3] <- NA
  expect_warning(predict(fit, unnamed), "some columns of 'newx' have no name")
  expect_equal(dim(predict(fit, newx, s = 1:3)), c(7L, 3L))
  # A named vector is one case, matched by name as a matrix row is.
  expect_equal(unname(predict(fit, newx[1, 8:1])), unname(predict(fit, newx)[1]))
  renamed <- newx
  colnames(renamed)[2] <- "zz"
  expect_error(predict(fit, renamed), "'newx' lacks the columns c2 of the fit", fixed = TRUE)
  expect_error(predict(fit, newx[, -2]), "'newx' lacks the columns c2 of the fit", fixed = TRUE)
  # Columns the fit does not have are left out.
  expect_equal(predict(fit, cbind(extra = 1, newx)), predict(fit, newx))
  # A fit on an unnamed x takes any names of newx by position.
  plain <- talvoro_lasso(unname(d$x), d$y, nfolds = 0, nthreads = 1)
  expect_equal(unname(predict(plain, newx[, 8:1])),
               drop(cbind(1, newx[, 8:1]) %*% coef(plain)), tolerance = 1e-10)
  # A fit on one covariate takes a vector of cases.
  one <- talvoro_lasso(d$x[, 1], d$y, nfolds = 0, nthreads = 1)
  expect_equal(unname(predict(one, d$x[1:5, 1])),
               unname(coef(one)[1] + coef(one)[2] * d$x[1:5, 1]))

  printed <- capture.output(print(fit))
  expect_true(any(grepl("covariance mode", printed)))
  expect_true(any(grepl("^min", printed)))
  expect_true(any(grepl("^1se", printed)))

  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file)
  expect_silent(plot(fit))
  grDevices::dev.off()
  unlink(file)
})

test_that("print says which lambda a fit without an error curve fell back on", {
  # Every fold's path taken for a null fit (coefficients below 1e-9 on the
  # scale of x): no error curve, and the fit keeps the path's last lambda.
  set.seed(4)
  x <- matrix(rnorm(150 * 8), 150, 8)
  y <- drop(x[, 1:3] %*% c(2, -1, 0.5)) + rnorm(150)
  fit <- suppressWarnings(talvoro_lasso(x * 1e10, y, nthreads = 2))
  expect_null(fit$cvm)
  expect_false(fit$cv.selected.null)
  expect_identical(fit$index[["min"]], 100L)
  expect_output(print(fit), "gave no error curve; the smallest lambda is selected", fixed = TRUE)
  # Five cases of positive weight in ten folds: the folds' errors are
  # smallest at the largest lambda, which has no covariate.
  few <- talvoro_lasso(x, y, weights = c(rep(0, 145), rep(1, 5)), nthreads = 2)
  expect_true(few$cv.selected.null)
  expect_identical(few$index[["min"]], 1L)
})

test_that("cross-validation that selects no covariate says so and keeps its selection", {
  # Pure noise: the smallest error is at the largest lambda, whose fit has
  # no covariate; the library keeps no curve for such a selection.
  set.seed(1)
  x <- matrix(rnorm(150), 30)
  fit <- talvoro_lasso(x, rnorm(30), nfolds = 5, nthreads = 1)
  expect_true(fit$cv.selected.null)
  expect_null(fit$cvm)
  expect_identical(fit$index[["min"]], 1L)
  expect_false(is.na(fit$lambda.1se))
  expect_equal(coef(fit, s = "lambda.1se"), coef(fit, s = fit$index[["1se"]]))
  expect_output(print(fit), "selected a lambda without covariates; its error curve is not kept")
  expect_error(plot(fit), "selected a lambda without covariates, whose curve is not kept")
  # A constant response has the null path's lambda, whatever grid was given.
  constant <- talvoro_lasso(x, rep(3, 30), lambda = 0.5, nfolds = 0, nthreads = 1)
  expect_identical(constant$lambda, 0)
  expect_false(constant$cv.selected.null)
})

test_that("the fitted values are the path's predictions, whatever form x comes in", {
  # More cases than one block of the parallel prediction, and a remainder.
  d <- lasso_data(n = 1300L, p = 6L, noise = 2)
  rownames(d$x) <- paste0("r", seq_len(d$n))
  before <- d$x + 0
  fit <- talvoro_lasso(d$x, d$y, nfolds = 0, nlambda = 25, nthreads = 1)
  reference <- cbind(1, d$x) %*% fit$beta
  expect_equal(fit$fitted.values, reference, tolerance = 1e-12)
  expect_identical(dimnames(fit$fitted.values), list(rownames(d$x), colnames(fit$beta)))
  # The team splits the cases; every value is computed as on one thread.
  on_team <- talvoro_lasso(d$x, d$y, nfolds = 0, nlambda = 25, nthreads = 3)
  expect_identical(on_team$fitted.values, fit$fitted.values)

  # A data frame, an integer matrix and an unnamed matrix fit the same path.
  xi <- round(d$x)
  storage.mode(xi) <- "integer"
  as_double <- talvoro_lasso(xi + 0, d$y, nfolds = 0, nlambda = 25)
  as_integer <- talvoro_lasso(xi, d$y, nfolds = 0, nlambda = 25)
  as_frame <- talvoro_lasso(as.data.frame(xi), d$y, nfolds = 0, nlambda = 25)
  expect_identical(as_integer$beta, as_double$beta)
  expect_identical(unname(as_frame$beta), unname(as_double$beta))
  expect_identical(rownames(as_frame$beta), c("(Intercept)", colnames(d$x)))
  unnamed <- talvoro_lasso(unname(d$x), d$y, nfolds = 0, nlambda = 25)
  expect_identical(rownames(unnamed$beta), c("(Intercept)", paste0("V", seq_len(d$p))))
  expect_identical(unname(unnamed$beta), unname(fit$beta))
  # The caller's matrix is left as it was (the library reads it in place).
  expect_identical(d$x, before)

  # A sparse matrix of the Matrix package, as glmnet takes, in fit and predict.
  skip_if_not_installed("Matrix")
  sparse <- Matrix::Matrix(xi * (abs(xi) > 1), sparse = TRUE)
  dense <- as.matrix(sparse)
  storage.mode(dense) <- "double"
  from_sparse <- talvoro_lasso(sparse, d$y, nfolds = 0, nlambda = 25)
  from_dense <- talvoro_lasso(dense, d$y, nfolds = 0, nlambda = 25)
  expect_identical(from_sparse$beta, from_dense$beta)
  expect_identical(predict(from_sparse, sparse[1:3, ]), predict(from_dense, dense[1:3, ]))
})

test_that("coefficients are on the original scale and weights count", {
  d <- lasso_data(n = 150L, noise = 0.5)
  fit <- talvoro_lasso(d$x, d$y, nfolds = 0, lambda.eps = 1e-5, thresh = 1e-12)
  # At the smallest lambda the fit approaches least squares.
  ols <- coef(stats::lm(d$y ~ d$x))
  expect_equal(unname(coef(fit)), unname(ols), tolerance = 1e-3)
  w <- rep(c(1, 3), length.out = d$n)
  fw <- talvoro_lasso(d$x, d$y, weights = w, nfolds = 0, lambda.eps = 1e-5, thresh = 1e-12)
  wls <- coef(stats::lm(d$y ~ d$x, weights = w))
  expect_equal(unname(coef(fw)), unname(wls), tolerance = 1e-3)
  # Doubling every weight changes nothing.
  f2 <- talvoro_lasso(d$x, d$y, weights = 2 * w, nfolds = 0, lambda.eps = 1e-5, thresh = 1e-12)
  expect_equal(f2$beta, fw$beta, tolerance = 1e-8)
  # Nor do weights whose sum overflows (the normalised weights were zeros).
  huge <- talvoro_lasso(d$x, d$y, weights = 1e307 * w / max(w), nfolds = 0, lambda.eps = 1e-5,
                        thresh = 1e-12)
  expect_equal(huge$beta, fw$beta, tolerance = 1e-8)
})

test_that("data on a scale below the library's tolerance is warned of", {
  d <- lasso_data(n = 60L, p = 3L)
  tiny_y <- d$y * 1e-11
  expect_warning(fit <- talvoro_lasso(d$x, tiny_y, nfolds = 0),
                 "'y' varies by less than 1e-9", fixed = TRUE)
  expect_identical(fit$lambda, 0)
  x <- d$x
  x[, 3] <- x[, 3] * 1e-11
  expect_warning(fit <- talvoro_lasso(x, d$y, nfolds = 0),
                 "column c3 of 'x' varies by less than 1e-9", fixed = TRUE)
  expect_true(all(fit$beta["c3", ] == 0))
  # A response so small that its squares underflow is still warned of.
  expect_warning(talvoro_lasso(d$x, d$y * 1e-170, nfolds = 0), "'y' varies by less than 1e-9")
  # Covariates on a scale far above the response's: every coefficient below
  # 1e-9, each fold's path taken for a null fit, no error curve, and the
  # smallest lambda selected without a word.
  expect_warning(big <- talvoro_lasso(d$x * 1e10, d$y, nfolds = 5),
                 "every coefficient is below 1e-9", fixed = TRUE)
  expect_null(big$cvm)
  expect_silent(talvoro_lasso(d$x * 1e10, d$y, nfolds = 0))
  expect_silent(talvoro_lasso(d$x * 1e5, d$y, nfolds = 5))
  # An exactly constant column or response is no surprise, though the
  # standard deviation of 7s or of 123.456s rounds to about 1e-15, not 0.
  for (v in c(5, 7, 123.456)) {
    x[, 3] <- v
    expect_no_warning(talvoro_lasso(x, d$y, nfolds = 0))
    expect_no_warning(talvoro_lasso(x, d$y, nfolds = 0, weights = seq_len(60)))
    expect_no_warning(fit <- talvoro_lasso(d$x, rep(v, 60), nfolds = 0))
    expect_identical(fit$lambda, 0)
  }
})

test_that("the error curve averages the folds' errors, each fold fitted on its own scale", {
  # Leave-one-out with a given grid: every fold is one case, whatever the
  # draw, and its path runs over the full path's standardised lambdas.
  set.seed(5)
  n <- 12L
  x <- matrix(rnorm(n * 3), n, 3)
  y <- drop(2 * x[, 1] - x[, 2] + rnorm(n, sd = 0.5))
  y[1] <- y[1] + 3  # one fold's response spreads far less than the others'
  fit <- talvoro_lasso(x, y, lambda = c(1, 0.4, 0.1, 0.02), nfolds = n, nthreads = 1,
                       thresh = 1e-12)
  pop_sd <- function(v) sqrt(mean((v - mean(v))^2))
  errors <- t(vapply(seq_len(n), function(i) {
    fold <- talvoro_lasso(x[-i, ], y[-i], lambda = fit$lambda.std * pop_sd(y[-i]), nfolds = 0,
                          thresh = 1e-12)
    (y[i] - predict(fold, x[i, , drop = FALSE], s = 1:4))^2
  }, numeric(4)))
  expect_equal(fit$cvm, colMeans(errors), tolerance = 1e-8)
  expect_equal(fit$cvsd, sqrt(colMeans(sweep(errors, 2, colMeans(errors))^2) / n),
               tolerance = 1e-8)
})

test_that("covariance and naive modes agree", {
  d <- lasso_data(n = 100L, p = 12L, noise = 2)
  a <- talvoro_lasso(d$x, d$y, nfolds = 0, nlambda = 30, thresh = 1e-12, type = "covariance")
  b <- talvoro_lasso(d$x, d$y, nfolds = 0, nlambda = 30, thresh = 1e-12, type = "naive")
  expect_equal(a$lambda, b$lambda)
  expect_equal(a$fitted.values, b$fitted.values, tolerance = 1e-6)
})

test_that("a given lambda grid is used on the scale of y", {
  d <- lasso_data()
  grid <- c(0.01, 1, 0.1)
  fit <- talvoro_lasso(d$x, d$y, lambda = grid, nfolds = 3)
  expect_equal(fit$lambda, sort(grid, decreasing = TRUE))
  expect_equal(fit$lambda.std * fit$y.sd, fit$lambda)
})

test_that("glmnet finds the same coefficients at the same lambdas", {
  skip_if_not_installed("glmnet")
  d <- lasso_data(n = 200L, p = 10L, noise = 2)
  w <- stats::runif(d$n, 0.5, 2)
  for (type in c("covariance", "naive")) {
    fit <- talvoro_lasso(d$x, d$y, weights = w, nfolds = 0, nlambda = 25, lambda.eps = 1e-3,
                         thresh = 1e-13, type = type)
    ref <- glmnet::glmnet(d$x, d$y, weights = w, lambda = fit$lambda, standardize = TRUE,
                          intercept = TRUE, control = list(thresh = 1e-16))
    expect_equal(unname(as.matrix(stats::coef(ref))), unname(fit$beta), tolerance = 1e-5,
                 info = type)
  }
})

test_that("bad arguments give R errors naming the argument", {
  d <- lasso_data(n = 30L, p = 3L)
  bad_x <- d$x
  bad_x[2, 2] <- NA
  inf_x <- d$x
  inf_x[5, 1] <- -Inf
  bad_y <- d$y
  bad_y[4] <- NA
  cases <- list(
    list(quote(talvoro_lasso(matrix(letters[1:6], 3), 1:3)), "'x' must be a numeric"),
    list(quote(talvoro_lasso(data.frame(a = factor(1:3)), 1:3)), "'x' must be numeric"),
    list(quote(talvoro_lasso(bad_x, d$y)), "'x' has missing values"),
    list(quote(talvoro_lasso(inf_x, d$y)), "'x' has infinite values"),
    list(quote(talvoro_lasso(d$x, bad_y)), "'y' has missing values"),
    list(quote(talvoro_lasso(d$x, d$y[-1])), "'y' has length 29 but 'x' has 30 rows"),
    list(quote(talvoro_lasso(d$x, factor(d$y > 0))), "'y' must be numeric"),
    list(quote(talvoro_lasso(d$x, d$y, nfolds = 31)), "'nfolds' (31) must not exceed"),
    list(quote(talvoro_lasso(d$x, d$y, nfolds = -1)), "'nfolds' must be"),
    list(quote(talvoro_lasso(d$x, d$y, nlambda = 0)), "'nlambda' must be at least 1"),
    list(quote(talvoro_lasso(d$x, d$y, lambda = c(1, -1))), "'lambda' must be"),
    list(quote(talvoro_lasso(d$x, d$y, weights = 1:3)), "'weights' must be a numeric vector"),
    list(quote(talvoro_lasso(d$x, d$y, weights = rep(-1, 30))), "'weights' must be non-negative"),
    list(quote(talvoro_lasso(d$x, d$y, lambda.eps = 2)), "'lambda.eps' must lie"),
    list(quote(talvoro_lasso(d$x, d$y, thresh = 0)), "'thresh' must be positive"),
    list(quote(talvoro_lasso(d$x, d$y, maxit = 0)), "'maxit' must be"),
    list(quote(talvoro_lasso(d$x, d$y, type = "fast")), "'type' must be \"covariance\" or"),
    list(quote(talvoro_lasso(d$x, d$y, nthreads = 0)), "'nthreads' must not be zero"),
    list(quote(talvoro_lasso(d$x, d$y, seed = 0)), "'seed' must be a nonzero whole number"),
    list(quote(talvoro_lasso(d$x, d$y, seed = 2.5)), "'seed' must be a nonzero whole number"),
    list(quote(talvoro_lasso(d$x, d$y, seed = -3e9)), "between -2147483646 and 2147483646"),
    list(quote(talvoro_lasso(d$x, d$y, seed = 2^31 - 1)), "between -2147483646 and 2147483646"),
    list(quote(talvoro_lasso(d$x, d$y, weights = rep(TRUE, 30))), "'weights' must be numeric"),
    # Values whose sums overflow: a null path, or an infinite standard error
    # that made lambda.1se the largest lambda.
    list(quote(talvoro_lasso(d$x * 1e160, d$y)),
         "columns c1, c2, c3 of 'x' hold values too large to fit"),
    list(quote(talvoro_lasso(d$x, d$y * 1e100)),
         "the spread of the squared errors would overflow"),
    list(quote(talvoro_lasso(d$x, d$y * 1e300, nfolds = 0)), "its sum of squares would overflow")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
  }
  fit <- talvoro_lasso(d$x, d$y, nfolds = 0)
  expect_error(coef(fit, s = "lambda.1se"), "needs cross-validation", fixed = TRUE)
  expect_error(coef(fit, s = 0), "path indices between 1 and", fixed = TRUE)
  expect_error(predict(fit, unname(d$x[, 1:2])), "'newx' has 2 columns but the fit has 3",
               fixed = TRUE)
  expect_error(predict(fit, d$x[, 1:2]), "'newx' lacks the columns c3 of the fit", fixed = TRUE)
  expect_error(predict(fit, c(1, 2)), "'newx' is a vector of 2 values, but one case of the fit has 3 covariates",
               fixed = TRUE)
  expect_error(plot(fit), "this fit has none", fixed = TRUE)
  zero <- talvoro_lasso(d$x, d$y, lambda = 0, nfolds = 3)
  expect_error(plot(zero), "this fit has no positive lambda", fixed = TRUE)
  expect_error(plot(zero, sign.lambda = 0), "'sign.lambda' must be 1 or -1", fixed = TRUE)
})
