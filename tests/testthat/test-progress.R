# Progress lines of long grows and predictions, and the user's interrupt.
# options(talvoro.progress.seconds = 0) makes every loop report at once, so
# that the lines can be looked at without waiting for a long run.

progress_data <- function(n = 120L) {
  set.seed(21)
  x <- matrix(runif(n * 3), ncol = 3, dimnames = list(NULL, c("a", "b", "c")))
  list(x = x, y = as.numeric(2 * x[, 1] - x[, 2] + rnorm(n, sd = 0.2)))
}

progress_line <- "^(Growing trees|Predicting)\\.\\. Progress: [0-9]+%\\. Estimated remaining time: [0-9]+ seconds?\\.$"

test_that("verbose grows and predictions report progress; verbose = FALSE prints nothing", {
  d <- progress_data()
  old <- options(talvoro.progress.seconds = 0)
  on.exit(options(old), add = TRUE)
  grow <- function(verbose) {
    talvoro(x = d$x, y = d$y, ntree = 12L, hcut = 0L, nthreads = 2L, seed = -4L, verbose = verbose)
  }
  loud <- capture.output(fit <- grow(TRUE))
  expect_gt(length(loud), 0L)
  expect_true(all(grepl(progress_line, loud)), info = paste(loud, collapse = "\n"))
  expect_true(all(startsWith(loud, "Growing trees")))

  expect_identical(capture.output(quiet <- grow(FALSE)), character(0))
  # Reporting does not move a tree to another thread, nor change it.
  for (name in c("treeID", "nodeID", "brnodeID", "yBar", "betaZ", "seed")) {
    expect_identical(quiet$forest[[name]], fit$forest[[name]], info = name)
  }

  said <- capture.output(p <- predict(fit, d$x[1:5, ], nthreads = 1L))
  expect_gt(length(said), 0L)
  expect_true(all(grepl("^Predicting\\.\\. Progress: ", said)), info = paste(said, collapse = "\n"))
  expect_identical(capture.output(q <- predict(fit, d$x[1:5, ], nthreads = 1L, verbose = FALSE)),
                   character(0))
  expect_identical(q$predictions, p$predictions)
})

test_that("short runs stay silent by default", {
  d <- progress_data()
  old <- options(talvoro.progress.seconds = NULL)
  on.exit(options(old), add = TRUE)
  said <- capture.output(fit <- talvoro(x = d$x, y = d$y, ntree = 3L, hcut = 0L, seed = -4L))
  expect_identical(said, character(0))
})

test_that("verbose must be TRUE or FALSE", {
  d <- progress_data(30L)
  expect_error(talvoro(x = d$x, y = d$y, ntree = 2L, verbose = NA), "'verbose'")
  fit <- talvoro(x = d$x, y = d$y, ntree = 2L, hcut = 0L, seed = -4L, verbose = FALSE)
  expect_error(predict(fit, d$x, verbose = "yes"), "'verbose'")
})

test_that("an interrupt ends a grow with an R error, and the session grows again", {
  skip_if_not_installed("callr")
  skip_on_os("windows")
  child <- callr::r_bg(function(libs) {
    .libPaths(libs)
    library(talvoro)
    options(talvoro.progress.seconds = 0.2)
    set.seed(1)
    n <- 300L
    x <- matrix(runif(n * 4), ncol = 4)
    y <- x[, 1] + rnorm(n)
    small <- function() {
      talvoro(x = x, y = y, ntree = 4L, hcut = 0L, nthreads = 1L, seed = -9L, verbose = FALSE)
    }
    before <- small()
    # A lasso forest that would take minutes: the interrupt comes long before.
    caught <- tryCatch({
      talvoro(x = x, y = y, ntree = 50000L, leaves = 8L, nthreads = 2L, seed = -3L)
      "the grow finished"
    }, error = function(e) conditionMessage(e), interrupt = function(e) "an interrupt condition")
    after <- small()
    list(caught = caught, again = identical(before$predictions, after$predictions) &&
           identical(before$forest$nodeID, after$forest$nodeID))
  }, args = list(libs = .libPaths()), stdout = "|", stderr = "|")
  on.exit(if (child$is_alive()) child$kill(), add = TRUE)

  # A progress line says the grow is inside its tree loop.
  seen <- ""
  for (i in 1:1200) {
    seen <- paste0(seen, child$read_output())
    if (grepl("Growing trees.. Progress:", seen, fixed = TRUE) || !child$is_alive()) break
    Sys.sleep(0.05)
  }
  expect_match(seen, "Growing trees.. Progress:", fixed = TRUE)
  tools::pskill(child$get_pid(), tools::SIGINT)
  child$wait(60000)
  expect_false(child$is_alive())
  result <- child$get_result()
  expect_identical(result$caught, "talvoro: interrupted")
  expect_true(result$again)
})

test_that("a time limit stops a grow and a lasso with its own message, and R prints nothing", {
  d <- progress_data(1500L)
  limit <- gettext("reached elapsed time limit", domain = "R")
  calls <- list(
    grow = function() talvoro(x = d$x, y = d$y, ntree = 1e5, nthreads = 2L, seed = 3, verbose = FALSE),
    lasso = function() talvoro_lasso(cbind(d$x, d$x^2, matrix(runif(1500 * 200), 1500)), d$y,
                                     nlambda = 5000, nthreads = 2L))
  for (what in names(calls)) {
    printed <- capture.output(type = "message", r <- tryCatch({
      setTimeLimit(elapsed = 0.5, transient = TRUE)
      calls[[what]]()
      "finished"
    }, error = conditionMessage))
    setTimeLimit()
    expect_identical(r, paste0("talvoro: ", limit), info = what)
    expect_false(any(grepl(limit, printed, fixed = TRUE)), info = paste(printed, collapse = "\n"))
  }
  # The session goes on.
  expect_length(talvoro(x = d$x, y = d$y, ntree = 3, seed = 3, verbose = FALSE)$predictions, 1500L)
})

test_that("an interrupt while the output list is made is an interrupt", {
  skip_if_not_installed("callr")
  skip_on_os("windows")
  # R takes an interrupt while it collects garbage to allocate the large
  # membership elements; that ended the allocation, which was reported as
  # "R could not allocate the output list".  The delays reach from before
  # the allocations to the tree loop.
  child <- c(
    "library(talvoro)",
    "set.seed(5); n <- 20000; x <- matrix(rnorm(n * 20), n); y <- x[, 1] + rnorm(n)",
    "delay <- as.numeric(commandArgs(TRUE)[1])",
    "system(sprintf('(sleep %s; kill -INT %d) &', delay, Sys.getpid()))",
    "r <- tryCatch({talvoro(x = x, y = y, ntree = 2000, seed = 1, nthreads = 2, membership = TRUE,",
    "                       verbose = FALSE); 'completed'},",
    "              interrupt = function(e) 'an interrupt condition',",
    "              error = function(e) conditionMessage(e))",
    "cat('RESULT:', r, '\\n')")
  # On a loaded machine the earliest interrupts can come while R still
  # prepares the call, which R reports as an interrupt condition; never as
  # a failed allocation or a stopped library.
  inside <- 0L
  for (delay in c(0.1, 0.15, 0.2, 0.25, 0.3, 0.4)) {
    out <- run_child_r(child, args = delay)
    result <- grep("^RESULT: ", out, value = TRUE)
    expect_true(length(result) == 1L && result %in% c("RESULT: talvoro: interrupted ",
                                                      "RESULT: an interrupt condition "),
                info = paste(c(delay, out), collapse = "\n"))
    inside <- inside + sum(result == "RESULT: talvoro: interrupted ")
  }
  expect_gte(inside, 1L)
})

test_that("an interrupt ends a service with an R error, clients connected or not", {
  skip_if_not_installed("callr")
  skip_on_os("windows")
  port <- 20000L + sample.int(30000L, 1L)
  child <- callr::r_bg(function(libs, port) {
    .libPaths(libs)
    library(talvoro)
    set.seed(1)
    x <- matrix(runif(300), 100, 3)
    fit <- talvoro(x = x, y = x[, 1] + rnorm(100), ntree = 5L, hcut = 0L, nthreads = 2L,
                   verbose = FALSE)
    caught <- tryCatch(talvoro_serve(fit, port, timeout = 120, nthreads = 2L),
                       error = function(e) conditionMessage(e),
                       interrupt = function(e) "an interrupt condition")
    list(caught = caught)
  }, args = list(libs = .libPaths(), port = port), stdout = "|", stderr = "|")
  on.exit(if (child$is_alive()) child$kill(), add = TRUE)
  client <- client_when_up(port, child)
  expect_false(is.null(client))
  tools::pskill(child$get_pid(), tools::SIGINT)
  child$wait(30000)
  expect_false(child$is_alive())
  result <- child$get_result()
  # Ended by the interrupt (a time-out returns normally), with a client
  # still connected.
  expect_identical(result$caught, "talvoro: interrupted")
  if (!is.null(client)) close(client)
})
