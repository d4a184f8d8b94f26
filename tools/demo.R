# make demo: talvoro on MASS's Boston housing data.
suppressPackageStartupMessages(library(talvoro))
data("Boston", package = "MASS")

cat("talvoro", as.character(utils::packageVersion("talvoro")), "\n")
cat("\nRegistered native routines:\n")
print(getDLLRegisteredRoutines("talvoro")$.Call)

x <- as.matrix(Boston[, setdiff(names(Boston), "medv")])
y <- Boston$medv

if (exists("talvoro_lasso")) {
  cat("\n== Cross-validated lasso (10 folds) of medv on the other 13 columns\n")
  fit <- talvoro_lasso(x, y, nfolds = 10, seed = -17L)
  print(fit)
  cat("\nCoefficients at lambda.min:\n")
  print(round(coef(fit, s = "lambda.min"), 4))
}

if (exists("talvoro")) {
  cat("\n== A forest of lasso trees for medv\n")
  forest <- talvoro(medv ~ ., data = Boston, ntree = 200, seed = -17L)
  print(forest)
  lm_fit <- stats::lm(medv ~ ., data = Boston)
  cv_error <- mean(sapply(split(seq_len(nrow(Boston)), rep_len(1:10, nrow(Boston))), function(test) {
    fit <- stats::lm(medv ~ ., data = Boston[-test, ])
    mean((Boston$medv[test] - predict(fit, Boston[test, ]))^2)
  }))
  cat(sprintf("\nLinear model: in-sample MSE %.2f, 10-fold CV MSE %.2f\n",
              mean(residuals(lm_fit)^2), cv_error))
  cat(sprintf("talvoro forest: out-of-bag MSE %.2f\n", forest$prediction.error))
}

if (!exists("talvoro") && !exists("talvoro_lasso")) {
  cat("\nOne grow call through the native entry point (no lasso tuning list):\n")
  n <- nrow(x)
  res <- .Call("entryGrow", 0L, -1L, 0L, 0L, 0L, 1L, as.integer(n), list(NULL, NULL, NULL, NULL),
               5L, 0L, ncol(x), 5L, list(0L, 8L, 0L, NULL, NULL), list(1L, 1L),
               list(1L, "R", NULL, NULL, NULL, 0L, NULL), NULL, matrix(y, ncol = 1), list(0L, NULL),
               list(ncol(x), rep("R", ncol(x)), NULL, NULL), NULL, x, NULL, NULL, NULL, 0L, 1L,
               PACKAGE = "talvoro")
  cat("\nResult:", if (is.null(res)) "NULL" else class(res), "\n")
}
