# Factor covariates in data frames: coded by the rank of their levels' mean
# response by default, or split by level sets natively; the coding is kept
# in the forest and new data are coded alike.

effects <- c(a = 3, b = -2, c = 0, d = 3, e = -2, f = 1)

level_data <- function(n, seed) {
  set.seed(seed)
  x1 <- factor(sample(names(effects), n, TRUE), levels = names(effects))
  x2 <- runif(n)
  data.frame(y = unname(effects[as.character(x1)]) + x2 + rnorm(n, sd = 0.5), x1 = x1, x2 = x2)
}

train <- level_data(500, 1)

# The global record each tree sends each new case to, walking the saved
# arrays in plain R: a factor record (yBar and yStar both set) holds its
# covariate in yStar and its level set in betaZ and the betaP row, one
# 32-bit word each; a case goes left when its level's bit is set.  A
# numeric split's score leaves out the terms of zero coefficient.
walk_levels <- function(forest, x) {
  N <- length(forest$treeID)
  beta <- matrix(forest$betaP, nrow = N)
  first <- match(seq_along(forest$leafCount), forest$treeID)
  in_set <- function(words, level) {
    if (is.na(level)) return(FALSE)
    word <- words[(level - 1) %/% 32 + 1]
    bitwAnd(as.integer(word %/% 2^((level - 1) %% 32)), 1L) == 1L
  }
  sapply(seq_along(first), function(t) {
    apply(x, 1, function(case) {
      k <- 1L
      repeat {
        g <- first[t] + k - 1L
        if (forest$brnodeID[g] == 0L) return(g)
        if (!is.na(forest$yStar[g]) && !is.na(forest$yBar[g])) {
          left <- in_set(c(forest$betaZ[g], beta[g, ]), case[forest$yStar[g]])
        } else {
          used <- beta[g, ] != 0
          score <- forest$betaZ[g] + sum(beta[g, used] * case[used])
          left <- !(0 < score) || is.na(score)
        }
        k <- if (left) k + 1L else forest$brnodeID[g]
      }
    })
  })
}

test_that("a factor with strong level effects is found, with either coding", {
  test <- level_data(300, 2)
  # New data whose factor has its levels in another order and one unused.
  newdata <- test
  newdata$x1 <- factor(as.character(test$x1), levels = c("f", "z", rev(names(effects)[-6])))
  truth <- unname(effects[as.character(test$x1)]) + test$x2
  for (factors in c("rank", "native")) {
    for (hcut in c(0L, 2L)) {
      fit <- talvoro(y ~ ., train, ntree = 60, hcut = hcut, factors = factors, seed = 5,
                     nthreads = 2)
      label <- sprintf("%s, hcut %d", factors, hcut)
      # The noise variance is 0.25.
      expect_lt(fit$prediction.error, 0.4, label = label)
      p <- predict(fit, newdata)
      expect_lt(mean((p$predictions - truth)^2), 0.15, label = label)
      expect_lt(abs(p$prediction.error - mean((test$y - p$predictions)^2)), 1e-12)
    }
  }
})

test_that("the rank coding is the order of the levels' mean response and is kept", {
  fit <- talvoro(y ~ ., train, ntree = 5, hcut = 0L, seed = 1)
  code <- fit$forest$xcoding$x1
  expect_identical(code$kind, "rank")
  expect_identical(code$levels, names(effects))
  means <- tapply(train$y, train$x1, mean)
  expect_identical(code$codes, as.integer(rank(means, ties.method = "first")))
  expect_identical(fit$forest$xvar[, "x1"], as.numeric(code$codes[as.integer(train$x1)]))
  expect_identical(fit$factors, "rank")
  # A CART forest on the codes is a forest of numeric splits only.
  expect_true(all(is.na(fit$forest$yStar)))
})

test_that("native factor splits are saved as level sets and new cases follow them", {
  fit <- talvoro(y ~ ., train, ntree = 8, hcut = 0L, factors = "native", seed = 2,
                 nthreads = 1)
  # Abbreviated, as the other choices may be.
  short <- talvoro(y ~ ., train, ntree = 8, hcut = 0L, factors = "nat", seed = 2, nthreads = 1)
  expect_identical(short$forest$xcoding, fit$forest$xcoding)
  expect_error(talvoro(y ~ ., train, factors = "ranked"), "'factors' must be \"rank\" or \"native\"")
  forest <- fit$forest
  internal <- forest$brnodeID != 0L
  level_set <- internal & !is.na(forest$yStar)
  expect_true(any(level_set))
  expect_true(all(forest$yStar[level_set] == 1))
  expect_true(all(!is.na(forest$betaZ[internal & !level_set])))
  test <- level_data(40, 3)
  test$x1[1:2] <- NA
  p <- predict(fit, test, membership = TRUE)
  coded <- cbind(x1 = as.numeric(test$x1), x2 = test$x2)
  expect_identical(p$leaf.offset, walk_levels(forest, coded))
  expect_equal(p$predictions, rowMeans(matrix(forest$yBar[p$leaf.offset], ncol = 8)))
  # Restoring on the training cases gives the grow call's out-of-bag
  # predictions back.
  expect_equal(predict(fit)$predictions, fit$predictions, tolerance = 1e-12)
})

test_that("native factors stay out of the lasso fits of the nodes", {
  fit <- talvoro(y ~ ., train, ntree = 6, hcut = 1L, factors = "native", seed = 4,
                 nthreads = 2)
  forest <- fit$forest
  beta <- matrix(forest$betaP, nrow = length(forest$treeID))
  lasso <- is.na(forest$yBar)  # lasso leaves and lasso splits
  expect_gt(sum(lasso), 0)
  expect_true(all(beta[lasso, 1] == 0))
  expect_error(talvoro(y ~ ., train, ntree = 2, hcut = 1L, factors = "native",
                       node.center = TRUE, node.restrict = FALSE),
               "cannot be combined with node.center")
  # Nor do its squares and products, in the restricted lasso forests of the
  # defaults (whose design is built from a dictionary): a case without its
  # level still gets a prediction from the lasso leaves.
  for (hcut in 2:3) {
    fit <- talvoro(y ~ ., train, ntree = 4, hcut = hcut, factors = "native",
                   split.choice = FALSE, leaves = 6, seed = 4, nthreads = 2, verbose = FALSE)
    use <- summary(fit)$feature.use
    expect_false(any(grepl("x1", use$feature) & use$lasso > 0), info = hcut)
    expect_gt(sum(use$lasso), 0)
    missing <- predict(fit, data.frame(x1 = factor(NA, levels = names(effects)), x2 = 0.5))
    expect_false(is.na(missing$predictions), info = hcut)
  }
})

test_that("level sets that a saved forest cannot hold are refused before growing", {
  # 32 levels per word, one word per design feature and one more: the
  # design of order hcut sets how many levels a saved forest can hold.
  many <- function(levels, n = 300L) {
    set.seed(6)
    names <- sprintf("l%03d", seq_len(levels))
    data.frame(y = rnorm(n), g = factor(sample(names, n, TRUE), levels = names), x2 = runif(n))
  }
  cases <- list(
    list(formula = y ~ g, hcut = 0L, most = 64L, features = "1 design feature"),
    list(formula = y ~ g + x2, hcut = 0L, most = 96L, features = "2 design features"),
    list(formula = y ~ g + x2, hcut = 2L, most = 128L, features = "3 design features"))
  for (case in cases) {
    grow <- function(levels) {
      talvoro(case$formula, many(levels), ntree = 1, hcut = case$hcut, factors = "native",
              nthreads = 1, verbose = FALSE)
    }
    expect_s3_class(grow(case$most), "talvoro")
    # Refused by R, naming the column, before the library prints anything.
    expect_silent(expect_error(grow(case$most + 1L), paste0(
      "factor covariate 'g' has ", case$most + 1L, " levels, but a forest of ", case$features,
      " holds level sets of at most ", case$most, " levels; use factors = \"rank\""),
      fixed = TRUE))
  }
  # The count is of the factor's levels, used or not; the rank coding has no limit.
  d <- many(40L)
  levels(d$g) <- c(levels(d$g), sprintf("unused%02d", 1:30))
  expect_error(talvoro(y ~ g, d, ntree = 1, hcut = 0L, factors = "native"), "has 70 levels")
  expect_s3_class(talvoro(y ~ g, many(300L), ntree = 1, hcut = 0L, nthreads = 1,
                          verbose = FALSE), "talvoro")
})

test_that("level sets too many to hold are refused by the allocator, not written past", {
  skip_on_os("windows")
  # 65536 levels (2048 words a set, held by a design of 2144 features) and
  # 2^21 in-bag cases: as many random sets as cases, 2^32 + 2048 words,
  # whose count wrapped to one set; the root's draws wrote past it and R
  # ended with a segfault.  In a child with a capped address space the
  # allocation is refused with the library's message.
  out <- run_child_r(c(
    "library(talvoro)",
    "set.seed(1)",
    "lev <- paste0('L', seq_len(65536))",
    "d <- data.frame(f = factor(lev[sample.int(40, 1000, TRUE)], levels = lev), x2 = rnorm(1000))",
    "for (j in 3:64) d[[paste0('c', j)]] <- 0",
    "y <- as.integer(d$f) + d$x2 + rnorm(1000)",
    "r <- tryCatch(talvoro(x = d, y = y, ntree = 1, hcut = 3, factors = 'native',",
    "  node.restrict = FALSE, mtry = 64, sampsize = 2^21, leaves = 2, nthreads = 1,",
    "  verbose = FALSE, seed = 1), error = function(e) conditionMessage(e))",
    "cat('RESULT:', if (is.character(r)) r else 'grown', '\n')"), cap_kb = 3000000)
  expect_null(attr(out, "status"))
  expect_true(any(grepl("Allocation Failure", out, fixed = TRUE)), info = paste(out, collapse = "\n"))
  expect_true(any(grepl("RESULT: talvoro: the native library stopped the call", out, fixed = TRUE)),
              info = paste(out, collapse = "\n"))
})

test_that("unseen levels, missing values and other column types are handled as documented", {
  fit <- talvoro(y ~ ., train, ntree = 4, hcut = 0L, seed = 1)
  bad <- train[1:3, ]
  bad$x1 <- factor(c("a", "q", "r"))
  expect_error(predict(fit, bad), "column 'x1' has levels the forest was not grown with: q, r")
  # A level of the training factor that no training case had.
  unused <- train
  unused$x1 <- factor(unused$x1, levels = c(levels(train$x1), "zz"))
  spare <- talvoro(y ~ ., unused, ntree = 4, hcut = 0L, seed = 1)
  unused$x1[1] <- "zz"
  expect_error(predict(spare, unused[1:3, ]), "column 'x1' has levels that no training case had: zz")
  # Many unseen levels are named in part, not cut off at R's message limit.
  many <- train[rep(1, 2000), ]
  many$x1 <- factor(paste0("new", 1:2000))
  expect_error(predict(fit, many), "new1, new2, new3, new4, new5 and 1995 more", fixed = TRUE)
  num <- train[1:3, ]
  num$x1 <- 1:3
  expect_error(predict(fit, num), "'x1' must be a factor or character")
  expect_error(predict(fit, as.matrix(train[1:3, c("x2", "x2")])), "give 'newdata' as a data frame")

  missing <- train
  missing$x2[c(4, 9)] <- NA
  missing$y[2] <- NA
  expect_error(talvoro(y ~ ., missing, ntree = 2), "missing values in the response 'y' and covariate 'x2'")
  omitted <- talvoro(y ~ ., missing, ntree = 2, hcut = 0L, na.action = na.omit)
  expect_identical(omitted$n, nrow(train) - 3L)
  expect_identical(as.integer(omitted$na.action), c(2L, 4L, 9L))
  expect_length(omitted$predictions, nrow(train) - 3L)
  # Per-case arguments given for every row lose the same rows.
  weights <- seq_len(nrow(train))
  weighted <- talvoro(y ~ ., missing, ntree = 2, na.action = na.omit, case.wt = weights,
                      lasso = talvoro_lasso_control(weights = weights), seed = 1)
  expect_identical(weighted$forest$case.wt, as.numeric(weights[-c(2, 4, 9)]))
  expect_error(talvoro(y ~ ., missing, ntree = 2, na.action = na.exclude), "'na.action'")

  # Characters are factors; ordered factors and logicals are their codes.
  other <- data.frame(y = train$y, s = as.character(train$x1),
                      o = factor(as.character(train$x1), levels = names(effects), ordered = TRUE),
                      l = train$x2 > 0.5)
  fit <- talvoro(y ~ ., other, ntree = 4, hcut = 0L, seed = 1)
  expect_identical(fit$forest$xcoding$s$kind, "rank")
  expect_identical(fit$forest$xcoding$o$kind, "ordered")
  expect_identical(fit$forest$xvar[, "o"], as.numeric(as.integer(other$o)))
  expect_identical(fit$forest$xvar[, "l"], as.numeric(other$l))
  expect_length(predict(fit, other[1:5, ])$predictions, 5L)
  dates <- data.frame(y = 1:10 + 0, d = as.Date("2020-01-01") + 1:10)
  expect_error(talvoro(y ~ ., dates, ntree = 2), "covariate 'd' must be numeric, logical, a factor or character")
})

test_that("new data coded for the service are the forest's training codes", {
  fit <- talvoro(y ~ ., train, ntree = 3, hcut = 0L, seed = 1)
  codes <- talvoro_codes(fit, train[5:9, c("x2", "x1")])
  expect_identical(codes, fit$forest$xvar[5:9, , drop = FALSE])
  expect_error(talvoro:::.tvs_matrix(train[1:2, c("x1", "x2")]), "talvoro_codes")
})

test_that("a served forest routes coded rows by its level sets as predict() does", {
  skip_if_not_installed("callr")
  fit <- talvoro(y ~ ., train, ntree = 10, hcut = 0L, factors = "native", seed = 8,
                 nthreads = 1)
  test <- level_data(30, 9)
  local <- predict(fit, test)$predictions
  port <- NULL
  for (i in 1:50) {
    candidate <- 20000L + sample.int(30000L, 1L)
    socket <- tryCatch(serverSocket(candidate), error = function(e) NULL)
    if (!is.null(socket)) {
      close(socket)
      port <- candidate
      break
    }
  }
  if (is.null(port)) skip("no free port found")
  server <- callr::r_bg(function(fit, port, libs) {
    .libPaths(libs)
    talvoro::talvoro_serve(fit, port, timeout = 30, nthreads = 2L)
  }, args = list(fit = fit, port = port, libs = .libPaths()))
  on.exit(server$kill(), add = TRUE)
  client <- client_when_up(port, server)
  if (is.null(client)) fail(paste(c("the service did not come up", server$read_all_error()), collapse = "\n"))
  served <- predict(client, talvoro_codes(fit, test))
  single <- readBin(writeBin(local, raw(), size = 4), "numeric", n = length(local), size = 4)
  expect_equal(served, single, tolerance = 1e-6)
  expect_true(talvoro_shutdown(client))
  server$wait(20000)
})
