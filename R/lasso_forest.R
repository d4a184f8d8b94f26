# Lasso forests: the tuning of the node lassos, the option bits that say
# how lasso and CART splits and leaves compete, custom augmentation columns
# and the node basis dictionary.  talvoro() hands its lasso arguments to
# .tv_lasso_setup(), which checks them and returns what the native grow
# call needs.

# Bits of the local option word read by lasso forests.
.tv_lasso_bits <- c(daughters.together = 0x4, daughters.each = 0x8, split.choice = 0x10,
                    root.cart = 0x20, leaf.mean = 0x40, lambda.1se.fallback = 0x80,
                    oob.gain = 0x100, node.center = 0x200, node.restrict = 0x400)

talvoro_lasso_control <- function(nfolds = 3, nlambda = 30, lambda.eps = 1e-3,
                                  lambda.min.ratio = 1e-3, thresh = 1e-4, maxit = 1e5,
                                  type = c("covariance", "naive"), weights = NULL) {
  nfolds <- .tv_count(nfolds, "nfolds", zero = TRUE)
  nlambda <- .tv_count(nlambda, "nlambda")
  lambda.eps <- .tv_fraction(lambda.eps, "lambda.eps")
  lambda.min.ratio <- .tv_fraction(lambda.min.ratio, "lambda.min.ratio")
  if (!(is.numeric(thresh) && length(thresh) == 1L && is.finite(thresh) && thresh > 0)) {
    stop("talvoro: 'thresh' must be a positive number", call. = FALSE)
  }
  maxit <- .tv_count(maxit, "maxit")
  type <- .tv_choice(type, c("covariance", "naive"), "type")
  if (!is.null(weights)) {
    ok <- is.numeric(weights) && !anyNA(weights) && all(is.finite(weights)) &&
      all(weights >= 0) && any(weights > 0)
    if (!ok) {
      stop("talvoro: lasso 'weights' must be finite, non-negative and not all zero",
           call. = FALSE)
    }
    weights <- as.numeric(weights)
  }
  structure(list(nfolds = nfolds, nlambda = nlambda, lambda.eps = lambda.eps,
                 lambda.min.ratio = lambda.min.ratio, thresh = as.numeric(thresh),
                 maxit = maxit, type = type, weights = weights),
            class = "talvoro_lasso_control")
}

.tv_fraction <- function(value, name) {
  if (!(is.numeric(value) && length(value) == 1L && is.finite(value) && value > 0 && value < 1)) {
    stop(sprintf("talvoro: '%s' must lie strictly between 0 and 1", name), call. = FALSE)
  }
  as.numeric(value)
}

# The nine-element tuning list of the native call.
.tv_lasso_tuning <- function(control, n) {
  if (!inherits(control, "talvoro_lasso_control")) {
    stop("talvoro: 'lasso' must come from talvoro_lasso_control()", call. = FALSE)
  }
  if (!is.null(control$weights) && length(control$weights) != n) {
    stop("talvoro: lasso 'weights' must hold one value per case (", n, ")", call. = FALSE)
  }
  list(as.integer(control$nlambda), NULL, control$lambda.min.ratio, control$thresh,
       control$lambda.eps, as.integer(control$maxit),
       if (control$type == "covariance") 1L else 0L, control$weights,
       as.integer(control$nfolds))
}

# A node basis dictionary from a one-sided formula of terms.  Every term is
# a product (":") of factors, each a variable or I(variable^k) with k a
# whole number of at least 1; the variables are the sources.  Sources named
# in `center` (all by default) are taken relative to each node's center
# when the forest is grown with node.center = TRUE.
# Factor covariates are coded, so only numeric ones can be compared.
.tv_check_basis_rows <- function(basis, x, coded) {
  sources <- attr(basis, "sources")
  shared <- setdiff(intersect(sources, colnames(x)), coded)
  values <- basis[[3L]]
  differ <- shared[vapply(shared, function(s) {
    !isTRUE(all(values[, match(s, sources)] == x[, s]))
  }, logical(1))]
  if (length(differ) == 0L) return(invisible())
  many <- length(differ) > 1L
  stop("talvoro: basis variable", if (many) "s", " ", .tv_shown_names(paste0("'", differ, "'")),
       if (many) " differ" else " differs", " from the covariate", if (many) "s",
       " of that name: build the basis on the same rows, in the same order, as the data",
       call. = FALSE)
}

# Term j stands for design column j, so the first terms must be the
# covariates in the forest's order: a basis naming them in another order
# would clamp and centre each covariate by another one's values.  A term
# may be a variable of another name (a covariate computed by the formula,
# log(x1), held in the data as lx1), but not another covariate, and a
# covariate that the basis holds must be its own term.
.tv_check_basis_order <- function(basis, covariates) {
  sources <- attr(basis, "sources")
  labels <- attr(basis, "terms")
  offsets <- basis[[5L]]
  for (j in seq_len(min(length(covariates), basis[[4L]]))) {
    first <- offsets[j]
    plain <- offsets[j + 1L] - first == 1L && basis[[7L]][first] == 1L
    source <- sources[basis[[6L]][first]]
    wrong <- if (plain) source != covariates[j] && source %in% covariates else
      covariates[j] %in% sources
    if (!wrong) next
    stop("talvoro: the basis's first terms must be the covariates in the forest's order (",
         .tv_shown_names(covariates), "): term ", j, " is '", labels[j], "', where '",
         covariates[j], "' belongs", call. = FALSE)
  }
  invisible()
}

talvoro_basis <- function(formula, data, center = TRUE) {
  if (!inherits(formula, "formula")) stop("talvoro_basis: 'formula' must be a formula", call. = FALSE)
  if (length(formula) != 2L) {
    stop("talvoro_basis: the formula must be one-sided, as in ~ x1 + x2 + x1:x2", call. = FALSE)
  }
  data <- as.data.frame(data)
  # '.' stands for every variable of the data.
  labels <- attr(stats::terms(formula, keep.order = TRUE, data = data), "term.labels")
  if (length(labels) == 0L) stop("talvoro_basis: the formula has no terms", call. = FALSE)
  factors <- lapply(labels, .tv_basis_term)
  sources <- unique(unlist(lapply(factors, function(f) f$source)))
  missing <- setdiff(sources, names(data))
  if (length(missing) > 0L) {
    stop("talvoro_basis: variables not found in 'data': ", paste(missing, collapse = ", "),
         call. = FALSE)
  }
  values <- as.matrix(data[, sources, drop = FALSE])
  if (!is.numeric(values)) stop("talvoro_basis: basis variables must be numeric", call. = FALSE)
  storage.mode(values) <- "double"
  mask <- if (isTRUE(center)) {
    rep(1L, length(sources))
  } else if (isFALSE(center)) {
    rep(0L, length(sources))
  } else if (is.character(center) && all(center %in% sources)) {
    as.integer(sources %in% center)
  } else {
    stop("talvoro_basis: 'center' must be TRUE, FALSE or names of basis variables", call. = FALSE)
  }
  parent <- unlist(lapply(factors, function(f) match(f$source, sources)))
  power <- unlist(lapply(factors, function(f) f$power))
  offsets <- cumsum(c(1L, vapply(factors, function(f) length(f$source), integer(1))))
  structure(list(1L, length(sources), values, length(labels), as.integer(offsets),
                 as.integer(parent), as.integer(power), mask),
            class = "talvoro_basis", sources = sources, terms = labels)
}

# The dictionary's terms and variables, not its matrix of values.
print.talvoro_basis <- function(x, ...) {
  sources <- attr(x, "sources")
  centred <- sources[x[[8L]] == 1L]
  cat("talvoro basis dictionary of ", x[[4L]], " term", if (x[[4L]] != 1L) "s", " over ",
      length(sources), " variable", if (length(sources) != 1L) "s", " (", nrow(x[[3L]]),
      " cases)\n", sep = "")
  cat("  Terms:    ", paste(attr(x, "terms"), collapse = ", "), "\n", sep = "")
  cat("  Centered: ", if (length(centred)) paste(centred, collapse = ", ") else "none", "\n",
      sep = "")
  invisible(x)
}

# The dictionary of the augmented design of order hcut, term by term in
# the design's order: the covariates, their squares, then the products of
# two, three and four of them.  Its terms beyond the covariates become the
# custom columns of the design.  A native factor's value is a level code,
# no number: the node lassos leave its own column out, and no square or
# product of it is formed.
.tv_default_basis <- function(x, hcut, native = rep(FALSE, ncol(x))) {
  p <- ncol(x)
  values <- x
  colnames(values) <- paste0("v", seq_len(p))
  factors <- as.list(seq_len(p))
  powers <- as.list(rep(1L, p))
  numbers <- which(!native)
  if (hcut >= 2L) {
    factors <- c(factors, as.list(numbers))
    powers <- c(powers, as.list(rep(2L, length(numbers))))
  }
  for (order in seq_len(max(0L, min(hcut, 5L) - 2L)) + 1L) {
    if (order > length(numbers)) break
    sets <- utils::combn(length(numbers), order, FUN = function(k) numbers[k],
                         simplify = FALSE)
    factors <- c(factors, sets)
    powers <- c(powers, lapply(sets, function(s) rep(1L, length(s))))
  }
  sizes <- vapply(factors, length, integer(1))
  structure(list(1L, p, values, length(factors), as.integer(cumsum(c(1L, sizes))),
                 as.integer(unlist(factors)), as.integer(unlist(powers)), rep(1L, p)),
            class = "talvoro_basis", sources = colnames(x), terms = NULL)
}

.tv_basis_term <- function(label) {
  parts <- strsplit(label, ":", fixed = TRUE)[[1L]]
  source <- character(0)
  power <- integer(0)
  for (part in trimws(parts)) {
    m <- regmatches(part, regexec("^I\\(\\s*([A-Za-z.][A-Za-z0-9._]*)\\s*\\^\\s*([0-9]+)\\s*\\)$", part))[[1L]]
    if (length(m) == 3L) {
      k <- as.integer(m[3L])
      if (k < 1L) stop("talvoro_basis: powers must be at least 1 in '", label, "'", call. = FALSE)
      source <- c(source, m[2L])
      power <- c(power, k)
    } else if (grepl("^[A-Za-z.][A-Za-z0-9._]*$", part)) {
      source <- c(source, part)
      power <- c(power, 1L)
    } else {
      stop("talvoro_basis: cannot read the term '", label,
           "'; use variables, I(variable^k) and ':' products", call. = FALSE)
    }
  }
  list(source = source, power = power)
}

# Term values of a dictionary at every case, uncentered (n x T).
.tv_basis_values <- function(basis) {
  values <- basis[[3L]]
  offsets <- basis[[5L]]
  out <- matrix(1, nrow(values), basis[[4L]])
  for (t in seq_len(basis[[4L]])) {
    for (e in seq.int(offsets[t], length.out = offsets[t + 1L] - offsets[t])) {
      out[, t] <- out[, t] * values[, basis[[6L]][e]]^basis[[7L]][e]
    }
  }
  out
}

# One of `choices`, matched as match.arg() matches it (the whole default
# vector gives the first choice, a unique abbreviation its own); the error
# names the argument.
.tv_choice <- function(value, choices, name, who = "talvoro") {
  if (identical(value, choices)) return(choices[1L])
  chosen <- NA_character_
  if (is.character(value) && length(value) == 1L && !is.na(value)) {
    chosen <- choices[pmatch(value, choices)]
  }
  if (is.na(chosen)) {
    quoted <- paste0("\"", choices, "\"")
    listed <- paste(paste(quoted[-length(quoted)], collapse = ", "), "or", quoted[length(quoted)])
    stop(who, ": '", name, "' must be ", listed, call. = FALSE)
  }
  chosen
}

.tv_flag <- function(value, name) {
  if (!is.logical(value) || length(value) != 1L || is.na(value)) {
    stop(sprintf("talvoro: '%s' must be TRUE or FALSE", name), call. = FALSE)
  }
  value
}

# The columns of x holding an infinite value, and those holding a value
# beyond `limit` in absolute value (missing values left out): what a lasso
# forest refuses, at growth and at prediction alike.
.tv_infinite_columns <- function(x) {
  if (is.finite(sum(x, na.rm = TRUE))) return(integer(0))
  which(apply(x, 2L, function(v) any(is.infinite(v))))
}

.tv_columns_beyond <- function(x, limit) {
  which(apply(x, 2L, function(v) any(abs(v) > limit, na.rm = TRUE)))
}

# Checks the lasso arguments of talvoro() and returns the hcut, the local
# option bits, the tuning, augmentation and basis lists of the native call.
.tv_lasso_setup <- function(x, hcut, lasso, augment, split.choice, root.cart, leaf.mean,
                            daughters, oob.gain, lambda.1se.fallback, node.center,
                            node.restrict, basis, native = rep(FALSE, ncol(x)),
                            coded = character(0)) {
  n <- nrow(x)
  p <- ncol(x)
  ok <- is.numeric(hcut) && length(hcut) == 1L && !is.na(hcut) && hcut == round(hcut) &&
    hcut >= 0 && hcut <= 5
  if (!ok) stop("talvoro: 'hcut' must be a whole number from 0 (CART) to 5", call. = FALSE)
  hcut <- as.integer(hcut)
  flags <- c(split.choice = .tv_flag(split.choice, "split.choice"),
             root.cart = .tv_flag(root.cart, "root.cart"),
             leaf.mean = .tv_flag(leaf.mean, "leaf.mean"),
             oob.gain = .tv_flag(oob.gain, "oob.gain"),
             lambda.1se.fallback = .tv_flag(lambda.1se.fallback, "lambda.1se.fallback"),
             node.center = .tv_flag(node.center, "node.center"),
             node.restrict = .tv_flag(node.restrict, "node.restrict"))
  if (!is.character(daughters) || length(daughters) < 1L) {
    stop("talvoro: 'daughters' must be \"lasso\", \"together\" or \"each\"", call. = FALSE)
  }
  daughters <- .tv_choice(daughters[1L], c("lasso", "together", "each"), "daughters")
  tuning <- .tv_lasso_tuning(lasso, n)
  if (hcut == 0L) {
    # A CART forest has no lasso: the lasso options have no effect on it.
    # Columns or a dictionary given for the node lassos are said to be
    # unused, rather than left to look as if they were fitted.
    given_lasso <- !identical(lasso, talvoro_lasso_control())
    unused <- c(if (given_lasso) "'lasso'", if (!is.null(augment)) "'augment'",
                if (!is.null(basis)) "'basis'")
    if (length(unused) > 0L) {
      listed <- if (length(unused) == 1L) unused else {
        paste(paste(unused[-length(unused)], collapse = ", "), "and", unused[length(unused)])
      }
      warning("talvoro: ", listed, " serve", if (length(unused) == 1L) "s",
              " the node lassos, which a CART forest (hcut = 0) has none of; ",
              if (length(unused) == 1L) "it is" else "they are", " not used", call. = FALSE)
    }
    return(list(hcut = 0L, bits = 0, tuning = tuning, augmentation = NULL, basis = NULL,
                basis.object = NULL, augment = NULL, daughters = daughters,
                flags = flags & FALSE))
  }

  # The node lassos regress on the covariates (and node.restrict and
  # node.center read them as basis variables): an infinite value leaves a
  # node's fit, its predictions and the lasso split of its cases undefined.
  # CART forests split on them as on any other value.
  infinite <- colnames(x)[.tv_infinite_columns(x)]
  if (length(infinite) > 0L) {
    stop("talvoro: the covariates must be finite in a lasso forest (hcut > 0), whose node ",
         "lassos regress on them; ", paste0("'", infinite, "'", collapse = ", "),
         if (length(infinite) == 1L) " holds" else " hold", " infinite values; recode them, ",
         "or grow a CART forest with hcut = 0", call. = FALSE)
  }
  # From hcut = 2 the designs hold the squares of the covariates, which
  # overflow beyond sqrt(.Machine$double.xmax): the fits, and every
  # prediction through them, would be NaN.
  limit <- sqrt(.Machine$double.xmax)
  largest <- if (hcut >= 2L) .tv_largest_magnitude(x) else 0
  if (largest > limit) {
    big <- colnames(x)[.tv_columns_beyond(x, limit)]
    stop("talvoro: the squares of ", .tv_shown_names(paste0("'", big, "'")),
         " overflow (largest |value| ", format(largest, digits = 3), ", at most ",
         format(limit, digits = 3), " for a lasso forest with hcut >= 2); rescale ",
         if (length(big) == 1L) "it" else "them", ", or grow with hcut = 1", call. = FALSE)
  }

  # The design's counts are 32-bit: a wider design would wrap to a narrower
  # one without most of its products.
  if (is.null(augment)) {
    width <- .tv_design_width(ncol(x), hcut)
    if (width > .Machine$integer.max) {
      stop(sprintf(paste("talvoro: the design of order hcut = %d over %d covariates has %s",
                         "features, more than the %d a forest can hold; lower hcut or give",
                         "fewer covariates"),
                   hcut, ncol(x), format(width, big.mark = ",", scientific = FALSE),
                   .Machine$integer.max), call. = FALSE)
    }
  }

  augmentation <- NULL
  if (!is.null(augment)) {
    if (is.data.frame(augment)) augment <- as.matrix(augment)
    if (!is.matrix(augment)) augment <- as.matrix(augment)
    ok <- is.numeric(augment) && nrow(augment) == n && ncol(augment) >= 1L &&
      all(is.finite(augment))
    if (!ok) {
      stop("talvoro: 'augment' must be a finite numeric matrix with one row per case",
           call. = FALSE)
    }
  }

  # Restriction clamps the dictionary's sources; custom columns have none
  # unless a basis names them.
  if (!is.null(augment) && is.null(basis)) flags[["node.restrict"]] <- FALSE

  basisList <- NULL
  if (flags[["node.center"]] || flags[["node.restrict"]]) {
    own <- is.null(basis)
    if (own) basis <- .tv_default_basis(x, hcut, native)
    if (!inherits(basis, "talvoro_basis")) {
      stop("talvoro: 'basis' must come from talvoro_basis()", call. = FALSE)
    }
    if (nrow(basis[[3L]]) != n) {
      stop("talvoro: the basis variables must have one row per case (", n, ")", call. = FALSE)
    }
    # The default basis reads the covariates, checked above.
    if (!all(is.finite(basis[[3L]]))) {
      stop("talvoro: the basis variables must be finite", call. = FALSE)
    }
    # A basis variable that is also a covariate must hold the covariate's
    # values: a basis built on other rows, or the same rows in another
    # order, would clamp and centre each case by another case's values.
    if (!own) {
      .tv_check_basis_rows(basis, x, coded)
      .tv_check_basis_order(basis, colnames(x))
    }
    terms <- basis[[4L]]
    # The terms' values, where the further terms become the design's
    # columns or must match the caller's.
    values <- if (!own || (is.null(augment) && terms > p)) .tv_basis_values(basis)
    if (!own && !all(is.finite(values))) {
      stop("talvoro: the basis's terms overflow (a power or product of its variables is ",
           "infinite)", call. = FALSE)
    }
    # Each node's coefficients have one entry per design column, and term j
    # stands in for column j: the design is the covariates and, beyond
    # them, the further terms as custom columns.
    if (is.null(augment)) {
      if (terms < p) {
        stop("talvoro: the basis needs at least as many terms as covariates (", p, ")",
             call. = FALSE)
      }
      if (terms > p) augment <- values[, (p + 1L):terms, drop = FALSE]
      # A basis of the covariates alone makes the design the covariates
      # alone, which is the design of order 1 (a higher order would add its
      # own columns, which the basis has no terms for).
      if (terms == p) hcut <- 1L
    } else if (terms != p + ncol(augment)) {
      if (own) {
        stop("talvoro: node.center and node.restrict with 'augment' columns need a 'basis' ",
             "(talvoro_basis()) with one term per covariate and 'augment' column (",
             p + ncol(augment), ")", call. = FALSE)
      }
      stop("talvoro: the basis must have one term per covariate and 'augment' column (",
           p + ncol(augment), ")", call. = FALSE)
    } else if (!own) {
      # Growth fits the augment columns, prediction evaluates the basis's
      # further terms for new cases: they must be the same values, or the
      # forest predicts new cases from other columns than it was grown on.
      further <- values[, (p + 1L):terms, drop = FALSE]
      differ <- which(vapply(seq_len(ncol(augment)), function(j) {
        !isTRUE(all.equal(as.numeric(further[, j]), as.numeric(augment[, j]), tolerance = 1e-10))
      }, logical(1)))
      if (length(differ) > 0L) {
        labels <- attr(basis, "terms")[p + differ]
        stop("talvoro: the basis's further terms must hold the 'augment' columns' values; term",
             if (length(differ) > 1L) "s " else " ", .tv_shown_names(paste0("'", labels, "'")),
             if (length(differ) > 1L) " differ" else " differs",
             " (leave out 'augment': the basis makes those columns)", call. = FALSE)
      }
    }
    basisList <- unclass(basis)
    attributes(basisList) <- NULL
    # Centering means nothing without node.center.
    if (!flags[["node.center"]]) basisList[[8L]] <- rep(0L, length(basisList[[8L]]))
  } else if (!is.null(basis)) {
    stop("talvoro: 'basis' is used only with node.center or node.restrict", call. = FALSE)
  }
  if (!is.null(augment)) {
    storage.mode(augment) <- "double"
    augmentation <- list(ncol(augment), augment)
  }

  bits <- 0
  for (name in names(flags)) if (flags[[name]]) bits <- bits + .tv_lasso_bits[[name]]
  if (daughters == "together") bits <- bits + .tv_lasso_bits[["daughters.together"]]
  if (daughters == "each") bits <- bits + .tv_lasso_bits[["daughters.each"]]
  list(hcut = hcut, bits = bits, tuning = tuning, augmentation = augmentation,
       basis = basisList, basis.object = if (is.null(basisList)) NULL else basis,
       augment = augment, daughters = daughters, flags = flags)
}

# Lasso leaves per tree from the forest arrays: a leaf (no right daughter)
# saved with a missing yBar predicts through its lasso.
.tv_lasso_leaves <- function(out, ntree) {
  tree <- out[["treeID"]]
  right <- out[["brnodeID"]]
  ybar <- out[["yBar"]]
  if (is.null(tree) || is.null(right) || is.null(ybar)) return(NULL)
  leaf <- right == 0L
  counts <- tabulate(tree[leaf & is.na(ybar)], nbins = ntree)
  as.integer(counts)
}

# Adds what a lasso forest is grown with to the forest object.
.tv_lasso_object <- function(object, out, setup) {
  object$hcut <- setup$hcut
  object$forest$hcut <- setup$hcut
  object$lasso <- list(bits = setup$bits, daughters = setup$daughters, flags = setup$flags,
                       tuning = setup$tuning)
  object$forest$optLocal <- setup$bits
  object$forest$augment <- setup$augment
  object$forest$basis <- setup$basis.object
  object$lassoLeafCount <- if (setup$hcut > 0L) .tv_lasso_leaves(out, object$ntree) else
    integer(object$ntree)
  object
}

# What the node lassos regress on: the design of order hcut, or the
# covariates and the custom columns that replace its squares and products.
.tv_design_label <- function(forest, hcut) {
  extra <- if (is.null(forest$augment)) 0L else NCOL(forest$augment)
  basis <- forest$basis
  # The forest's own dictionary (no term labels) holds the design of order
  # hcut as columns too: that is no custom design.
  own <- !is.null(basis) && is.null(attr(basis, "terms"))
  if (extra == 0L || own) return(sprintf("augmentation order hcut = %d", hcut))
  sprintf("custom design: the covariates and %d %s", extra,
          if (is.null(basis)) {
            if (extra == 1L) "augment column" else "augment columns"
          } else {
            if (extra == 1L) "further basis term" else "further basis terms"
          })
}

.tv_print_kind <- function(x) {
  hcut <- if (is.null(x$hcut)) 0L else x$hcut
  if (hcut == 0L) {
    cat("Forest of CART trees\n")
    return(invisible())
  }
  cat("Forest of lasso trees (", .tv_design_label(x$forest, hcut), ")\n", sep = "")
  lasso <- x$lassoLeafCount
  if (!is.null(lasso)) {
    cat(sprintf("  Lasso leaves:           %d of %d (%.1f%%)\n", sum(lasso), sum(x$leafCount),
                100 * sum(lasso) / max(1, sum(x$leafCount))))
  }
  invisible()
}

# Default leaf budget of a lasso forest's trees: 128 leaves, or one per 20
# drawn cases for larger samples.  Lasso leaves need fewer, larger leaves
# than mean leaves (bench/accuracy.R), but a fixed budget stops the trees
# from growing with the data: with 10000 cases of Friedman #1, 128 leaves
# gave a test error of 2.38 and 512 leaves 2.06, while smooth and linear
# signals lost nothing measurable.
.tv_lasso_leaf_budget <- function(size) max(128L, as.integer(ceiling(size / 20)))
