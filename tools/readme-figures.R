# Draws the pictures of the README into man/figures/.  Run from the
# repository root with talvoro installed:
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

# Out-of-bag error of the demo's forest by number of trees.
forest <- talvoro(medv ~ ., data = Boston, ntree = 200, seed = -17L)
picture("oob-error.png", function() {
  plot(forest, main = "Boston housing: out-of-bag error of a lasso forest", col = "steelblue",
       lwd = 2)
})

# The cross-validation curve of the standalone lasso.
x <- as.matrix(Boston[, setdiff(names(Boston), "medv")])
lasso <- talvoro_lasso(x, Boston$medv, nfolds = 10, seed = -17L)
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
