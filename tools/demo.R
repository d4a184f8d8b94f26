# make demo: talvoro on MASS's Boston housing data.  A forest of lasso
# trees and a forest of CART trees are grown on 456 of the 506 towns,
# judged out-of-bag beside a linear model, and asked about the 50 towns
# held out; a cross-validated lasso picks its covariates; and the CART
# forest is served to a client over TCP from a background R process.
suppressPackageStartupMessages(library(talvoro))
data("Boston", package = "MASS")
started <- Sys.time()
out_dir <- "demo-out"
dir.create(out_dir, showWarnings = FALSE)

section <- function(title) cat("\n==", title, "\n")
mse <- function(y, fit) mean((y - fit)^2)

cat("talvoro", as.character(utils::packageVersion("talvoro")), "on MASS::Boston:",
    nrow(Boston), "towns, medv against 13 covariates\n")
set.seed(17)
held <- sort(sample.int(nrow(Boston), 50L))
train <- Boston[-held, ]
test <- Boston[held, ]

# --- the two forests -----------------------------------------------------

section("A forest of lasso trees (the default: squares of the covariates as extra features)")
lasso_forest <- talvoro(medv ~ ., data = train, ntree = 300, seed = 17)
print(lasso_forest)

section("A forest of CART trees (hcut = 0)")
cart_forest <- talvoro(medv ~ ., data = train, ntree = 300, hcut = 0, seed = 17)
print(cart_forest)

section("What the lasso forest's trees are made of")
print(summary(lasso_forest), top = 8L)

# --- out-of-bag error beside a linear model --------------------------------

folds <- rep_len(1:10, nrow(train))[sample.int(nrow(train))]
lm_cv <- mean(vapply(1:10, function(k) {
  fit <- stats::lm(medv ~ ., data = train[folds != k, ])
  mse(train$medv[folds == k], stats::predict(fit, train[folds == k, ]))
}, numeric(1)))
section("Error on the training towns (MSE of medv, in $1000s squared)")
print(data.frame(model = c("lasso forest (out-of-bag)", "CART forest (out-of-bag)",
                           "linear model (10-fold CV)"),
                 MSE = round(c(lasso_forest$prediction.error, cart_forest$prediction.error,
                               lm_cv), 2)),
      row.names = FALSE)

# --- held-out towns --------------------------------------------------------

lasso_held <- predict(lasso_forest, test)
cart_held <- predict(cart_forest, test)
lm_held <- stats::predict(stats::lm(medv ~ ., data = train), test)
section("The 50 held-out towns")
print(lasso_held)
print(data.frame(model = c("lasso forest", "CART forest", "linear model"),
                 MSE = round(c(lasso_held$prediction.error, cart_held$prediction.error,
                               mse(test$medv, lm_held)), 2)),
      row.names = FALSE)
cat("\nFirst six held-out towns:\n")
print(round(data.frame(medv = test$medv, lasso.forest = lasso_held$predictions,
                       cart.forest = cart_held$predictions, linear.model = lm_held)[1:6, ], 2))

# --- pictures --------------------------------------------------------------

# A bitmap device that works on this machine: png() through cairo or its
# default type, else ghostscript's bitmap(); without any, a PDF instead.
open_picture <- function(file, width = 8, height = 5.5, res = 100) {
  caps <- capabilities()
  tries <- list(
    cairo = if (isTRUE(caps[["cairo"]])) function() {
      grDevices::png(file, width = width, height = height, units = "in", res = res,
                     type = "cairo")
    },
    png = if (isTRUE(caps[["png"]])) function() {
      grDevices::png(file, width = width, height = height, units = "in", res = res)
    },
    ghostscript = if (nzchar(Sys.which("gs"))) function() {
      grDevices::bitmap(file, type = "png16m", width = width, height = height, res = res)
    })
  for (try in Filter(Negate(is.null), tries)) {
    opened <- tryCatch({
      suppressWarnings(try())
      TRUE
    }, error = function(e) FALSE)
    if (opened) return(file)
  }
  file <- sub("\\.png$", ".pdf", file)
  grDevices::pdf(file, width = width, height = height)
  file
}

pictures <- character(0)
file <- open_picture(file.path(out_dir, "oob-error.png"))
errors <- cbind(lasso_forest$perfRegr, cart_forest$perfRegr)
graphics::matplot(seq_len(nrow(errors)), errors, type = "l", lty = 1, lwd = 2,
                  col = c("darkgreen", "steelblue"), xlab = "Number of trees",
                  ylab = "Out-of-bag error (MSE)", main = "Boston: out-of-bag error against trees")
graphics::abline(h = lm_cv, lty = 3)
graphics::legend("topright", c("lasso forest", "CART forest", "linear model (CV)"),
                 col = c("darkgreen", "steelblue", "black"), lty = c(1, 1, 3), lwd = c(2, 2, 1),
                 bty = "n")
invisible(grDevices::dev.off())
pictures <- c(pictures, file)

file <- open_picture(file.path(out_dir, "risk.png"))
plot(lasso_forest, type = "risk", tree = 1L,
     main = "Boston: tree 1 of the lasso forest, risk against leaves")
invisible(grDevices::dev.off())
pictures <- c(pictures, file)

# --- the cross-validated lasso ---------------------------------------------

section("A cross-validated lasso (10 folds) of medv on the 13 covariates")
x <- as.matrix(train[, setdiff(names(train), "medv")])
lasso_fit <- talvoro_lasso(x, train$medv, nfolds = 10, seed = -17L)
print(lasso_fit)
beta <- cbind(lambda.min = coef(lasso_fit, s = "lambda.min"),
              lambda.1se = coef(lasso_fit, s = "lambda.1se"))
cat(sprintf("\nSelected coefficients (%d covariates at lambda.min, %d at lambda.1se; 0 = dropped):\n",
            sum(beta[-1L, 1L] != 0), sum(beta[-1L, 2L] != 0)))
print(round(beta, 4))
cat(sprintf("Held-out MSE of the lasso: %.2f\n",
            mse(test$medv, predict(lasso_fit, as.matrix(test[, colnames(x)])))))

# --- the prediction service ------------------------------------------------

section("The CART forest served over TCP by a background R process")
free_port <- function() {
  for (i in 1:50) {
    port <- 20000L + sample.int(30000L, 1L)
    socket <- tryCatch(serverSocket(port), error = function(e) NULL)
    if (!is.null(socket)) {
      close(socket)
      return(port)
    }
  }
  stop("no free port found")
}
port <- free_port()
server <- callr::r_bg(function(fit, port, libs) {
  .libPaths(libs)
  talvoro::talvoro_serve(fit, port, timeout = 60)
}, args = list(fit = cart_forest, port = port, libs = .libPaths()))
client <- NULL
for (i in 1:600) {
  client <- tryCatch(suppressWarnings(talvoro_client("127.0.0.1", port, timeout = 10)),
                     error = function(e) NULL)
  if (!is.null(client) || !server$is_alive()) break
  Sys.sleep(0.05)
}
if (is.null(client)) {
  server$kill()
  stop("the service did not come up:\n", paste(server$read_all_error(), collapse = "\n"))
}
print(client)
cat("Service state:", names(status(client)), "\n")
served <- predict(client, test[, cart_forest$forest$xvar.names])
cat(sprintf("Served predictions of the %d held-out towns; largest difference from predict(): %.2g\n",
            length(served), max(abs(served - cart_held$predictions))))
print(round(data.frame(medv = test$medv, served = served)[1:6, ], 2))
talvoro_shutdown(client)
server$wait(20000)
cat("Service stopped:", !server$is_alive(), "\n")

cat(sprintf("\nThe demo took %.0f seconds.  Its pictures are in %s:\n",
            as.numeric(difftime(Sys.time(), started, units = "secs")),
            normalizePath(out_dir)))
for (file in pictures) cat("  ", normalizePath(file), "\n", sep = "")
