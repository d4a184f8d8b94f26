# Growing a forest: talvoro() turns a formula or an x/y pair into the 26
# arguments of the native grow call and the returned list into a
# "talvoro" object.

# Option bits of the native call (TK_opt, TK_optHigh, VK_optLocal).
.tv_opt <- c(full.ensemble = 0x1, oob.ensemble = 0x2, performance = 0x4,
             boot.random = 0x80000, boot.given = 0x100000)
.tv_opt_high <- c(membership = 0x40, swor = 0x1000)
.tv_opt_local <- c(threads = 0x1, progress = 0x10000)

# Native forest elements kept under their own names for restoring later.
.tv_forest_elements <- c("treeID", "nodeID", "nodeSZ", "brnodeID", "prnodeID", "nodeStat",
                         "bsfOrder", "betaZ", "yBar", "yStar", "betaP", "rmbrCount",
                         "ombrCount", "rmbrIdent", "ombrIdent", "ambrOffset", "seed",
                         "optLoGrow", "leafCount")

talvoro <- function(formula = NULL, data = NULL, x = NULL, y = NULL, ntree = 500L,
                    mtry = NULL, nodesize = 5L, nsplit = 0L, leaves = NULL, lag = 0L,
                    strikeout = 0L, hcut = 2L, lasso = talvoro_lasso_control(),
                    augment = NULL, split.choice = TRUE, root.cart = FALSE,
                    leaf.mean = FALSE, daughters = c("lasso", "together", "each"),
                    oob.gain = TRUE, lambda.1se.fallback = FALSE, node.center = FALSE,
                    node.restrict = TRUE, basis = NULL, bootstrap = "by.root", replace = TRUE,
                    sampsize = NULL, case.wt = NULL, perf.block = 1L, membership = FALSE,
                    nthreads = -1L, seed = NULL, verbose = TRUE, factors = c("rank", "native"),
                    na.action = na.fail) {
  call <- match.call()
  factors <- .tv_factor_mode(factors)
  xy <- .tv_forest_data(formula, data, x, y, factors, na.action)
  x <- xy$x
  y <- xy$y
  n <- nrow(x)
  p <- ncol(x)
  # Per-case arguments given for every row lose the rows na.action dropped.
  if (!is.null(xy$keep)) {
    case.wt <- .tv_keep_rows(case.wt, xy$keep, xy$rows)
    augment <- .tv_keep_rows(augment, xy$keep, xy$rows)
    if (is.matrix(bootstrap)) bootstrap <- .tv_keep_rows(bootstrap, xy$keep, xy$rows)
    if (inherits(basis, "talvoro_basis")) basis[[3L]] <- .tv_keep_rows(basis[[3L]], xy$keep, xy$rows)
    if (is.list(lasso) && !is.null(lasso$weights)) {
      lasso$weights <- .tv_keep_rows(lasso$weights, xy$keep, xy$rows)
    }
  }

  ntree <- .tv_count(ntree, "ntree")
  mtry <- if (is.null(mtry)) max(1L, floor(p / 3)) else .tv_count(mtry, "mtry")
  if (mtry > p) stop("talvoro: 'mtry' must not exceed the number of covariates (", p, ")", call. = FALSE)
  nodesize <- .tv_count(nodesize, "nodesize")
  nsplit <- .tv_count(nsplit, "nsplit", zero = TRUE)
  lag <- .tv_count(lag, "lag", zero = TRUE)
  strikeout <- .tv_count(strikeout, "strikeout", zero = TRUE)
  if (lag > 0L && strikeout == 0L) {
    stop("talvoro: a risk window ('lag' > 0) needs 'strikeout' of at least 1", call. = FALSE)
  }
  .tv_check_native_factors(xy$coding, hcut, node.center)
  native <- .tv_native_columns(colnames(x), xy$coding)
  # A basis built from the data with ~ . holds the response too: the node
  # lassos would regress on what they predict (a near-perfect, false,
  # out-of-bag error), and new data would need the response.
  if (!is.null(formula) && inherits(basis, "talvoro_basis")) {
    leaked <- intersect(all.vars(formula[[2L]]), attr(basis, "sources"))
    if (length(leaked) > 0L) {
      stop("talvoro: the basis variables include the response (", paste(leaked, collapse = ", "),
           "), which the node lassos would regress on; build the basis from the covariates",
           call. = FALSE)
    }
  }
  lasso.setup <- .tv_lasso_setup(x, hcut, lasso, augment, split.choice, root.cart, leaf.mean,
                                 daughters, oob.gain, lambda.1se.fallback, node.center,
                                 node.restrict, basis, native,
                                 names(xy$coding))
  hcut <- lasso.setup$hcut
  .tv_check_level_sets(xy$coding, .tv_design_width(p, hcut, lasso.setup$augment))
  .tv_warn_tiny_covariates(x)
  .tv_check_large_response(y)
  .tv_warn_small_response(y)
  perf.block <- .tv_count(perf.block, "perf.block")
  if (perf.block > ntree) perf.block <- ntree
  nthreads <- .tv_threads(nthreads)
  seed <- .tv_seed(seed)

  weights <- .tv_case_weights(case.wt, n)
  boot <- .tv_bootstrap(bootstrap, replace, sampsize, n, ntree, dropped = length(xy$omitted))
  draw <- c(if (!missing(sampsize) && !is.null(sampsize)) "'sampsize'",
            if (!missing(replace)) "'replace'")
  if (length(draw) > 0L && boot$kind %in% c("none", "given")) {
    warning("talvoro: ", paste(draw, collapse = " and "), " set", if (length(draw) == 1L) "s",
            " how the bootstrap draws, which bootstrap = ",
            if (boot$kind == "none") "\"none\"" else "a count matrix", " does not do; ",
            if (length(draw) == 1L) "it is" else "they are", " not used", call. = FALSE)
  }
  if (!is.null(case.wt) && boot$kind %in% c("none", "given")) {
    warning("talvoro: 'case.wt' weighs the bootstrap draws, which bootstrap = ",
            if (boot$kind == "none") "\"none\"" else "a count matrix", " does not make; ",
            "it is not used", call. = FALSE)
  }
  # Every tree keeps its in-bag entries, all of them in one integer vector.
  if (as.numeric(boot$size) * ntree > .Machine$integer.max) {
    stop("talvoro: ", format(boot$size, scientific = FALSE), " in-bag cases a tree ",
         if (boot$kind %in% c("swr", "swor")) "('sampsize') " else "", "in ", ntree,
         " trees are more than the ", .Machine$integer.max, " a forest can hold",
         call. = FALSE)
  }
  # A draw without replacement takes only cases of positive weight.
  if (identical(boot$kind, "swor") && sum(weights > 0) < boot$size) {
    stop("talvoro: drawing ", boot$size, " cases without replacement ('sampsize') needs as many ",
         "cases of positive 'case.wt'; ", sum(weights > 0), " have one", call. = FALSE)
  }
  # Lasso fits judged on out-of-bag cases need some to beat CART: in trees
  # that draw every case the out-of-bag risks of both candidates are equal,
  # ties go to CART, and with split.choice or root.cart the forest would
  # quietly be a CART forest.  Without them a lasso node is split by its
  # lasso alone, so no CART candidate can take its place.
  flags <- lasso.setup$flags
  cart.contest <- isTRUE(flags[["split.choice"]]) || isTRUE(flags[["root.cart"]])
  if (hcut > 0L && isTRUE(oob.gain) && cart.contest && .tv_no_out_of_bag(boot, weights, n)) {
    warning("talvoro: 'oob.gain' judges each lasso fit on the tree's out-of-bag cases, and ",
            "these trees draw every case, so no lasso fit will win against CART under ",
            "split.choice or root.cart; set oob.gain = FALSE to judge them on the in-bag cases",
            call. = FALSE)
  }
  # The default budget rarely binds: a node is split only with at least
  # 2 * nodesize in-bag entries.  The four risk series take ntree x leaves
  # values each, so the budget is not simply the sample size.
  leaves <- if (is.null(leaves)) {
    # Lasso trees need fewer, larger leaves (bench/accuracy.R).
    as.integer(min(boot$size, max(2, ceiling(2 * boot$size / nodesize)),
                   if (hcut > 0L) .tv_lasso_leaf_budget(boot$size) else Inf))
  } else {
    # A tree has at most as many leaves as the cases it draws: a larger
    # budget would only widen the risk series with missing values (to
    # sizes no memory holds, for an absurd one).
    min(.tv_count(leaves, "leaves"), as.integer(boot$size))
  }

  opt <- .tv_opt[["full.ensemble"]] + .tv_opt[["oob.ensemble"]] + .tv_opt[["performance"]] +
    boot$opt
  membership <- .tv_flag(membership, "membership")
  opt_high <- boot$opt_high + if (membership) .tv_opt_high[["membership"]] else 0
  opt_local <- (if (nthreads != 1L) .tv_opt_local[["threads"]] else 0) + lasso.setup$bits +
    .tv_progress_bit(verbose)
  # Every forest returns its topology and its leaves' members, so that it
  # can be restored and predict later (predict.talvoro); lasso forests also
  # tell lasso leaves from mean leaves by it.
  opt <- opt + 0x20
  opt_high <- opt_high + 0x40000

  # A tree enters at most one risk a leaf into its window, so a longer
  # window never fills and never strikes; it would only take memory, on
  # every thread, in proportion to its length (an absurd one, more than
  # there is).
  lag <- min(lag, leaves + 1L)
  subject <- list(as.integer(n), weights, as.integer(boot$size), boot$matrix)
  lot <- list(as.integer(hcut), as.integer(leaves), if (lag > 0L) 1L else 0L,
              as.integer(lag), as.integer(strikeout))
  tuning <- lasso.setup$tuning

  out <- .tv_call("entryGrow",
    0L, seed, as.integer(opt), as.integer(opt_high), as.integer(opt_local),
    as.integer(ntree), as.integer(n), subject,
    1L, as.integer(nsplit), as.integer(mtry), as.integer(nodesize), lot,
    list(1L, 1L), list(1L, "R", NULL, NULL, NULL, 0L, NULL), NULL,
    matrix(y, ncol = 1L), list(0L, NULL),
    .tv_covariate_info(colnames(x), xy$coding), NULL, x,
    lasso.setup$augmentation, lasso.setup$basis, tuning, as.integer(perf.block),
    as.integer(nthreads))
  if (is.null(out)) {
    stop("talvoro: the forest was not grown; the library's messages are printed above",
         call. = FALSE)
  }
  object <- .tv_lasso_object(.tv_forest_object(out, call, x, y, ntree, mtry, nodesize, leaves,
                                                 seed, boot), out, lasso.setup)
  # What restoring draws each tree's sample again from.
  object$forest$case.wt <- weights
  object$forest$boot <- boot[c("opt", "opt_high", "size", "matrix")]
  # Given as x and y, the response has no name that new data could hold.
  if (!is.null(formula)) object$forest$yvar.name <- .tv_deparse(formula[[2L]])
  # A response such as log(y) is evaluated on new data to score
  # predictions; those of its variables that came from 'data' must be there.
  if (!is.null(formula) && is.call(formula[[2L]])) {
    object$forest$yvar.expr <- formula[[2L]]
    object$forest$yvar.vars <- intersect(all.vars(formula[[2L]]),
                                         if (is.matrix(data)) colnames(data) else names(data))
  }
  object$forest$terms <- xy$terms
  # How factor covariates were coded, for predict() to code new data alike.
  object$factors <- factors
  object$forest$xcoding <- xy$coding
  if (!is.null(xy$omitted)) object$na.action <- xy$omitted
  object
}

# --- data ------------------------------------------------------------------

# An expression as one line of text, however long (deparse cuts long ones
# into several).
.tv_deparse <- function(expr) paste(deparse(expr, width.cutoff = 500L), collapse = " ")

# The kept rows of a per-case vector or matrix given for all `rows` rows;
# anything else is left for its own check.
.tv_keep_rows <- function(value, keep, rows) {
  if (is.null(value)) return(value)
  if (is.matrix(value) || is.data.frame(value)) {
    if (nrow(value) == rows) value <- value[keep, , drop = FALSE]
  } else if (is.atomic(value) && length(value) == rows) {
    value <- value[keep]
  }
  value
}

.tv_forest_data <- function(formula, data, x, y, factors = "rank", na.action = NULL) {
  yname <- "y"
  if (!is.null(formula)) {
    if (!inherits(formula, "formula")) stop("talvoro: 'formula' must be a formula", call. = FALSE)
    if (!is.null(x) || !is.null(y)) {
      stop("talvoro: give either a formula and data, or 'x' and 'y', not both", call. = FALSE)
    }
    if (is.null(data)) stop("talvoro: a formula needs 'data'", call. = FALSE)
    # A matrix with named columns serves as the data frame it holds.
    if (is.matrix(data)) data <- as.data.frame(data)
    frame <- stats::model.frame(formula, data = data, na.action = stats::na.pass)
    if (attr(stats::terms(frame), "response") != 1L) {
      stop("talvoro: the formula needs a response", call. = FALSE)
    }
    labels <- attr(stats::terms(frame), "term.labels")
    # As in lm(): the response named again among the terms (y ~ y + x1)
    # would predict itself.
    if (length(labels) > 0L && any(attr(stats::terms(frame), "factors")[1L, ] > 0L)) {
      warning("talvoro: the response appeared on the right-hand side and was dropped",
              call. = FALSE)
      kept <- labels[attr(stats::terms(frame), "factors")[1L, ] == 0L]
      if (length(kept) == 0L) stop("talvoro: there are no covariates", call. = FALSE)
      formula <- stats::reformulate(kept, response = formula[[2L]], env = environment(formula))
      frame <- stats::model.frame(formula, data = data, na.action = stats::na.pass)
      labels <- attr(stats::terms(frame), "term.labels")
    }
    crossed <- labels[attr(stats::terms(frame), "order") > 1L]
    if (length(crossed) > 0L) {
      stop("talvoro: the formula's terms are covariates, and interactions such as ",
           crossed[1L], " are not formed; write a product of numbers as I(a * b), or give ",
           "'x' and 'y'", call. = FALSE)
    }
    if (!is.null(attr(stats::terms(frame), "offset"))) {
      stop("talvoro: the formula's terms are covariates; a forest has no offset", call. = FALSE)
    }
    # The covariates are the terms that remain: a variable the formula
    # names and then removes (y ~ . - x1) is in the model frame but no term.
    # The terms' rows are the frame's columns, in order; their labels quote
    # odd names (`my var`, a name holding backticks), so they are matched by
    # position, not by name.
    term_rows <- attr(stats::terms(frame), "factors")
    columns <- if (length(labels) == 0L) integer(0) else {
      vapply(seq_along(labels), function(j) which(term_rows[, j] > 0L)[1L], integer(1))
    }
    wide <- names(frame)[columns][vapply(frame[columns], function(v) NCOL(v) > 1L, logical(1))]
    if (length(wide) > 0L) {
      stop("talvoro: each term of the formula must be one covariate; ", wide[1L],
           " gives several columns; give them as 'x' instead", call. = FALSE)
    }
    y <- stats::model.response(frame)
    x <- frame[, columns, drop = FALSE]
    yname <- .tv_deparse(formula[[2L]])
    # New data go through the same terms (log(a), I(a^2), ...).
    covariate.terms <- stats::delete.response(stats::terms(frame))
  } else {
    if (is.null(x) || is.null(y)) {
      stop("talvoro: give either a formula and data, or 'x' and 'y'", call. = FALSE)
    }
    if (!is.null(data)) {
      warning("talvoro: 'data' is read through a formula; with 'x' and 'y' it is not used",
              call. = FALSE)
    }
    if (is.list(x) && !is.data.frame(x)) {
      stop("talvoro: 'x' must be a numeric matrix or a data frame, not a list", call. = FALSE)
    }
    if (NCOL(x) == 0L) stop("talvoro: there are no covariates", call. = FALSE)
    if (is.data.frame(x)) {
      wide <- names(x)[vapply(x, function(v) NCOL(v) > 1L, logical(1))]
      if (length(wide) > 0L) {
        stop("talvoro: each column of 'x' must be one covariate; ", wide[1L], " holds ",
             NCOL(x[[wide[1L]]]), " columns", call. = FALSE)
      }
    }
  }
  if (!is.data.frame(x) && !is.matrix(x)) x <- as.matrix(x)
  if (NROW(y) == NROW(x) && NCOL(y) == 1L && !is.factor(y) && (is.numeric(y) || is.logical(y))) {
    rows <- .tv_missing_rows(x, as.vector(y), yname, na.action)
    rows$rows <- NROW(x)
    if (!is.null(rows$keep)) {
      x <- x[rows$keep, , drop = FALSE]
      y <- as.vector(y)[rows$keep]
    }
  } else {
    rows <- list(omitted = NULL)
  }
  y <- .tv_response(y, NROW(x))
  coded <- .tv_code_covariates(x, y, factors)
  x <- .tv_covariates(coded$x)
  list(x = x, y = y, coding = coded$coding, omitted = rows$omitted, keep = rows$keep,
       rows = rows$rows, terms = if (!is.null(formula)) covariate.terms)
}

# Level-set splits of native factors are CART splits; a lasso over level
# codes would treat names as numbers, so the node fits leave native factors
# out, and a node-centered dictionary, which the fits take whole, cannot
# hold them.
.tv_check_native_factors <- function(coding, hcut, node.center) {
  native <- names(coding)[vapply(coding, function(code) code$kind == "native", logical(1))]
  if (length(native) == 0L || hcut == 0L || !isTRUE(node.center)) return(invisible())
  stop("talvoro: native factor splits (factors = \"native\") cannot be combined with ",
       "node.center; use factors = \"rank\" or node.center = FALSE", call. = FALSE)
}

# Names for a message: the first five, and how many more there are.
.tv_shown_names <- function(names) {
  shown <- paste(utils::head(names, 5L), collapse = ", ")
  if (length(names) > 5L) shown <- paste0(shown, " and ", length(names) - 5L, " more")
  shown
}

# A node splits only on covariates whose variance over its cases is above
# 1e-9, an absolute tolerance: a covariate on a very small scale is never
# split on.  That is said, rather than left to show as trees that ignore it.
.tv_warn_tiny_covariates <- function(x) {
  spread <- vapply(seq_len(ncol(x)), function(j) {
    v <- x[, j]
    v <- v[!is.na(v)]
    # An infinite value makes the variance undefined, which never excludes.
    if (length(v) < 2L || any(is.infinite(v))) 0 else stats::var(v)
  }, numeric(1))
  tiny <- which(spread > 0 & spread <= 1e-9)
  if (length(tiny) == 0L) return(invisible())
  names <- colnames(x)
  names <- if (is.null(names)) paste0("column ", tiny) else paste0("'", names[tiny], "'")
  shown <- .tv_shown_names(names)
  several <- length(tiny) > 1L
  warning("talvoro: covariate", if (several) "s", " ", shown, " var", if (several) "y" else "ies",
          " by less than the library's tolerance (a variance of at most 1e-9) and ",
          if (several) "are" else "is", " never split on; rescale ", if (several) "them" else "it",
          call. = FALSE)
  invisible()
}

# A response so large that the split statistics overflow: a node's sum of
# its centred responses, squared, and the squared errors summed into the
# prediction error.  Such trees would split on infinite statistics and
# report an infinite error, so the response is refused.
.tv_check_large_response <- function(y) {
  n <- length(y)
  limit <- sqrt(.Machine$double.xmax) / (2 * n)
  largest <- .tv_largest_magnitude(y)
  # An infinite response is refused by its own check.
  if (is.finite(largest) && largest > limit) {
    stop("talvoro: the response holds values too large to fit (largest |y| ",
         format(largest, digits = 3), ", at most ", format(limit, digits = 3), " for ", n,
         " cases): the split statistics overflow; rescale it", call. = FALSE)
  }
  invisible()
}

# The largest absolute value of x, missing values left out: one native pass
# over a double vector or matrix, without the copies abs() and range() make
# (they cost a fifth of a 20000 x 100 lasso path).
.tv_largest_magnitude <- function(x) {
  # Integer and logical values are far below any limit checked.
  if (!is.double(x)) return(0)
  .Call("tvLargestMagnitude", x, PACKAGE = "talvoro")
}

# A node is split only when its response variance is above 1e-9, an
# absolute tolerance too: a response on a small scale grows small trees
# (y * 1e-5 of a response of variance 1 gives single leaves), which is
# said rather than left to show as a poor fit.  Below a variance of 1e-6
# a node whose spread is 1/30 of the whole is left unsplit.
.tv_warn_small_response <- function(y) {
  spread <- if (length(y) < 2L) 0 else stats::var(y)
  if (spread == 0) {
    warning("talvoro: the response is constant; every tree is a single leaf predicting it",
            call. = FALSE)
    return(invisible())
  }
  if (!(spread > 0 && spread < 1e-6)) return(invisible())
  warning(sprintf(paste("talvoro: the response varies little (variance %.3g), and nodes whose",
                        "response variance is at most 1e-9 are not split; rescale it (say by",
                        "1000) to let the trees grow"), spread), call. = FALSE)
  invisible()
}

# The number of features of the design the native library builds: the
# covariates, then the custom columns or the squares and products of order
# hcut.
.tv_design_width <- function(p, hcut, augment = NULL) {
  if (!is.null(augment)) return(p + ncol(augment))
  extra <- if (hcut >= 2L) p else 0
  for (order in seq_len(max(0L, min(hcut, 5L) - 2L)) + 1L) extra <- extra + choose(p, order)
  p + extra
}

# A saved forest keeps a native level set in its split record: betaZ and the
# betaP row, one 32-bit word per slot, so a forest of `width` design
# features holds sets of at most 32 * (width + 1) levels.  The native library
# would refuse the grow with its own message; the count of levels is that of
# the factor's levels, whether or not every one has a training case.
.tv_check_level_sets <- function(coding, width) {
  most <- 32 * (width + 1)
  for (name in names(coding)) {
    code <- coding[[name]]
    if (code$kind != "native" || length(code$levels) <= most) next
    stop("talvoro: factor covariate '", name, "' has ", length(code$levels), " levels, but a ",
         "forest of ", width, " design feature", if (width == 1) "" else "s", " holds level ",
         "sets of at most ", most, " levels; use factors = \"rank\", or drop unused levels ",
         "or merge rare ones", call. = FALSE)
  }
  invisible()
}

.tv_covariates <- function(x) {
  if (is.data.frame(x)) {
    bad <- names(x)[!vapply(x, function(v) is.numeric(v) || is.logical(v), logical(1))]
    if (length(bad) > 0L) {
      stop("talvoro: covariates must be numeric, logical, factors or character: ",
           paste(bad, collapse = ", "), call. = FALSE)
    }
    names <- names(x)
    x <- as.matrix(as.data.frame(lapply(x, as.numeric)))
    colnames(x) <- names
  } else {
    if (!is.matrix(x)) x <- as.matrix(x)
    if (!(is.numeric(x) || is.logical(x))) {
      stop("talvoro: a matrix 'x' must be numeric; give factor covariates in a data frame",
           call. = FALSE)
    }
  }
  storage.mode(x) <- "double"
  if (ncol(x) == 0L) stop("talvoro: there are no covariates", call. = FALSE)
  if (nrow(x) < 2L) stop("talvoro: at least two cases are needed", call. = FALSE)
  if (is.null(colnames(x))) colnames(x) <- paste0("x", seq_len(ncol(x)))
  # New data is matched to the covariates by name.
  names <- colnames(x)
  .tv_check_named(names)
  twice <- unique(names[duplicated(names)])
  if (length(twice) > 0L) {
    stop("talvoro: covariate names must be unique; 'x' repeats ", paste(twice, collapse = ", "),
         call. = FALSE)
  }
  x
}

.tv_check_named <- function(names) {
  empty <- which(is.na(names) | !nzchar(names))
  if (length(empty) > 0L) {
    stop("talvoro: every covariate needs a name; ",
         if (length(empty) == 1L) "column " else "columns ", paste(empty, collapse = ", "),
         " of 'x' ", if (length(empty) == 1L) "has" else "have", " none", call. = FALSE)
  }
  invisible()
}

.tv_response <- function(y, n) {
  # A data frame of one column (y = d["y"], or a tibble's d[, "y"]) holds the
  # response as its column.
  if (is.data.frame(y)) {
    if (length(y) != 1L) stop("talvoro: the response must be a single column", call. = FALSE)
    y <- y[[1L]]
  }
  if (is.factor(y) || !(is.numeric(y) || is.logical(y))) {
    stop("talvoro: the response must be numeric (regression forests only)", call. = FALSE)
  }
  if (inherits(y, "integer64")) {
    stop("talvoro: the response holds 64-bit integers (integer64); convert it with ",
         "as.numeric() first", call. = FALSE)
  }
  if (NCOL(y) != 1L) stop("talvoro: the response must be a single column", call. = FALSE)
  y <- as.numeric(y)
  if (length(y) != n) stop("talvoro: 'y' must have one value per row of 'x'", call. = FALSE)
  if (anyNA(y)) {
    stop("talvoro: missing values in the response; use na.action = na.omit to drop those rows",
         call. = FALSE)
  }
  if (any(!is.finite(y))) stop("talvoro: the response must be finite", call. = FALSE)
  y
}

# --- arguments -------------------------------------------------------------

.tv_count <- function(value, name, zero = FALSE) {
  ok <- is.numeric(value) && length(value) == 1L && !is.na(value) && value == round(value) &&
    value >= (if (zero) 0 else 1) && value < .Machine$integer.max
  if (!ok) {
    stop(sprintf("talvoro: '%s' must be a whole number from %d to %d", name, if (zero) 0L else 1L,
                 .Machine$integer.max - 1L), call. = FALSE)
  }
  as.integer(value)
}

.tv_threads <- function(nthreads) {
  # Any negative number asks for all threads; a positive one must be an
  # integer of the native call.
  if (is.numeric(nthreads) && length(nthreads) == 1L && !is.na(nthreads) && nthreads < 0) {
    return(-1L)
  }
  ok <- is.numeric(nthreads) && length(nthreads) == 1L && !is.na(nthreads) &&
    nthreads == round(nthreads) && nthreads != 0
  if (!ok) stop("talvoro: 'nthreads' must be a nonzero whole number (-1 for all)", call. = FALSE)
  if (nthreads > .Machine$integer.max) {
    stop("talvoro: 'nthreads' must be at most ", .Machine$integer.max, " (-1 for all)",
         call. = FALSE)
  }
  as.integer(nthreads)
}

# Long grows and predictions report their progress unless told not to.
.tv_progress_bit <- function(verbose) {
  if (.tv_flag(verbose, "verbose")) .tv_opt_local[["progress"]] else 0
}

# The native seed is negative; NULL draws one from R's generator.
.tv_seed <- function(seed) {
  if (is.null(seed)) return(-sample.int(.Machine$integer.max - 1L, 1L))
  ok <- is.numeric(seed) && length(seed) == 1L && !is.na(seed) && seed == round(seed) &&
    seed != 0 && abs(seed) < .Machine$integer.max
  if (!ok) {
    stop("talvoro: 'seed' must be a nonzero whole number between -2147483646 and 2147483646",
         call. = FALSE)
  }
  -abs(as.integer(seed))
}

.tv_case_weights <- function(case.wt, n) {
  if (is.null(case.wt)) return(rep(1, n))
  ok <- is.numeric(case.wt) && length(case.wt) == n && !anyNA(case.wt) &&
    all(is.finite(case.wt)) && all(case.wt >= 0) && any(case.wt > 0)
  if (!ok) {
    stop("talvoro: 'case.wt' must hold one finite non-negative weight per case, not all zero",
         call. = FALSE)
  }
  # Only the weights' proportions count; weights whose sum overflows (every
  # case drew the same one) are scaled down by a power of two of at least
  # n, exactly, and so that no positive weight becomes 0.
  case.wt <- as.numeric(case.wt)
  if (!is.finite(sum(case.wt))) case.wt <- case.wt * 2^-ceiling(log2(n))
  case.wt
}

# Whether every tree's sample holds every case of positive weight.
.tv_no_out_of_bag <- function(boot, weights, n) {
  switch(boot$kind,
         none = TRUE,
         swor = boot$size >= sum(weights > 0),
         given = all(boot$matrix[weights > 0, , drop = FALSE] > 0),
         FALSE)
}

.tv_bootstrap <- function(bootstrap, replace, sampsize, n, ntree, dropped = 0L) {
  if (is.matrix(bootstrap)) {
    counts <- bootstrap
    ok <- is.numeric(counts) && nrow(counts) == n && ncol(counts) == ntree && !anyNA(counts) &&
      all(counts >= 0) && all(counts == round(counts))
    if (!ok) {
      stop("talvoro: a bootstrap matrix must hold non-negative whole counts, one row per case ",
           "and one column per tree", call. = FALSE)
    }
    sizes <- colSums(counts)
    if (any(sizes != sizes[1L]) || sizes[1L] < 1) {
      stop("talvoro: every column of the bootstrap matrix must draw the same positive number of cases",
           if (dropped > 0L) paste0(" over the rows kept after na.action dropped ", dropped,
                                    " with missing values"), call. = FALSE)
    }
    if (sizes[1L] >= .Machine$integer.max) {
      stop("talvoro: the bootstrap matrix draws ", format(sizes[1L], scientific = FALSE),
           " cases a tree, more than the ", .Machine$integer.max - 1L, " a tree can hold",
           call. = FALSE)
    }
    storage.mode(counts) <- "integer"
    return(list(opt = .tv_opt[["boot.given"]], opt_high = 0, size = as.integer(sizes[1L]),
                matrix = counts, kind = "given"))
  }
  if (!is.character(bootstrap) || length(bootstrap) != 1L ||
      !(bootstrap %in% c("by.root", "none"))) {
    stop("talvoro: 'bootstrap' must be \"by.root\", \"none\" or a count matrix", call. = FALSE)
  }
  if (bootstrap == "none") {
    return(list(opt = 0, opt_high = 0, size = n, matrix = NULL, kind = "none"))
  }
  if (!is.logical(replace) || length(replace) != 1L || is.na(replace)) {
    stop("talvoro: 'replace' must be TRUE or FALSE", call. = FALSE)
  }
  size <- if (is.null(sampsize)) {
    if (replace) n else max(1L, floor(0.632 * n))
  } else {
    .tv_count(sampsize, "sampsize")
  }
  if (!replace && size > n) {
    stop("talvoro: without replacement 'sampsize' cannot exceed the number of cases", call. = FALSE)
  }
  list(opt = .tv_opt[["boot.random"]], opt_high = if (replace) 0 else .tv_opt_high[["swor"]],
       size = as.integer(size), matrix = NULL, kind = if (replace) "swr" else "swor")
}

# --- result ----------------------------------------------------------------

# A native [tree][k] element as a trees x k matrix.
.tv_by_tree <- function(v, ntree) {
  if (is.null(v)) return(NULL)
  matrix(v, nrow = ntree, byrow = TRUE)
}

# A native [tree][case] element as a cases x trees matrix.
.tv_by_case <- function(v, ntree) {
  if (is.null(v)) return(NULL)
  matrix(v, ncol = ntree)
}

.tv_forest_object <- function(out, call, x, y, ntree, mtry, nodesize, leaves, seed, boot) {
  oob <- out[["oobEnsbRGR"]]
  perf <- out[["perfRegr"]]
  # Trees that draw every case leave no case out of bag, and the library
  # then returns no out-of-bag elements: every case's out-of-bag prediction
  # is missing, as predict() of the forest reports it.
  if (is.null(oob)) oob <- rep(NA_real_, nrow(x))
  if (is.null(perf)) perf <- rep(NA_real_, ntree)
  error <- if (any(!is.na(oob))) mean((y - oob)^2, na.rm = TRUE) else NA_real_
  ok <- !is.na(oob)
  # Undefined, not NaN, when the out-of-bag cases share one response value.
  spread <- if (sum(ok) > 1L) stats::var(y[ok]) else 0
  r2 <- if (spread > 0) 1 - error / spread else NA_real_
  forest <- out[intersect(.tv_forest_elements, names(out))]
  forest$xvar.names <- colnames(x)
  forest$xvar <- x
  forest$yvar <- y
  forest$hcut <- 0L
  structure(list(
    call = call,
    ntree = ntree,
    mtry = mtry,
    nodesize = nodesize,
    leaves = leaves,
    bootstrap = boot$kind,
    seed = seed,
    n = nrow(x),
    predictions = oob,
    predicted.all = out[["allEnsbRGR"]],
    prediction.error = error,
    r.squared = r2,
    perfRegr = perf,
    leafCount = out[["leafCount"]],
    emprRisk = .tv_by_tree(out[["emprRisk"]], ntree),
    oobEmprRisk = .tv_by_tree(out[["oobEmprRisk"]], ntree),
    emprRiskCart = .tv_by_tree(out[["emprRiskCart"]], ntree),
    oobEmprRiskCart = .tv_by_tree(out[["oobEmprRiskCart"]], ntree),
    membership = .tv_by_case(out[["nodeMembership"]], ntree),
    inbag = .tv_by_case(out[["bootstrapCount"]], ntree),
    forest = forest,
    ctime = out[["cTimeInternal"]]
  ), class = "talvoro")
}

print.talvoro <- function(x, ...) {
  cat("\nCall:\n", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  leaves <- x$leafCount
  .tv_print_kind(x)
  cat(sprintf("  Number of trees:        %d\n", x$ntree))
  cat(sprintf("  Sample size:            %d\n", x$n))
  cat(sprintf("  mtry, node size:        %d, %d\n", x$mtry, x$nodesize))
  cat(sprintf("  Leaves per tree:        mean %.1f (min %d, max %d; budget %d)\n",
              mean(leaves), min(leaves), max(leaves), x$leaves))
  cat(sprintf("  OOB prediction error:   %s (MSE)\n", format(x$prediction.error, digits = 6)))
  cat(sprintf("  R squared (OOB):        %s\n", format(x$r.squared, digits = 4)))
  invisible(x)
}

# The out-of-bag error against the number of trees; with type = "risk", the
# in-bag and out-of-bag risk of one tree against its number of leaves, as
# the tree grew.
plot.talvoro <- function(x, type = c("error", "risk"), tree = 1L, ...) {
  type <- .tv_choice(type, c("error", "risk"), "type")
  if (type == "risk") return(.tv_plot_risk(x, tree, ...))
  perf <- x$perfRegr
  trees <- which(!is.na(perf))
  if (length(trees) == 0L) stop("talvoro: the forest has no out-of-bag error to plot", call. = FALSE)
  args <- .tv_plot_args(list(type = if (length(trees) > 1L) "l" else "p",
                             xlab = "Number of trees", ylab = "OOB error (MSE)"), list(...))
  do.call(graphics::plot, c(list(trees, perf[trees]), args))
  invisible(x)
}

# The method's graphical defaults, less those the caller gives in `...`,
# followed by the caller's arguments.
.tv_plot_args <- function(defaults, dots) {
  given <- names(dots)
  if (is.null(given)) given <- character(0)
  c(defaults[setdiff(names(defaults), given)], dots)
}

.tv_plot_risk <- function(x, tree, main = NULL, ...) {
  if (is.null(x$emprRisk) || is.null(x$oobEmprRisk)) {
    stop("talvoro: the forest has no risk series to plot", call. = FALSE)
  }
  ok <- is.numeric(tree) && length(tree) == 1L && !is.na(tree) && tree == round(tree) &&
    tree >= 1 && tree <= nrow(x$emprRisk)
  if (!ok) stop("talvoro: 'tree' must name one tree between 1 and ", nrow(x$emprRisk), call. = FALSE)
  inbag <- x$emprRisk[tree, ]
  oob <- x$oobEmprRisk[tree, ]
  leaves <- which(!is.na(inbag) | !is.na(oob))
  if (length(leaves) == 0L) stop("talvoro: tree ", tree, " has no risk series", call. = FALSE)
  series <- cbind(inbag[leaves], oob[leaves])
  if (is.null(main)) main <- paste("Tree", tree)
  args <- .tv_plot_args(list(type = if (length(leaves) > 1L) "l" else "p", lty = 1:2,
                             col = c("black", "red"), xlab = "Number of leaves", ylab = "Risk",
                             main = main), list(...))
  do.call(graphics::matplot, c(list(leaves, series), args))
  # The legend shows the two series as they were drawn.
  key <- lapply(args[intersect(c("lty", "col", "lwd"), names(args))], rep_len, 2L)
  do.call(graphics::legend, c(list("topright", legend = c("in-bag", "out-of-bag"), bty = "n"),
                              key))
  invisible(x)
}
