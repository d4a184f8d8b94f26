# The standalone cross-validated lasso: talvoro_lasso() turns x, y and the
# tuning values into the 15 arguments of the native lasso call and the
# returned path into a "talvoro_lasso" object with print, coef, predict and
# plot methods.
#
# Scales.  The library fits the lasso on standardised data: the response
# and every column are centred and scaled to unit (weighted) norm, so its
# penalties are free of units.  The object reports lambda on the scale of
# y, as glmnet does: lambda = standardised lambda * sd(y), with sd the
# weighted population standard deviation.  Coefficients are returned on
# the original scale of x.

talvoro_lasso <- function(x, y, weights = NULL, nfolds = 10, nlambda = 100, lambda = NULL,
                          lambda.eps = 1e-4, thresh = 1e-7, maxit = 1e5,
                          type = c("covariance", "naive"), nthreads = -1, seed = -1L) {
  call <- match.call()
  design <- .tvl_x(x)
  x <- design$x
  n <- nrow(x)
  p <- ncol(x)
  y <- .tvl_y(y, n)
  weights <- .tvl_weights(weights, n)
  nfolds <- .tvl_whole(nfolds, "nfolds", lowest = 0)
  if (nfolds > n) {
    stop("talvoro_lasso: 'nfolds' (", nfolds, ") must not exceed the number of cases (", n, ")",
         call. = FALSE)
  }
  given_folds <- nfolds
  if (nfolds == 1L) nfolds <- 0L
  type <- .tv_choice(type, c("covariance", "naive"), "type", "talvoro_lasso")
  lambda.eps <- .tvl_number(lambda.eps, "lambda.eps")
  if (!(lambda.eps > 0 && lambda.eps < 1)) {
    stop("talvoro_lasso: 'lambda.eps' must lie strictly between 0 and 1", call. = FALSE)
  }
  thresh <- .tvl_number(thresh, "thresh")
  if (!(thresh > 0)) stop("talvoro_lasso: 'thresh' must be positive", call. = FALSE)
  maxit <- .tvl_whole(maxit, "maxit", lowest = 1)
  # Any negative count means all threads, as in talvoro().
  if (is.numeric(nthreads) && length(nthreads) == 1L && !is.na(nthreads) && nthreads < 0) {
    nthreads <- -1L
  }
  nthreads <- .tvl_whole(nthreads, "nthreads", lowest = -1)
  if (nthreads == 0L) stop("talvoro_lasso: 'nthreads' must not be zero (-1 means all)", call. = FALSE)
  # A seed and its negative are the same seed, as in talvoro(); the
  # library's fold draw takes the negative.
  # As in talvoro(), 2147483647 itself is no seed: it is the modulus of
  # the generator that seeds the folds, which it would leave at zero.
  ok <- is.numeric(seed) && length(seed) == 1L && !is.na(seed) && seed == round(seed) &&
    seed != 0 && abs(seed) < .Machine$integer.max
  if (!ok) {
    stop("talvoro_lasso: 'seed' must be a nonzero whole number between -2147483646 and ",
         "2147483646", call. = FALSE)
  }
  seed <- -abs(as.integer(seed))

  .tvl_check_magnitudes(x, y, design$names, nfolds)
  y_sd <- .tvl_sd(y, weights)
  grid <- NULL
  if (is.null(lambda)) {
    nlambda <- .tvl_whole(nlambda, "nlambda", lowest = 0)
    if (nlambda == 0L) {
      stop("talvoro_lasso: 'nlambda' must be at least 1 when no 'lambda' grid is given",
           call. = FALSE)
    }
  } else {
    if (!is.numeric(lambda) || length(lambda) == 0L || anyNA(lambda) ||
        any(!is.finite(lambda)) || any(lambda < 0)) {
      stop("talvoro_lasso: 'lambda' must be a vector of non-negative finite numbers",
           call. = FALSE)
    }
    lambda <- sort(as.double(lambda), decreasing = TRUE)
    nlambda <- length(lambda)
    grid <- if (y_sd > 0) lambda / y_sd else lambda
  }

  tuning <- list(as.integer(nlambda), grid, 0, as.double(thresh), as.double(lambda.eps),
                 as.integer(maxit), if (type == "covariance") 1L else 0L, weights,
                 as.integer(nfolds))
  out <- .tv_call("entryCDL",
    0L, as.integer(seed), 0L, 0L, 0L, as.integer(n),
    list(1L, "R", NULL, NULL), NULL, matrix(y, ncol = 1L),
    list(as.integer(p), rep("R", p), NULL, NULL), NULL, x,
    list(1L, 1L), tuning, as.integer(nthreads))
  if (is.null(out)) {
    stop("talvoro_lasso: the lasso was not fitted; the library's messages are printed above",
         call. = FALSE)
  }
  # The fitted values leave the list and get their dimensions here, where
  # nothing else holds them, so that the n x L block is not copied for them.
  fitted <- out$yHat
  out$yHat <- NULL
  L <- out$lambdaCount
  dim(fitted) <- c(n, L)
  dimnames(fitted) <- list(rownames(x), paste0("s", seq_len(L) - 1L))
  object <- .tvl_object(out, fitted, call, design$names, n, p, y_sd, nfolds, type, seed,
                        lambda)
  object$named.columns <- design$given
  object$nfolds <- given_folds
  .tvl_warn_tiny_scale(object, x, y_sd, weights, y)
  object
}

# The library treats a response or a column whose weighted standard
# deviation is at most 1e-9 as constant: an absolute tolerance, which data on
# a very small scale can fall under.  That is said rather than left to show
# as a null fit or a coefficient that never moves.  Only columns that stayed
# at zero along the whole path are looked at, which keeps the check cheap.
.tvl_warn_tiny_scale <- function(object, x, y_sd, weights, y) {
  # Below about 1e-160 the squares underflow and the plain standard
  # deviation comes out as 0; the warning's measures it scaled.
  y_spread <- .tvl_sd_scaled(y, weights)
  if (y_spread <= 1e-9 && !.tvl_all_equal(y, weights)) {
    warning("talvoro_lasso: 'y' varies by less than 1e-9 (weighted standard deviation ",
            format(y_spread, digits = 3), ") and is treated as constant; rescale it to fit a path",
            call. = FALSE)
    return(invisible())
  }
  .tvl_warn_tiny_coefficients(object)
  still <- which(rowSums(object$beta[-1L, , drop = FALSE] != 0) == 0)
  if (length(still) == 0L) return(invisible())
  sds <- vapply(still, function(j) .tvl_sd_scaled(x[, j], weights), numeric(1))
  tiny <- still[sds > 0 & sds <= 1e-9]
  tiny <- tiny[!vapply(tiny, function(j) .tvl_all_equal(x[, j], weights), logical(1))]
  if (length(tiny) == 0L) return(invisible())
  names <- rownames(object$beta)[-1L][tiny]
  shown <- .tv_shown_names(names)
  warning("talvoro_lasso: column", if (length(names) > 1L) "s", " ", shown, " of 'x' var",
          if (length(names) > 1L) "y" else "ies",
          " by less than 1e-9 (weighted standard deviation) and ",
          if (length(names) > 1L) "are" else "is",
          " treated as constant; rescale to let ", if (length(names) > 1L) "them" else "it",
          " enter", call. = FALSE)
  invisible()
}

# --- arguments ---------------------------------------------------------------

# A matrix of the Matrix package (a sparse one, as glmnet takes) is made
# dense: the fits read every column in full.
.tvl_dense <- function(x) {
  if (isS4(x) && inherits(x, "Matrix") && requireNamespace("Matrix", quietly = TRUE)) {
    x <- as.matrix(x)
  }
  x
}

# The design as the native call reads it, and its column names.  A double
# matrix goes through untouched: setting even an attribute on the caller's
# matrix would give the call a wrapper whose values are copied (all n x p of
# them) the moment the native code takes their address.
.tvl_x <- function(x) {
  x <- .tvl_dense(x)
  if (is.data.frame(x)) {
    bad <- names(x)[!vapply(x, function(v) is.numeric(v) || is.logical(v), logical(1))]
    if (length(bad) > 0L) {
      stop("talvoro_lasso: 'x' must be numeric; non-numeric columns: ",
           paste(bad, collapse = ", "), call. = FALSE)
    }
    names <- names(x)
    x <- matrix(unlist(lapply(x, as.double), use.names = FALSE), nrow(x), length(x))
  } else {
    if (is.null(dim(x)) && is.atomic(x)) x <- matrix(x, ncol = 1L)
    if (!is.matrix(x) || !(is.numeric(x) || is.logical(x))) {
      stop("talvoro_lasso: 'x' must be a numeric matrix or data frame", call. = FALSE)
    }
    names <- colnames(x)
  }
  if (!is.double(x)) x <- matrix(as.double(x), nrow(x), ncol(x), dimnames = dimnames(x))
  if (ncol(x) == 0L) stop("talvoro_lasso: 'x' has no columns", call. = FALSE)
  if (nrow(x) < 2L) stop("talvoro_lasso: 'x' needs at least two rows", call. = FALSE)
  if (anyNA(x)) stop("talvoro_lasso: 'x' has missing values", call. = FALSE)
  # A finite sum rules out infinite values without a logical copy of x.
  if (!is.finite(sum(x)) && any(is.infinite(x))) {
    stop("talvoro_lasso: 'x' has infinite values", call. = FALSE)
  }
  given <- !is.null(names)
  if (!given) names <- paste0("V", seq_len(ncol(x)))
  list(x = x, names = names, given = given)
}

.tvl_y <- function(y, n) {
  if (is.matrix(y) || is.data.frame(y)) {
    if (ncol(y) != 1L) stop("talvoro_lasso: 'y' must be a single response", call. = FALSE)
    y <- y[, 1L, drop = TRUE]
  }
  if (!(is.numeric(y) || is.logical(y)) || is.factor(y)) {
    stop("talvoro_lasso: 'y' must be numeric", call. = FALSE)
  }
  if (length(y) != n) {
    stop("talvoro_lasso: 'y' has length ", length(y), " but 'x' has ", n, " rows", call. = FALSE)
  }
  if (anyNA(y)) stop("talvoro_lasso: 'y' has missing values", call. = FALSE)
  if (any(!is.finite(y))) stop("talvoro_lasso: 'y' has infinite values", call. = FALSE)
  as.double(y)
}

# Values so large that the fit's sums overflow: a column's sum of squares
# (its scale, so the column would count as constant), the response's, and
# with cross-validation the spread of the squared errors, a fourth power.
# They are refused rather than fitted into a null path or an infinite
# standard error, which would choose lambda.1se as the largest lambda.
.tvl_check_magnitudes <- function(x, y, names, nfolds) {
  n <- nrow(x)
  top <- .Machine$double.xmax
  column_limit <- sqrt(top / (4 * n))
  # One pass over x without a copy; the columns are looked at only when
  # some value is that large.
  if (.tv_largest_magnitude(x) > column_limit) {
    largest <- apply(abs(x), 2L, max)
    big <- which(largest > column_limit)
    stop("talvoro_lasso: column", if (length(big) > 1L) "s", " ", .tv_shown_names(names[big]),
         " of 'x' ", if (length(big) == 1L) "holds" else "hold", " values too large to fit (largest |x| ",
         format(max(largest[big]), digits = 3), ", at most ", format(column_limit, digits = 3),
         " for ", n, " cases): the sums of squares overflow; rescale ",
         if (length(big) == 1L) "it" else "them", call. = FALSE)
  }
  y_limit <- if (nfolds >= 2L) (top / (256 * n))^0.25 else sqrt(top / (4 * n))
  y_largest <- .tv_largest_magnitude(y)
  if (y_largest > y_limit) {
    stop("talvoro_lasso: 'y' holds values too large to fit (largest |y| ",
         format(y_largest, digits = 3), ", at most ", format(y_limit, digits = 3), " for ", n,
         " cases", if (nfolds >= 2L) " with cross-validation" else "", "): ",
         if (nfolds >= 2L) "the spread of the squared errors" else "its sum of squares",
         " would overflow; rescale it", call. = FALSE)
  }
  invisible()
}

.tvl_weights <- function(weights, n) {
  if (is.null(weights)) return(NULL)
  if (!is.numeric(weights)) stop("talvoro_lasso: 'weights' must be numeric", call. = FALSE)
  if (length(weights) != n) {
    stop("talvoro_lasso: 'weights' must be a numeric vector with one value per case (", n, ")",
         call. = FALSE)
  }
  if (anyNA(weights) || any(!is.finite(weights)) || any(weights < 0)) {
    stop("talvoro_lasso: 'weights' must be non-negative finite numbers", call. = FALSE)
  }
  if (!(sum(weights) > 0)) stop("talvoro_lasso: 'weights' must not all be zero", call. = FALSE)
  # They are normalised to sum one: a sum that overflows is avoided by
  # scaling them first by a power of two of at least n (exact, and no
  # positive weight becomes 0).
  weights <- as.double(weights)
  if (!is.finite(sum(weights))) weights <- weights * 2^-ceiling(log2(n))
  weights
}

.tvl_number <- function(value, name) {
  if (!is.numeric(value) || length(value) != 1L || is.na(value) || !is.finite(value)) {
    stop("talvoro_lasso: '", name, "' must be a single finite number", call. = FALSE)
  }
  as.double(value)
}

.tvl_whole <- function(value, name, lowest) {
  if (!is.numeric(value) || length(value) != 1L || is.na(value) || value != round(value) ||
      value < lowest) {
    rule <- if (lowest == 0) "a non-negative whole number"
            else if (lowest == 1) "a positive whole number"
            else "a whole number"
    stop("talvoro_lasso: '", name, "' must be ", rule, call. = FALSE)
  }
  if (abs(value) > .Machine$integer.max) {
    stop("talvoro_lasso: '", name, "' must lie within R's integer range (at most ",
         .Machine$integer.max, " in size)", call. = FALSE)
  }
  as.integer(value)
}

# A constant's standard deviation comes out as a rounding error (8.9e-16
# for a column of 7s), not 0: whether the values with weight are one value.
.tvl_all_equal <- function(v, weights) {
  if (!is.null(weights)) v <- v[weights > 0]
  length(v) == 0L || isTRUE(all(v == v[1L]))
}

# The same, its squares taken of values scaled by the largest deviation,
# so that they do not underflow.
.tvl_sd_scaled <- function(y, weights) {
  w <- if (is.null(weights)) rep(1 / length(y), length(y)) else weights / sum(weights)
  centred <- y - sum(w * y)
  largest <- max(abs(centred))
  if (!(largest > 0)) return(0)
  largest * sqrt(sum(w * (centred / largest)^2))
}

# Cross-validation takes a fold's path for a null fit when no coefficient of
# its last lambda, on the caller's scale, exceeds 1e-9: covariates on a
# scale far above the response's (every coefficient below 1e-9) leave no
# error curve, and the smallest lambda is selected.  That is said.
.tvl_warn_tiny_coefficients <- function(object) {
  if (object$nfolds < 2L || !is.null(object$cvm)) return(invisible())
  last <- object$beta[-1L, ncol(object$beta)]
  if (!any(last != 0) || max(abs(last)) > 1e-9) return(invisible())
  warning("talvoro_lasso: every coefficient is below 1e-9 in absolute value (the covariates' ",
          "scale is far above the response's), which cross-validation takes for a null fit: ",
          "it gave no error curve and the smallest lambda is selected; rescale 'x' (or 'y') so ",
          "that the coefficients are larger", call. = FALSE)
  invisible()
}

# Weighted population standard deviation, with the weights normalised to
# sum one: the norm by which the library scales the response.
.tvl_sd <- function(y, weights) {
  w <- if (is.null(weights)) rep(1 / length(y), length(y)) else weights / sum(weights)
  centre <- sum(w * y)
  sqrt(sum(w * (y - centre)^2))
}

# --- the object ---------------------------------------------------------------

# fitted: the n x L fitted values with their dimnames.
.tvl_object <- function(out, fitted, call, names, n, p, y_sd, nfolds, type, seed,
                        given_lambda) {
  L <- out$lambdaCount
  beta <- out$beta
  dim(beta) <- c(p + 1L, L)
  dimnames(beta) <- list(c("(Intercept)", names), colnames(fitted))
  lambda_std <- out$lambda
  lambda <- lambda_std * y_sd
  # A given grid is reported as given rather than through the round trip;
  # the null path (a constant response) has its own single lambda, 0.
  null_path <- L == 1L && out$convgCount[1L] == 0L && lambda_std[1L] == 0
  if (!is.null(given_lambda) && length(given_lambda) == L && !null_path) lambda <- given_lambda
  df <- colSums(beta[-1L, , drop = FALSE] != 0)

  cvm <- cvsd <- NULL
  cv <- nfolds > 1L && any(out$lambdaMeanErr != 0)
  if (cv) {
    cvm <- out$lambdaMeanErr
    cvsd <- out$lambdaCVSD
  }
  # Cross-validation that selected a lambda without covariates sets the
  # one-standard-error indices but keeps no error curve.
  selected_null <- nfolds > 1L && !cv && out$lambda1SEIndxMin > 0L
  index_min <- out$lambdaMinIndx
  index_1se <- if (cv || selected_null) out$lambda1SEIndxMax else NA_integer_
  structure(list(
    call = call,
    lambda = lambda,
    lambda.std = lambda_std,
    beta = beta,
    df = df,
    iterations = out$convgCount,
    fitted.values = fitted,
    cvm = cvm,
    cvsd = cvsd,
    cvup = if (cv) cvm + cvsd else NULL,
    cvlo = if (cv) cvm - cvsd else NULL,
    lambda.min = lambda[index_min],
    lambda.1se = if (cv || selected_null) lambda[index_1se] else NA_real_,
    index = c(min = index_min, `1se` = index_1se),
    index.1se.smallest = if (cv || selected_null) out$lambda1SEIndxMin else NA_integer_,
    cv.selected.null = selected_null,
    nfolds = nfolds,
    type = type,
    nobs = n,
    y.sd = y_sd,
    seed = seed,
    cpu.time = out$cTimeInternal
  ), class = "talvoro_lasso")
}

# Path indices named by s: "lambda.min", "lambda.1se" or whole numbers.
.tvl_index <- function(object, s) {
  L <- length(object$lambda)
  if (is.character(s)) {
    if (length(s) != 1L || !(s %in% c("lambda.min", "lambda.1se"))) {
      stop("talvoro_lasso: 's' must be \"lambda.min\", \"lambda.1se\" or path indices",
           call. = FALSE)
    }
    index <- object$index[[if (s == "lambda.min") "min" else "1se"]]
    if (is.na(index)) {
      stop("talvoro_lasso: \"lambda.1se\" needs cross-validation (nfolds > 1) that selected ",
           "a model", call. = FALSE)
    }
    return(index)
  }
  if (!is.numeric(s) || length(s) == 0L || anyNA(s) || any(s != round(s)) || any(s < 1) ||
      any(s > L)) {
    stop("talvoro_lasso: numeric 's' must be path indices between 1 and ", L, call. = FALSE)
  }
  as.integer(s)
}

.tvl_newx <- function(object, newx) {
  names <- rownames(object$beta)[-1L]
  p <- length(names)
  # By name when the names tell the columns apart (other columns of newx
  # are left out); by position otherwise, and always for a fit whose x had
  # no column names.
  named <- !isFALSE(object$named.columns) && !anyNA(names) && all(nzchar(names)) &&
    !anyDuplicated(names)
  usable <- function(given) !is.null(given) && !anyNA(given) && all(nzchar(given))
  newx <- .tvl_dense(newx)
  if (is.data.frame(newx)) newx <- as.matrix(newx)
  if (is.null(dim(newx)) && is.atomic(newx)) {
    # A vector is one case of the fit's covariates, or, for a fit on one
    # covariate, one value per case.
    if (length(newx) == p || (named && usable(names(newx)) && all(names %in% names(newx)))) {
      newx <- matrix(newx, nrow = 1L, dimnames = list(NULL, names(newx)))
    } else if (p == 1L) {
      newx <- matrix(newx, ncol = 1L, dimnames = list(names(newx), NULL))
    }
  }
  if (is.null(dim(newx)) && is.atomic(newx) && (is.numeric(newx) || is.logical(newx))) {
    stop("talvoro_lasso: 'newx' is a vector of ", length(newx), " value",
         if (length(newx) != 1L) "s", ", but one case of the fit has ", p, " covariates",
         call. = FALSE)
  }
  if (!is.matrix(newx) || !(is.numeric(newx) || is.logical(newx))) {
    stop("talvoro_lasso: 'newx' must be a numeric matrix", call. = FALSE)
  }
  # Names that cannot be matched are not silently taken by position.
  if (!named && !isFALSE(object$named.columns) && usable(colnames(newx))) {
    warning("talvoro_lasso: the fit's column names do not tell its columns apart (one is ",
            "missing or repeated), so 'newx' is matched by position", call. = FALSE)
  } else if (named && !is.null(colnames(newx)) && !usable(colnames(newx))) {
    warning("talvoro_lasso: some columns of 'newx' have no name, so 'newx' is matched by ",
            "position", call. = FALSE)
  }
  if (named && usable(colnames(newx))) {
    missing <- setdiff(names, colnames(newx))
    if (length(missing) > 0L) {
      stop("talvoro_lasso: 'newx' lacks the columns ", paste(missing, collapse = ", "),
           " of the fit", call. = FALSE)
    }
    newx <- newx[, names, drop = FALSE]
  } else if (ncol(newx) != p) {
    stop("talvoro_lasso: 'newx' has ", ncol(newx), " columns but the fit has ", p,
         call. = FALSE)
  }
  storage.mode(newx) <- "double"
  newx
}

# --- methods ------------------------------------------------------------------

print.talvoro_lasso <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("\nCall: ", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat(sprintf("Lasso path (%s mode): %d cases, %d covariates, %d lambdas\n", x$type, x$nobs,
              nrow(x$beta) - 1L, length(x$lambda)))
  if (isTRUE(x$cv.selected.null)) {
    cat("Cross-validation (", x$nfolds, " folds) selected a lambda without covariates; ",
        "its error curve is not kept\n", sep = "")
    rows <- c(min = x$index[["min"]], `1se` = x$index[["1se"]])
  } else if (is.null(x$cvm)) {
    if (x$nfolds > 1L) {
      # Which lambda the native fit fell back on: the path's last when
      # every fold's path was null, its first (no covariate) when no fold
      # gave a mean error that is a number.
      chosen <- x$index[["min"]]
      which <- if (chosen == length(x$lambda)) {
        "the smallest lambda is selected"
      } else if (chosen == 1L) {
        "the largest lambda (no covariate) is selected"
      } else {
        sprintf("lambda %d is selected", chosen)
      }
      cat("Cross-validation (", x$nfolds, " folds) gave no error curve; ", which, "\n", sep = "")
    } else {
      cat("No cross-validation; the smallest lambda is selected\n")
    }
    rows <- c(final = x$index[["min"]])
  } else {
    cat("Cross-validation: ", x$nfolds, " folds, mean squared error\n", sep = "")
    rows <- c(min = x$index[["min"]], `1se` = x$index[["1se"]])
  }
  table <- data.frame(Lambda = x$lambda[rows], Index = rows, row.names = names(rows))
  if (!is.null(x$cvm)) {
    table$Measure <- x$cvm[rows]
    table$SE <- x$cvsd[rows]
  }
  table$Nonzero <- x$df[rows]
  cat("\n")
  print(table, digits = digits)
  invisible(x)
}

coef.talvoro_lasso <- function(object, s = "lambda.min", ...) {
  index <- .tvl_index(object, s)
  if (length(index) == 1L) return(object$beta[, index])
  object$beta[, index, drop = FALSE]
}

predict.talvoro_lasso <- function(object, newx, s = "lambda.min", ...) {
  index <- .tvl_index(object, s)
  if (missing(newx)) {
    fit <- object$fitted.values[, index, drop = FALSE]
  } else {
    newx <- .tvl_newx(object, newx)
    beta <- object$beta[, index, drop = FALSE]
    fit <- sweep(newx %*% beta[-1L, , drop = FALSE], 2L, beta[1L, ], "+")
    rownames(fit) <- rownames(newx)
  }
  if (length(index) == 1L) return(stats::setNames(fit[, 1L], rownames(fit)))
  fit
}

plot.talvoro_lasso <- function(x, sign.lambda = 1, ...) {
  if (!(identical(sign.lambda, 1) || identical(sign.lambda, -1) ||
        identical(sign.lambda, 1L) || identical(sign.lambda, -1L))) {
    stop("talvoro_lasso: 'sign.lambda' must be 1 or -1", call. = FALSE)
  }
  if (isTRUE(x$cv.selected.null)) {
    stop("talvoro_lasso: plot shows the cross-validation curve; this fit's cross-validation ",
         "selected a lambda without covariates, whose curve is not kept", call. = FALSE)
  }
  if (is.null(x$cvm)) {
    stop("talvoro_lasso: plot shows the cross-validation curve; this fit has none",
         call. = FALSE)
  }
  keep <- x$lambda > 0
  if (!any(keep)) {
    stop("talvoro_lasso: plot draws the curve against log(lambda); this fit has no positive ",
         "lambda", call. = FALSE)
  }
  loglam <- sign.lambda * log(x$lambda[keep])
  cvm <- x$cvm[keep]
  up <- x$cvup[keep]
  lo <- x$cvlo[keep]
  xlab <- if (sign.lambda < 0) expression(-Log(lambda)) else expression(Log(lambda))
  # The caller's xlab, ylab, ylim and the like replace the defaults; col and
  # pch colour and mark the mean errors.
  dots <- list(...)
  marks <- list(col = "red", pch = 20)
  for (name in intersect(names(marks), names(dots))) marks[[name]] <- dots[[name]]
  dots <- dots[setdiff(names(dots), c("col", "pch", "type"))]
  args <- .tv_plot_args(list(ylim = range(up, lo), xlab = xlab, ylab = "Mean-Squared Error"),
                        dots)
  do.call(graphics::plot, c(list(loglam, cvm, type = "n"), args))
  graphics::segments(loglam, lo, loglam, up, col = "darkgrey")
  width <- 0.01 * diff(range(loglam))
  graphics::segments(loglam - width, up, loglam + width, up, col = "darkgrey")
  graphics::segments(loglam - width, lo, loglam + width, lo, col = "darkgrey")
  graphics::points(loglam, cvm, pch = marks$pch, col = marks$col)
  graphics::axis(side = 3, at = loglam, labels = x$df[keep], tick = FALSE, line = 0)
  graphics::abline(v = sign.lambda * log(x$lambda.min), lty = 3)
  if (!is.na(x$lambda.1se)) graphics::abline(v = sign.lambda * log(x$lambda.1se), lty = 3)
  invisible(x)
}
