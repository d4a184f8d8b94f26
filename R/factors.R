# Covariates of a data frame as the numbers the native library splits on,
# and the record of that coding which prediction applies to new data.
#
# An unordered factor (a character column is one) is coded by default as
# the rank of its level's mean response: for squared-error splits, sorting
# the levels by their mean response and cutting that order finds the best
# two-way partition of the levels, so a numeric split on the rank is as good
# as any level set at the root, and it costs one sort.  factors = "native"
# passes the level codes instead and lets the trees split on level sets.
# Ordered factors and logicals become their integer codes.

.tv_factor_modes <- c("rank", "native")

.tv_factor_mode <- function(factors) {
  if (!is.character(factors) || length(factors) < 1L) {
    stop("talvoro: 'factors' must be \"rank\" or \"native\"", call. = FALSE)
  }
  # Abbreviated as the other choices may be ("nat").
  .tv_choice(factors[1L], .tv_factor_modes, "factors")
}

# Rows with a missing covariate or response: an error naming the columns,
# unless na.action is na.omit, which drops them.  Returns the rows to keep
# and the omitted ones (NULL when none).
.tv_missing_rows <- function(x, y, yname, na.action) {
  omit <- .tv_na_omit(na.action)
  columns <- if (is.data.frame(x)) as.list(x) else
    stats::setNames(lapply(seq_len(ncol(x)), function(j) x[, j]), colnames(x))
  if (is.null(names(columns))) names(columns) <- paste0("x", seq_along(columns))
  missing <- lapply(columns, is.na)
  bad <- names(columns)[vapply(missing, any, logical(1))]
  yMissing <- is.na(y)
  if (length(bad) == 0L && !any(yMissing)) return(list(keep = NULL, omitted = NULL))
  if (!omit) {
    what <- c(if (any(yMissing)) sprintf("the response '%s'", yname),
              if (length(bad) > 0L) sprintf("covariate%s %s", if (length(bad) > 1L) "s" else "",
                                            paste0("'", bad, "'", collapse = ", ")))
    stop("talvoro: missing values in ", paste(what, collapse = " and "),
         "; use na.action = na.omit to drop those rows", call. = FALSE)
  }
  drop <- yMissing
  for (m in missing) drop <- drop | m
  if (all(drop)) stop("talvoro: every row has a missing value", call. = FALSE)
  omitted <- which(drop)
  names(omitted) <- if (is.data.frame(x)) row.names(x)[omitted] else omitted
  list(keep = which(!drop), omitted = structure(omitted, class = "omit"))
}

.tv_na_omit <- function(na.action) {
  if (is.null(na.action)) return(FALSE)
  if (is.character(na.action) && length(na.action) == 1L) {
    if (na.action == "na.omit") return(TRUE)
    if (na.action == "na.fail") return(FALSE)
  } else if (is.function(na.action)) {
    if (identical(na.action, stats::na.omit)) return(TRUE)
    if (identical(na.action, stats::na.fail)) return(FALSE)
  }
  stop("talvoro: 'na.action' must be na.fail or na.omit", call. = FALSE)
}

# 64-bit integers (package bit64) are doubles holding the integers' bits:
# read as numbers without their class they are meaningless tiny values.
.tv_refuse_integer64 <- function(columns, what) {
  wide <- names(columns)[vapply(columns, inherits, logical(1), "integer64")]
  if (length(wide) > 0L) {
    stop("talvoro: ", what, " '", wide[1L], "' holds 64-bit integers (integer64); convert it ",
         "with as.numeric() first", call. = FALSE)
  }
  invisible()
}

# The covariates of a data frame as a numeric matrix, with the coding of
# every column that was not numeric already and the covariate information
# the native calls take.
.tv_code_covariates <- function(x, y, factors) {
  if (!is.data.frame(x)) return(list(x = x, coding = list()))
  .tv_check_named(names(x))
  .tv_refuse_integer64(x, "covariate")
  coding <- list()
  columns <- lapply(names(x), function(name) {
    v <- x[[name]]
    if (is.character(v)) v <- factor(v)
    if (is.numeric(v)) return(as.numeric(v))
    if (is.logical(v)) return(as.numeric(v))
    if (!is.factor(v)) {
      stop("talvoro: covariate '", name, "' must be numeric, logical, a factor or character",
           call. = FALSE)
    }
    levels <- levels(v)
    present <- tabulate(as.integer(v), nbins = length(levels)) > 0L
    if (is.ordered(v)) {
      kind <- "ordered"
      codes <- seq_along(levels)
    } else if (factors == "native") {
      kind <- "native"
      codes <- seq_along(levels)
    } else {
      kind <- "rank"
      means <- tapply(y, v, mean)
      order <- which(present)[order(means[present], which(present))]
      codes <- rep(NA_integer_, length(levels))
      codes[order] <- seq_along(order)
    }
    # A level without a training case cannot be placed by the forest.
    codes[!present] <- NA_integer_
    coding[[name]] <<- list(kind = kind, levels = levels, codes = as.integer(codes))
    as.numeric(codes[as.integer(v)])
  })
  names(columns) <- names(x)
  x <- as.data.frame(columns, optional = TRUE)
  names(x) <- names(columns)
  list(x = x, coding = coding)
}

# Which of the covariates `names` are factors split natively.
.tv_native_columns <- function(names, coding) {
  vapply(names, function(name) {
    !is.null(coding[[name]]) && coding[[name]]$kind == "native"
  }, logical(1), USE.NAMES = FALSE)
}

# The native covariate information list: letters, and for native factors
# their level counts (all levels, then the levels present, in factor order).
.tv_covariate_info <- function(names, coding) {
  p <- length(names)
  native <- .tv_native_columns(names, coding)
  if (!any(native)) return(list(as.integer(p), rep("R", p), NULL, NULL))
  type <- ifelse(native, "C", "R")
  max <- integer(p)
  count <- integer(p)
  k <- 0L
  for (j in which(native)) {
    code <- coding[[names[j]]]
    max[j] <- length(code$levels)
    k <- k + 1L
    count[k] <- sum(!is.na(code$codes))
  }
  list(as.integer(p), unname(type), as.integer(max), as.integer(count))
}

# The covariate information a saved forest was grown with.
.tv_forest_covariate_info <- function(forest) {
  coding <- if (is.null(forest$xcoding)) list() else forest$xcoding
  .tv_covariate_info(forest$xvar.names, coding)
}

# New data coded as the forest's training data: every coded column mapped
# through its levels.  A level the forest was not grown with is an error;
# a missing value stays missing.
.tv_code_new_covariates <- function(coding, x) {
  for (name in intersect(names(coding), names(x))) {
    code <- coding[[name]]
    v <- x[[name]]
    if (is.numeric(v) && !is.factor(v)) {
      stop("talvoro: 'newdata' column '", name, "' must be a factor or character, as it was ",
           "when the forest was grown", call. = FALSE)
    }
    values <- as.character(v)
    at <- match(values, code$levels)
    mapped <- code$codes[at]
    unseen <- !is.na(values) & is.na(mapped)
    # A level of the training factor that no training case had has no code.
    empty <- unseen & !is.na(at)
    if (any(empty)) {
      stop("talvoro: 'newdata' column '", name, "' has levels that no training case had: ",
           .tv_shown_names(unique(values[empty])), call. = FALSE)
    }
    if (any(unseen)) {
      stop("talvoro: 'newdata' column '", name, "' has levels the forest was not grown with: ",
           .tv_shown_names(unique(values[unseen])), call. = FALSE)
    }
    x[[name]] <- as.numeric(mapped)
  }
  x
}

# The covariates of new data as the forest's training matrix holds them:
# factor columns coded as at growth, columns in the forest's order.  This is
# what observations sent to talvoro_serve() carry.
talvoro_codes <- function(fit, newdata) {
  if (!inherits(fit, "talvoro")) stop("talvoro: 'fit' must be a grown talvoro forest", call. = FALSE)
  if (!is.data.frame(newdata)) stop("talvoro: 'newdata' must be a data frame", call. = FALSE)
  .tv_check_saved_parts(fit$forest)
  names <- fit$forest$xvar.names
  # Covariates that are the formula's terms (log(a)) are computed, as
  # predict() computes them.
  given <- newdata
  newdata <- .tv_evaluate_terms(fit$forest, newdata)
  missing <- setdiff(names, names(newdata))
  if (length(missing) > 0L) .tv_missing_covariates(fit$forest, given, newdata, missing)
  x <- .tv_code_new_covariates(fit$forest$xcoding, newdata[, names, drop = FALSE])
  bad <- names[!vapply(x, function(v) is.numeric(v) || is.logical(v), logical(1))]
  if (length(bad) > 0L) {
    stop("talvoro: covariates of 'newdata' must be numeric: ", paste(bad, collapse = ", "),
         call. = FALSE)
  }
  x <- as.matrix(as.data.frame(lapply(x, as.numeric)))
  colnames(x) <- names
  x
}
