# Times talvoro_lasso against glmnet on the same data in one run and prints
# the ratios (glmnet time / talvoro time; above 1 means talvoro is faster).
#   Rscript bench/lasso.R            (with talvoro and glmnet installed)
#   BENCH_REPS=7 Rscript bench/lasso.R   (more runs per timing; default 5)
# Two designs: n = 20000, p = 100 in covariance mode and n = 2000, p = 500
# in naive mode; 100 lambdas, lambda.min.ratio 1e-4, 10 folds; the path
# alone on one thread, the cross-validated fit on one and on all threads.
# glmnet stops its path early once the explained deviance stops changing;
# it is timed both as users run it and with that stop disabled
# (glmnet.control(fdev = 0)), so that it too fits all 100 lambdas, and
# talvoro is also timed on glmnet's stopped grid, so that both fit the
# same lambdas.
suppressPackageStartupMessages({
  library(talvoro)
  library(glmnet)
})

reps <- as.integer(Sys.getenv("BENCH_REPS", "5"))
options(width = 120)
all_threads <- parallel::detectCores()

# Median and best of each task's runs.  The tasks take turns, round after
# round, so that a spell of load from elsewhere on a shared machine falls on
# talvoro and glmnet alike instead of on one side's runs.
time_tasks <- function(tasks) {
  times <- matrix(NA_real_, reps, length(tasks), dimnames = list(NULL, names(tasks)))
  for (r in seq_len(reps)) {
    for (k in seq_along(tasks)) {
      gc(FALSE)
      times[r, k] <- system.time(tasks[[k]]())[["elapsed"]]
    }
  }
  stats::setNames(lapply(seq_along(tasks), function(k) {
    c(median = median(times[, k]), best = min(times[, k]))
  }), names(tasks))
}

# glmnet with its early stop of the path disabled, so that it fits every lambda.
without_early_stop <- function(f) function() {
  glmnet.control(fdev = 0)
  on.exit(glmnet.control(factory = TRUE))
  f()
}

make_data <- function(n, p, seed) {
  set.seed(seed)
  common <- rnorm(n)
  x <- matrix(rnorm(n * p), n, p) + 0.5 * common
  x <- sweep(x, 2, runif(p, 0.5, 3), "*")
  beta <- c(rnorm(20, sd = 2), rep(0, p - 20))
  y <- drop(x %*% beta) + rnorm(n, sd = 5)
  list(x = x, y = y)
}

run_design <- function(label, n, p, type) {
  d <- make_data(n, p, 1)
  x <- d$x
  y <- d$y
  gtype <- type
  cat(sprintf("\n== %s: n = %d, p = %d, %s mode\n", label, n, p, type))

  glmnet.control(factory = TRUE)
  g_fit <- glmnet(x, y, nlambda = 100, lambda.min.ratio = 1e-4, type.gaussian = gtype)
  t_fit <- talvoro_lasso(x, y, nfolds = 0, nlambda = 100, lambda.eps = 1e-4, type = type,
                         nthreads = 1)
  # The two grids are the same values (lambda max on the response's scale,
  # spaced evenly in the log): given glmnet's stopped grid, talvoro fits
  # the lambdas glmnet fitted and no others.
  stopped <- g_fit$lambda
  g_path_f <- function() {
    glmnet(x, y, nlambda = 100, lambda.min.ratio = 1e-4, type.gaussian = gtype)
  }
  g_cv_f <- function() cv.glmnet(x, y, nfolds = 10, nlambda = 100, lambda.min.ratio = 1e-4,
                                 type.gaussian = gtype)
  timed <- time_tasks(list(
    t_path = function() talvoro_lasso(x, y, nfolds = 0, nlambda = 100, lambda.eps = 1e-4,
                                      type = type, nthreads = 1),
    g_path = g_path_f,
    t_path_same = function() talvoro_lasso(x, y, nfolds = 0, lambda = stopped, type = type,
                                           nthreads = 1),
    g_path_full = without_early_stop(g_path_f),
    t_cv1 = function() talvoro_lasso(x, y, nfolds = 10, nlambda = 100, lambda.eps = 1e-4,
                                     type = type, nthreads = 1),
    t_cvn = function() talvoro_lasso(x, y, nfolds = 10, nlambda = 100, lambda.eps = 1e-4,
                                     type = type, nthreads = -1),
    g_cv = g_cv_f,
    g_cv_full = without_early_stop(g_cv_f)))
  list2env(timed, environment())

  rows <- data.frame(
    task = c("path, 1 thread", "path, 1 thread (glmnet all 100 lambdas)",
             "path, 1 thread (both on glmnet's stopped grid)",
             "10-fold CV, 1 thread", sprintf("10-fold CV, %d threads", all_threads),
             "10-fold CV, 1 thread (glmnet all 100 lambdas)",
             sprintf("10-fold CV, %d threads (glmnet all 100 lambdas)", all_threads)),
    talvoro_s = c(t_path[1], t_path[1], t_path_same[1], t_cv1[1], t_cvn[1], t_cv1[1], t_cvn[1]),
    glmnet_s = c(g_path[1], g_path_full[1], g_path[1], g_cv[1], g_cv[1], g_cv_full[1],
                 g_cv_full[1]))
  rows$ratio <- rows$glmnet_s / rows$talvoro_s
  best_t <- c(t_path[2], t_path[2], t_path_same[2], t_cv1[2], t_cvn[2], t_cv1[2], t_cvn[2])
  best_g <- c(g_path[2], g_path_full[2], g_path[2], g_cv[2], g_cv[2], g_cv_full[2],
              g_cv_full[2])
  rows$ratio_best <- best_g / best_t
  shared <- seq_along(g_fit$lambda)
  cat(sprintf(paste("glmnet (as run by users) fitted %d lambdas, talvoro %d;",
                    "the grids differ by %.1e at most\n"),
              length(g_fit$lambda), length(t_fit$lambda),
              max(abs(t_fit$lambda[shared] / g_fit$lambda - 1))))
  print(rows, digits = 3, row.names = FALSE)
  goal <- function(what, row, target) {
    verdict <- function(r) if (r >= target) "met" else "not met"
    cat(sprintf("  %-56s median %5.2f (%s), best %5.2f (%s); goal >= %g\n", what,
                rows$ratio[row], verdict(rows$ratio[row]), rows$ratio_best[row],
                verdict(rows$ratio_best[row]), target))
  }
  cat("seconds are medians; ratio = glmnet_s / talvoro_s and ratio_best the same for the\n",
      "best runs; above 1 means talvoro is faster\n", sep = "")
  goal("path, 1 thread, vs glmnet as run by users", 1, 1)
  goal("path, 1 thread, vs glmnet fitting all 100 lambdas", 2, 1)
  goal("path, 1 thread, both on glmnet's stopped grid", 3, 1)
  goal(sprintf("10-fold CV, %d threads, vs cv.glmnet as run by users", all_threads), 5, 3)
  invisible(rows)
}

cat(sprintf("talvoro %s, glmnet %s, %d cores, median of %d runs\n",
            as.character(packageVersion("talvoro")), as.character(packageVersion("glmnet")),
            all_threads, reps))
run_design("covariance", 20000, 100, "covariance")
run_design("naive", 2000, 500, "naive")
