# summary() of a forest: what its trees are made of, read from the saved
# topology arrays.  A split record with yStar missing is a CART split, whose
# score is 1 at the one feature it cuts; one with yBar missing is a lasso
# split, which cuts a score made of every feature with a nonzero
# coefficient.  A split record holding both is a level-set split of a
# native factor: yStar is the covariate it cuts, and betaZ and betaP hold
# the words of its level set, not a score.  A leaf record with yBar missing
# is a lasso leaf.

summary.talvoro <- function(object, ...) {
  forest <- object$forest
  leaves <- as.integer(object$leafCount)
  lasso.leaves <- object$lassoLeafCount
  if (is.null(lasso.leaves)) lasso.leaves <- integer(length(leaves))
  total.leaves <- sum(leaves)
  per.tree <- c(mean = mean(leaves), min = min(leaves), median = stats::median(leaves),
                max = max(leaves))
  use <- .tv_feature_use(forest)
  structure(list(
    call = object$call,
    hcut = if (is.null(object$hcut)) 0L else as.integer(object$hcut),
    design = .tv_design_label(forest, if (is.null(object$hcut)) 0L else as.integer(object$hcut)),
    ntree = object$ntree,
    n = object$n,
    leaves = c(total = total.leaves, lasso = sum(lasso.leaves),
               mean = total.leaves - sum(lasso.leaves)),
    lasso.share = if (total.leaves > 0) sum(lasso.leaves) / total.leaves else NA_real_,
    leaves.per.tree = per.tree,
    leaf.count = leaves,
    splits = c(cart = sum(use$cart), lasso = attr(use, "lasso.splits")),
    feature.use = use,
    prediction.error = object$prediction.error,
    r.squared = object$r.squared
  ), class = "talvoro_summary")
}

print.talvoro_summary <- function(x, digits = max(3L, getOption("digits") - 3L), top = 15L, ...) {
  if (!is.numeric(top) || length(top) != 1L || is.na(top) || top < 0) {
    stop("talvoro: 'top' must be a number of features, 0 or more", call. = FALSE)
  }
  cat("\nCall:\n", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  if (x$hcut == 0L) {
    cat("Forest of CART trees\n")
  } else {
    cat("Forest of lasso trees (", x$design, ")\n", sep = "")
  }
  cat(sprintf("  Number of trees:        %d\n", x$ntree))
  cat(sprintf("  Sample size:            %d\n", x$n))
  cat(sprintf("  Leaves:                 %d (%d lasso, %d mean; %.1f%% lasso)\n",
              as.integer(x$leaves[["total"]]), as.integer(x$leaves[["lasso"]]),
              as.integer(x$leaves[["mean"]]), 100 * x$lasso.share))
  cat(sprintf("  Leaves per tree:        mean %.1f, median %g (min %d, max %d)\n",
              x$leaves.per.tree[["mean"]], x$leaves.per.tree[["median"]],
              as.integer(x$leaves.per.tree[["min"]]), as.integer(x$leaves.per.tree[["max"]])))
  cat(sprintf("  Splits:                 %d CART, %d lasso\n", as.integer(x$splits[["cart"]]),
              as.integer(x$splits[["lasso"]])))
  cat(sprintf("  OOB prediction error:   %s (MSE)\n", format(x$prediction.error, digits = 6)))
  cat(sprintf("  R squared (OOB):        %s\n", format(x$r.squared, digits = 4)))
  use <- x$feature.use
  if (nrow(use) > 0L) {
    used <- use[use$total > 0, , drop = FALSE]
    cat(sprintf("\nFeatures used in splits (%d of %d):\n", nrow(used), nrow(use)))
    shown <- utils::head(used, top)
    if (nrow(shown) > 0L) print(shown, digits = digits, row.names = FALSE)
    if (nrow(used) > nrow(shown)) {
      cat(sprintf("  ... %d more; see $feature.use\n", nrow(used) - nrow(shown)))
    }
  }
  invisible(x)
}

# How often each feature of the forest's design is used: "cart" counts the
# CART splits on it (level-set splits of native factors among them), "lasso"
# the lasso splits whose score holds it, "total"
# both; ordered by total.  The number of lasso splits rides along as an
# attribute, since a lasso split may hold no feature at all.
.tv_feature_use <- function(forest) {
  right <- forest$brnodeID
  node_count <- length(right)
  empty <- data.frame(feature = character(0), cart = integer(0), lasso = integer(0),
                      total = integer(0), stringsAsFactors = FALSE)
  if (node_count == 0L || is.null(forest$betaP) || length(forest$betaP) == 0L) {
    return(structure(empty, lasso.splits = 0L))
  }
  width <- length(forest$betaP) %/% node_count
  names <- .tv_feature_names(forest, width)
  # The grow call writes betaP coefficient by coefficient.
  beta <- matrix(as.numeric(forest$betaP), nrow = node_count, ncol = width)
  split <- right != 0L
  ybar <- as.numeric(forest$yBar)
  ystar <- as.numeric(forest$yStar)
  cart <- split & is.na(ystar)
  level.set <- split & !is.na(ystar) & !is.na(ybar)
  lasso <- split & !is.na(ystar) & is.na(ybar)
  hit <- beta[cart, , drop = FALSE] == 1
  hit <- hit[rowSums(hit, na.rm = TRUE) > 0, , drop = FALSE]
  cart_feature <- c(max.col(hit, ties.method = "first"), as.integer(ystar[level.set]))
  cart_count <- tabulate(cart_feature, nbins = width)
  lasso_count <- as.integer(colSums(beta[lasso, , drop = FALSE] != 0, na.rm = TRUE))
  use <- data.frame(feature = names, cart = as.integer(cart_count), lasso = lasso_count,
                    total = as.integer(cart_count) + lasso_count, stringsAsFactors = FALSE)
  use <- use[order(-use$total, seq_len(width)), , drop = FALSE]
  rownames(use) <- NULL
  structure(use, lasso.splits = sum(lasso))
}

# Names of the design's features in the library's order: the covariates,
# then the custom columns (named by the basis terms they come from), or the
# products of order hcut.
.tv_feature_names <- function(forest, width) {
  base <- forest$xvar.names
  k <- length(base)
  hcut <- if (is.null(forest$hcut)) 0L else as.integer(forest$hcut)
  extra <- character(0)
  if (!is.null(forest$augment)) {
    extra <- .tv_augment_names(forest)
  } else if (hcut >= 2L) {
    extra <- paste0(base, "^2")
    for (order in seq_len(max(0L, min(hcut, 5L) - 2L)) + 1L) {
      if (order > k) break
      extra <- c(extra, utils::combn(base, order, paste, collapse = ":"))
    }
  }
  names <- c(base, extra)
  if (length(names) != width) names <- paste0("feature", seq_len(width))
  names
}

.tv_augment_names <- function(forest) {
  augment <- forest$augment
  k <- length(forest$xvar.names)
  basis <- forest$basis
  if (!is.null(basis) && basis[[4L]] == k + ncol(augment)) {
    sources <- attr(basis, "sources")
    offsets <- basis[[5L]]
    terms <- vapply(seq_len(basis[[4L]]), function(t) {
      at <- seq.int(offsets[t], length.out = offsets[t + 1L] - offsets[t])
      power <- basis[[7L]][at]
      paste0(sources[basis[[6L]][at]], ifelse(power == 1L, "", paste0("^", power)),
             collapse = ":")
    }, character(1))
    return(terms[-seq_len(k)])
  }
  if (!is.null(colnames(augment))) return(colnames(augment))
  paste0("augment", seq_len(ncol(augment)))
}
