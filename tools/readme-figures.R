# Draws the README's pictures that make demo does not draw, into
# man/figures/ (the demo's own pictures, demo-out/*.png, are copied there
# as demo-*.png).  Run from the repository root after make demo:
#   R_LIBS=build/lib Rscript tools/readme-figures.R
suppressPackageStartupMessages(library(talvoro))
data("Boston", package = "MASS")
out <- "man/figures"
dir.create(out, showWarnings = FALSE, recursive = TRUE)
picture <- function(name, draw) {
  grDevices::png(file.path(out, name), width = 720, height = 480, res = 110)
  on.exit(grDevices::dev.off())
  draw()
}

# The cross-validation curve of the demo's lasso: the same 456 training
# towns as tools/demo.R, the same folds.
set.seed(17)
held <- sort(sample.int(nrow(Boston), 50L))
train <- Boston[-held, ]
x <- as.matrix(train[, setdiff(names(train), "medv")])
lasso <- talvoro_lasso(x, train$medv, nfolds = 10, seed = -17L)
picture("lasso-cv.png", function() {
  plot(lasso)
  graphics::title("Boston housing: 10-fold cross-validated lasso path", line = 2.5)
})

# One covariate, a smooth truth: a CART forest follows it in steps, a lasso
# forest whose leaves are all lasso leaves (quadratic in x, lasso splits
# only) in smooth pieces.
set.seed(4)
n <- 300
d <- data.frame(x = runif(n, 0, 2 * pi))
d$y <- sin(d$x) + rnorm(n, sd = 0.3)
grid <- data.frame(x = seq(0, 2 * pi, length.out = 400))
cart <- talvoro(y ~ x, d, ntree = 100, hcut = 0, seed = 4)
linear <- talvoro(y ~ x, d, ntree = 100, hcut = 2, leaves = 8, split.choice = FALSE, seed = 4)
picture("cart-vs-lasso.png", function() {
  plot(d$x, d$y, pch = 16, col = "grey70", cex = 0.7, xlab = "x", ylab = "y",
       main = "sin(x) + noise: a CART forest and a lasso forest")
  graphics::lines(grid$x, sin(grid$x), lty = 3)
  graphics::lines(grid$x, predict(cart, grid)$predictions, col = "firebrick", lwd = 2)
  graphics::lines(grid$x, predict(linear, grid)$predictions, col = "steelblue", lwd = 2)
  graphics::legend("topright", c("truth", "CART forest (hcut = 0)", "lasso forest (hcut = 2, lasso splits only)"),
                   lty = c(3, 1, 1), lwd = c(1, 2, 2), col = c("black", "firebrick", "steelblue"),
                   bty = "n", cex = 0.8)
})
cat(sprintf("CART forest OOB MSE %.4f, lasso forest OOB MSE %.4f\n",
            cart$prediction.error, linear$prediction.error))

# The demo's pictures.
for (name in c("oob-error.png", "risk.png")) {
  from <- file.path("demo-out", name)
  if (file.exists(from)) file.copy(from, file.path(out, paste0("demo-", name)), overwrite = TRUE)
}
