# Prediction with a grown forest: predict.talvoro() hands the forest's
# saved arrays back to the native restore call, which rebuilds every tree
# on the bootstrap sample it was grown on and drops the new cases (or,
# without new data, the training cases again) down it.

# Option bits of the restore call.
.tv_pred_opt <- c(full.ensemble = 0x1, oob.ensemble = 0x2)
.tv_pred_opt_high <- c(membership = 0x40, leaf.offsets = 0x40000)

predict.talvoro <- function(object, newdata, trees = NULL, membership = FALSE, nthreads = -1,
                            verbose = TRUE, ...) {
  call <- match.call()
  forest <- object$forest
  if (is.null(forest) || is.null(forest$treeID) || is.null(forest$rmbrIdent)) {
    stop("talvoro: this forest was grown without its topology and cannot predict", call. = FALSE)
  }
  .tv_check_saved_parts(forest)
  ntree <- length(forest$leafCount)
  selected <- .tv_tree_selection(trees, ntree)
  membership <- .tv_flag(membership, "membership")
  verbose <- .tv_flag(verbose, "verbose")
  nthreads <- .tv_threads(nthreads)
  n <- nrow(forest$xvar)

  restore <- missing(newdata) || is.null(newdata)
  extra <- list(...)
  unknown <- setdiff(names(extra), "augment")
  if (length(extra) > 0L && (is.null(names(extra)) || any(!nzchar(names(extra))) ||
                             length(unknown) > 0L)) {
    stop("talvoro: predict() takes 'augment' besides its named arguments; unused: ",
         paste(if (length(unknown)) unknown else "an unnamed argument", collapse = ", "),
         call. = FALSE)
  }
  new <- if (restore) NULL else .tv_new_cases(forest, newdata, extra)
  m <- if (restore) 0L else nrow(new$x)
  if (!restore && m == 0L) {
    # No case to drop (as predict.lm, an empty batch of a pipeline): nothing
    # for the library to restore the forest for.
    none <- list(allEnsbRGR = numeric(0), nodeMembership = integer(0), ambrOffset = integer(0))
    return(.tv_predict_object(object, none, call, restore, new, selected, membership, n, m))
  }

  opt_high <- if (membership) .tv_pred_opt_high[["membership"]] + .tv_pred_opt_high[["leaf.offsets"]] else 0
  out <- .tv_restore_call(object,
    opt = .tv_pred_opt[["full.ensemble"]] + if (restore) .tv_pred_opt[["oob.ensemble"]] else 0,
    opt_high = opt_high,
    opt_local = (if (nthreads != 1L) .tv_opt_local[["threads"]] else 0) + .tv_progress_bit(verbose),
    new = new, selection = if (is.null(trees)) NULL else as.integer(seq_len(ntree) %in% selected),
    nthreads = nthreads)
  if (is.null(out)) {
    stop("talvoro: the forest could not be restored; the library's messages are printed above",
         call. = FALSE)
  }
  .tv_predict_object(object, out, call, restore, new, selected, membership, n, m)
}

# The restore call of a grown forest, its 45 arguments laid out from the
# forest's saved arrays.  `opt`, `opt_high` and `opt_local` are the bits the
# caller adds to those the forest was grown with; `new` holds the new cases
# (none: the training cases again), `selection` the 0/1 tree selection
# (none: every tree) and `service` the real-time service list.
.tv_restore_call <- function(fit, opt, opt_high, opt_local, new = NULL, selection = NULL,
                             service = NULL, nthreads) {
  forest <- fit$forest
  x <- forest$xvar
  # Every tree is rebuilt from its sample of the training data.
  if (!is.matrix(x) || !is.numeric(x) || is.null(forest$yvar) || !is.numeric(forest$yvar) ||
      NROW(forest$yvar) != nrow(x)) {
    stop("talvoro: this forest lacks its training data ('xvar' and 'yvar'), from which ",
         "every tree is rebuilt; the forest is damaged", call. = FALSE)
  }
  n <- nrow(x)
  ntree <- length(forest$leafCount)
  boot <- forest$boot
  if (is.null(boot)) boot <- list(opt = 0x80000, opt_high = 0, size = n, matrix = NULL)
  # Every tree's sample is drawn again at this size before the library can
  # check it against the saved in-bag lists (size x ntree idents): a damaged
  # size would be allocated first, however large.
  size <- boot$size
  if (!is.numeric(size) || length(size) != 1L || is.na(size) || size < 1 ||
      size * ntree != length(forest$rmbrIdent)) {
    stop("talvoro: the forest's saved sample size does not match its in-bag lists; ",
         "the forest is damaged", call. = FALSE)
  }
  bits <- if (is.null(forest$optLocal)) 0 else forest$optLocal
  hcut <- if (is.null(forest$hcut)) 0L else as.integer(forest$hcut)
  node_count <- length(forest$treeID)
  width <- if (node_count > 0L) length(forest$betaP) %/% node_count else 0L
  # The grow call writes betaP coefficient by coefficient; the restore reads
  # it record by record (width values per record).
  beta <- if (width > 0L) {
    .Call("tvRecordMajor", as.numeric(forest$betaP), as.integer(node_count), PACKAGE = "talvoro")
  } else NULL
  augmentation <- if (is.null(forest$augment)) NULL else
    list(ncol(forest$augment), as.matrix(forest$augment))
  seed <- if (is.null(fit$seed)) -1L else as.integer(fit$seed)
  m <- if (is.null(new)) 0L else nrow(new$x)

  .tv_call("entryPred",
    # The saved words are or-ed in: a bit they hold already is not carried
    # into the next one.
    0L, seed, bitwOr(as.integer(opt), as.integer(boot$opt)),
    bitwOr(as.integer(opt_high), as.integer(boot$opt_high)),
    bitwOr(as.integer(opt_local), as.integer(bits)), as.integer(ntree), as.integer(n),
    list(as.integer(n), forest$case.wt, as.integer(boot$size), boot$matrix),
    hcut, 1L, list(1L, 1L), list(1L, "R", NULL, NULL, NULL, 0L, NULL), NULL,
    matrix(as.numeric(forest$yvar), ncol = 1L),
    .tv_forest_covariate_info(forest), NULL, x,
    augmentation, .tv_restore_basis(forest, bits), fit$lasso$tuning[[8L]],
    as.integer(m), new$y, new$x, new$augment, new$basis,
    as.integer(node_count), as.integer(forest$leafCount), as.integer(forest$seed),
    as.integer(forest$treeID), as.integer(forest$nodeID), as.integer(forest$nodeSZ),
    as.integer(forest$brnodeID), as.numeric(forest$yBar), as.numeric(forest$yStar),
    as.numeric(forest$betaZ), beta, as.integer(width),
    as.integer(forest$rmbrCount), as.integer(forest$ombrCount),
    as.integer(forest$rmbrIdent), as.integer(forest$ombrIdent),
    selection, as.integer(ntree), service, as.integer(nthreads))
}

# The parts of a saved forest that R reads before the library checks the
# rest: a damaged one predicted nothing without a word (covariate names
# gone, an option word beyond the integers), or ran for minutes (a basis
# whose term offsets point far past its factors).
.tv_check_saved_parts <- function(forest) {
  damaged <- function(what) {
    stop("talvoro: the forest's ", what, " is damaged", call. = FALSE)
  }
  x <- forest$xvar
  if (is.matrix(x) && (!is.character(forest$xvar.names) ||
                       length(forest$xvar.names) != ncol(x) || anyNA(forest$xvar.names))) {
    damaged("list of covariate names ('xvar.names')")
  }
  word <- function(v) is.null(v) || (is.numeric(v) && length(v) == 1L && !is.na(v) &&
                                        v >= 0 && v < 2^31 && v == round(v))
  if (!word(forest$optLocal) || !word(forest$boot$opt) || !word(forest$boot$opt_high)) {
    damaged("option words ('optLocal', 'boot')")
  }
  basis <- forest$basis
  if (is.null(basis)) return(invisible())
  ok <- is.list(basis) && length(basis) == 8L && is.matrix(basis[[3L]]) && {
    sources <- ncol(basis[[3L]])
    terms <- basis[[4L]]
    offsets <- basis[[5L]]
    parents <- basis[[6L]]
    powers <- basis[[7L]]
    is.numeric(terms) && length(terms) == 1L && !is.na(terms) && terms >= 1 &&
      is.numeric(offsets) && length(offsets) == terms + 1L && !anyNA(offsets) &&
      offsets[1L] == 1 && all(diff(offsets) >= 1) &&
      offsets[terms + 1L] == length(parents) + 1L &&
      is.numeric(parents) && !anyNA(parents) && all(parents >= 1 & parents <= sources) &&
      is.numeric(powers) && length(powers) == length(parents) && !anyNA(powers) &&
      all(powers >= 1) && length(basis[[8L]]) == sources &&
      length(attr(basis, "sources")) == sources
  }
  if (!isTRUE(ok)) damaged("basis dictionary ('basis')")
  invisible()
}

# --- arguments -------------------------------------------------------------

.tv_tree_selection <- function(trees, ntree) {
  if (is.null(trees)) return(seq_len(ntree))
  if (is.logical(trees)) {
    if (length(trees) != ntree) {
      stop("talvoro: a logical 'trees' must have one value per tree (", ntree, ")", call. = FALSE)
    }
    if (anyNA(trees)) stop("talvoro: a logical 'trees' must not hold missing values", call. = FALSE)
    trees <- which(trees)
  }
  ok <- is.numeric(trees) && !anyNA(trees) && all(trees == round(trees)) &&
    all(trees >= 1) && all(trees <= ntree)
  if (!ok) stop("talvoro: 'trees' must name trees between 1 and ", ntree, call. = FALSE)
  # Each tree predicts once: a repeated number would not weigh it twice.
  repeated <- unique(trees[duplicated(trees)])
  if (length(repeated) > 0L) {
    stop("talvoro: 'trees' names tree", if (length(repeated) > 1L) "s", " ",
         paste(repeated, collapse = ", "), " more than once; each tree predicts once",
         call. = FALSE)
  }
  trees <- sort(as.integer(trees))
  if (length(trees) == 0L) stop("talvoro: 'trees' selects no tree", call. = FALSE)
  trees
}

# The basis dictionary the forest was grown with, as the native call takes it.
.tv_restore_basis <- function(forest, bits) {
  if (is.null(forest$basis) || bitwAnd(as.integer(bits), 0x600L) == 0L) return(NULL)
  basis <- unclass(forest$basis)
  attributes(basis) <- NULL
  if (bitwAnd(as.integer(bits), 0x200L) == 0L) basis[[8L]] <- rep(0L, length(basis[[8L]]))
  basis
}

# The new cases' covariates (by the training names, or by position for an
# unnamed matrix of the same width), their response when newdata holds it,
# and what lasso forests need of them beyond the covariates.
.tv_new_cases <- function(forest, newdata, extra) {
  names <- forest$xvar.names
  p <- length(names)
  given <- newdata
  newdata <- .tv_evaluate_terms(forest, newdata)
  if (is.data.frame(newdata)) {
    missing <- setdiff(names, names(newdata))
    if (length(missing) > 0L) .tv_missing_covariates(forest, given, newdata, missing)
    x <- .tv_code_new_covariates(forest$xcoding, newdata[, names, drop = FALSE])
    .tv_refuse_integer64(x, "'newdata' column")
    bad <- names[!vapply(x, function(v) is.numeric(v) || is.logical(v), logical(1))]
    if (length(bad) > 0L) {
      stop("talvoro: covariates of 'newdata' must be numeric: ", paste(bad, collapse = ", "),
           call. = FALSE)
    }
    x <- as.matrix(as.data.frame(lapply(x, as.numeric)))
    source <- newdata
    # A dictionary built from coded covariates reads their codes.
    if (length(forest$xcoding) > 0L) source[names] <- as.data.frame(x)
  } else {
    if (length(forest$xcoding) > 0L) {
      stop("talvoro: this forest codes its factor covariates (",
           paste(names(forest$xcoding), collapse = ", "), "); give 'newdata' as a data frame",
           call. = FALSE)
    }
    # A vector is one value per case for a forest of one covariate.
    if (is.null(dim(newdata)) && is.atomic(newdata) && p != 1L) {
      stop("talvoro: 'newdata' must be a data frame or a matrix with one row per case, not a ",
           "vector; one case is a one-row data frame (or matrix(v, nrow = 1) with its ",
           "column names)", call. = FALSE)
    }
    if (!is.matrix(newdata)) newdata <- as.matrix(newdata)
    if (!(is.numeric(newdata) || is.logical(newdata))) {
      stop("talvoro: 'newdata' must be a data frame or a numeric matrix", call. = FALSE)
    }
    if (!is.null(colnames(newdata)) && all(names %in% colnames(newdata))) {
      x <- newdata[, names, drop = FALSE]
    } else if (!is.null(colnames(newdata))) {
      # Named columns are taken by name: others of the same width would be
      # read as covariates they are not.
      missing <- setdiff(names, colnames(newdata))
      stop("talvoro: 'newdata' lacks the covariates ", paste(missing, collapse = ", "),
           call. = FALSE)
    } else if (ncol(newdata) == p) {
      x <- newdata
    } else {
      stop("talvoro: 'newdata' must hold the ", p, " covariates of the forest", call. = FALSE)
    }
    source <- as.data.frame(newdata)
    # An unnamed matrix holds the covariates by position, and so the
    # sources of a dictionary built from them.
    if (is.null(colnames(newdata))) names(source) <- names
  }
  storage.mode(x) <- "double"
  colnames(x) <- names
  hcut <- if (is.null(forest$hcut)) 0L else as.integer(forest$hcut)
  if (hcut > 0L) .tv_refuse_infinite(x, "'newdata'")
  # From hcut = 2 the design holds the squares, which overflow past
  # sqrt(.Machine$double.xmax): growth refuses such covariates, and a
  # prediction through them came out infinite.
  if (hcut >= 2L && .tv_largest_magnitude(x) > sqrt(.Machine$double.xmax)) {
    big <- colnames(x)[.tv_columns_beyond(x, sqrt(.Machine$double.xmax))]
    stop("talvoro: the squares of ", paste0("'", big, "'", collapse = ", "), " of 'newdata' ",
         "overflow (values beyond ", format(sqrt(.Machine$double.xmax), digits = 3),
         " for a lasso forest with hcut >= 2), as growth refuses them", call. = FALSE)
  }

  y <- NULL
  yname <- forest$yvar.name
  response <- NULL
  if (!is.null(yname) && length(yname) == 1L && yname %in% names(source) && !(yname %in% names)) {
    response <- source[[yname]]
  } else if (is.call(forest$yvar.expr)) {
    response <- .tv_new_response(forest, given)
  }
  if (is.numeric(response) && NCOL(response) == 1L && length(response) == nrow(x)) {
    y <- matrix(as.numeric(response), ncol = 1L)
  }

  basis <- NULL
  augment <- NULL
  bits <- if (is.null(forest$optLocal)) 0L else as.integer(forest$optLocal)
  if (is.null(forest$basis) && bitwAnd(bits, 0x600L) != 0L) {
    stop("talvoro: this forest's centered or restricted leaves need its basis dictionary ",
         "('basis'), which it lacks; the forest is damaged", call. = FALSE)
  }
  if (!is.null(forest$basis) && bitwAnd(bits, 0x600L) != 0L) {
    sources <- attr(forest$basis, "sources")
    missing <- setdiff(sources, names(source))
    if (length(missing) > 0L) {
      stop("talvoro: 'newdata' lacks the basis variables ", paste(missing, collapse = ", "),
           call. = FALSE)
    }
    values <- as.matrix(source[, sources, drop = FALSE])
    storage.mode(values) <- "double"
    basis <- values
    if (!is.null(forest$augment)) {
      terms <- forest$basis[[4L]]
      newBasis <- forest$basis
      newBasis[[3L]] <- values
      augment <- .tv_basis_values(newBasis)[, (p + 1L):terms, drop = FALSE]
    }
  } else if (!is.null(forest$augment)) {
    augment <- extra$augment
    if (is.null(augment)) {
      stop("talvoro: this forest was grown with 'augment' columns; give them for the new cases ",
           "as predict(..., augment = )", call. = FALSE)
    }
    augment <- as.matrix(augment)
    if (!(is.numeric(augment) || is.logical(augment))) {
      stop("talvoro: 'augment' must be numeric", call. = FALSE)
    }
    # Named on both sides: taken by name, as the covariates are.
    grown <- colnames(forest$augment)
    if (!is.null(grown) && !is.null(colnames(augment))) {
      missing <- setdiff(grown, colnames(augment))
      if (length(missing) > 0L) {
        stop("talvoro: 'augment' lacks the columns ", paste(missing, collapse = ", "),
             call. = FALSE)
      }
      augment <- augment[, grown, drop = FALSE]
    }
    if (nrow(augment) != nrow(x) || ncol(augment) != ncol(forest$augment)) {
      stop("talvoro: 'augment' must have one row per new case and ", ncol(forest$augment),
           " columns", call. = FALSE)
    }
    storage.mode(augment) <- "double"
    .tv_refuse_infinite(augment, "'augment'")
  }
  list(x = x, y = y, augment = augment, basis = basis)
}

# A lasso forest's scores and fits are sums over the covariates (and custom
# columns): an infinite value makes them infinite or undefined, and the case
# would go left at every split that uses it, to leaves no finite value
# reaches.  Growth refuses such values; so does prediction.
.tv_refuse_infinite <- function(x, what) {
  bad <- .tv_infinite_columns(x)
  if (length(bad) == 0L) return(invisible())
  shown <- if (is.null(colnames(x))) paste("column", bad) else paste0("'", colnames(x)[bad], "'")
  stop("talvoro: the covariates of a lasso forest (hcut > 0) must be finite, as they were ",
       "when it was grown: ", paste(shown, collapse = ", "), " of ", what,
       if (length(bad) == 1L) " holds" else " hold", " infinite values", call. = FALSE)
}

# model.frame's warning that variables found outside new data have another
# number of rows, in the session's language: each half of it has a singular
# and a plural form.
.tv_rows_warning_pattern <- function() {
  quote <- function(text) gsub("([][{}()+*^$|\\\\.?])", "\\\\\\1", text)
  form <- function(one, many) {
    forms <- unique(c(ngettext(1, one, many, domain = "R-stats"),
                      ngettext(2, one, many, domain = "R-stats")))
    parts <- vapply(forms, function(f) {
      paste(quote(strsplit(f, "%d", fixed = TRUE)[[1L]]), collapse = "[0-9]+")
    }, character(1))
    paste0("(", paste(parts, collapse = "|"), ")")
  }
  paste0(form("'newdata' had %d row", "'newdata' had %d rows"), " ",
         form("but variable found had %d row", "but variables found have %d rows"))
}

# New data with the forest's covariates computed from it when they are the
# formula's terms (log(a), I(a^2)), beside its own columns.
.tv_evaluate_terms <- function(forest, newdata) {
  names <- forest$xvar.names
  if (!is.data.frame(newdata) || is.null(forest$terms) || all(names %in% names(newdata))) {
    return(newdata)
  }
  # A variable that new data lack is looked for where the formula was
  # written: found there with another number of rows, model.frame warns and
  # the covariate counts as missing, which the caller says.
  other_rows <- .tv_rows_warning_pattern()
  frame <- tryCatch(withCallingHandlers(
    stats::model.frame(forest$terms, newdata, na.action = stats::na.pass),
    warning = function(w) {
      if (grepl(other_rows, conditionMessage(w))) invokeRestart("muffleWarning")
    }), error = function(e) e)
  if (is.data.frame(frame) && nrow(frame) != nrow(newdata)) {
    return(newdata)
  }
  if (inherits(frame, "error")) {
    # Kept to tell why a covariate such as myf(x1) could not be computed.
    attr(newdata, "talvoro.terms.error") <- conditionMessage(frame)
    return(newdata)
  }
  keep <- setdiff(names(newdata), names(frame))
  cbind(newdata[keep], frame)
}

# The error for covariates that new data neither holds nor gives the
# forest's terms to compute: the variables the terms need that are absent,
# or why the terms could not be evaluated (a function of the formula not
# defined in this session), or the covariates themselves.
.tv_missing_covariates <- function(forest, given, newdata, missing) {
  needed <- if (is.null(forest$terms)) character(0) else all.vars(forest$terms[[2L]])
  absent <- setdiff(needed, names(given))
  if (length(absent) > 0L && !all(missing %in% absent)) {
    # Only the covariates that read an absent variable are named with it; a
    # variable the terms read for no covariate (y ~ . - x3) is the formula's.
    reads <- lapply(missing, function(m) tryCatch(all.vars(str2lang(m)), error = function(e) m))
    computed <- missing[vapply(reads, function(v) any(v %in% absent), logical(1))]
    computed <- setdiff(computed, absent)
    stop("talvoro: 'newdata' lacks the variables ", paste(absent, collapse = ", "),
         if (length(computed) > 0L) {
           paste0(" that the covariates ", paste(computed, collapse = ", "), " are computed from")
         } else if (!any(absent %in% missing)) {
           ", which the forest's formula reads"
         }, call. = FALSE)
  }
  why <- attr(newdata, "talvoro.terms.error")
  if (length(absent) == 0L && is.character(why)) {
    stop("talvoro: the covariates ", paste(missing, collapse = ", "), " could not be computed ",
         "from 'newdata': ", why, call. = FALSE)
  }
  stop("talvoro: 'newdata' lacks the covariates ", paste(missing, collapse = ", "),
       call. = FALSE)
}

# A response written as an expression of the data (log(y) ~ ...) is what
# the forest predicts, so the error is taken against that expression
# evaluated on the new cases as the grow call evaluated it on 'data' (the
# rest from the formula's environment), when they hold every variable it
# read from 'data'; NULL when they do not.
.tv_new_response <- function(forest, newdata) {
  data <- if (is.data.frame(newdata)) newdata else as.data.frame(newdata)
  expr <- forest$yvar.expr
  needed <- forest$yvar.vars
  if (is.null(needed)) needed <- all.vars(expr)
  if (length(needed) == 0L || !all(needed %in% names(data))) return(NULL)
  env <- attr(forest$terms, ".Environment")
  if (!is.environment(env)) env <- baseenv()
  tryCatch(eval(expr, data, env), error = function(e) NULL)
}

# --- result ----------------------------------------------------------------

.tv_predict_object <- function(object, out, call, restore, new, selected, membership, n, m) {
  ntree <- length(object$forest$leafCount)
  cases <- if (restore) n else m
  byCase <- function(v) {
    if (is.null(v)) return(NULL)
    matrix(v, nrow = cases, ncol = ntree)[, selected, drop = FALSE]
  }
  y <- if (restore) object$forest$yvar else if (is.null(new$y)) NULL else as.numeric(new$y)
  predictions <- if (restore) out[["oobEnsbRGR"]] else out[["allEnsbRGR"]]
  error <- NA_real_
  if (!is.null(y) && any(!is.na(predictions))) error <- mean((y - predictions)^2, na.rm = TRUE)
  result <- list(
    call = call,
    restore = restore,
    n = cases,
    ntree = length(selected),
    trees = selected,
    predictions = predictions,
    predicted.all = if (restore) out[["allEnsbRGR"]] else NULL,
    yvar = y,
    prediction.error = error,
    membership = if (membership) byCase(out[["nodeMembership"]]) else NULL,
    inbag = if (membership && !is.null(out[["bootstrapCount"]])) {
      matrix(out[["bootstrapCount"]], nrow = n, ncol = ntree)[, selected, drop = FALSE]
    } else NULL,
    leaf.offset = if (membership && !restore) byCase(out[["ambrOffset"]]) else NULL,
    ctime = out[["cTimeInternal"]]
  )
  structure(result, class = "talvoro_predict")
}

print.talvoro_predict <- function(x, ...) {
  cat(if (x$restore) "Restored out-of-bag predictions of a talvoro forest\n"
      else "Predictions of a talvoro forest\n")
  cat(sprintf("  Number of cases:        %d\n", x$n))
  cat(sprintf("  Number of trees:        %d\n", x$ntree))
  if (!is.na(x$prediction.error)) {
    cat(sprintf("  Prediction error:       %s (MSE)\n", format(x$prediction.error, digits = 6)))
  }
  invisible(x)
}
