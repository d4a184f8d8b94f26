# The three native routines: registration, argument checks with their exact
# messages, NULL results and R errors after the library's message block.

run_native <- function(routine, args) {
  result <- NULL
  output <- capture.output(
    result <- tryCatch(native_call(routine, args), error = function(e) e)
  )
  list(result = result, output = paste(output, collapse = "\n"))
}

expect_abort <- function(run, message, header = "VOSKAR:  *** ERROR *** ") {
  expect_s3_class(run$result, "error")
  expect_true(grepl(message, run$output, fixed = TRUE), info = run$output)
  if (!is.null(header)) expect_true(grepl(header, run$output, fixed = TRUE), info = run$output)
  expect_true(grepl("MELDRA:  The application will now exit.", run$output, fixed = TRUE))
}

test_that("the three entry points and the client's routines are registered, nothing else by name", {
  routines <- getDLLRegisteredRoutines("talvoro")
  calls <- routines$.Call
  expect_setequal(names(calls), c("entryGrow", "entryPred", "entryCDL", "tvClientOpen",
                                  "tvClientClose", "tvClientAsk", "tvClientPredict",
                                  "tvClientFields", "tvHostKnown", "tvHostLocal",
                                  "tvClientIsOpen", "tvRecordMajor", "tvLargestMagnitude"))
  expect_equal(calls$entryGrow$numParameters, 26L)
  expect_equal(calls$entryPred$numParameters, 45L)
  expect_equal(calls$entryCDL$numParameters, 15L)
  expect_length(routines$.C, 0L)
  expect_length(routines$.External, 0L)
  expect_length(routines$.Fortran, 0L)
  dll <- getLoadedDLLs()[["talvoro"]]
  expect_error(getNativeSymbolInfo("vskMain", dll))
  expect_error(getNativeSymbolInfo("printR", dll))
})

test_that("the largest magnitude is found in one pass, missing values left out", {
  largest <- function(v) .Call("tvLargestMagnitude", v, PACKAGE = "talvoro")
  expect_identical(largest(c(1, -7.5, NA, NaN, 3)), 7.5)
  expect_identical(largest(matrix(c(-Inf, 2), 1)), Inf)
  expect_identical(largest(c(NA_real_, NaN)), 0)
  expect_identical(largest(numeric(0)), 0)
  expect_error(largest(1:3), "must be double")
})

test_that("the coefficients are laid out record by record for the restore", {
  record_major <- function(v, records) .Call("tvRecordMajor", v, records, PACKAGE = "talvoro")
  # More records than one block of the layout, and a remainder.
  for (shape in list(c(1L, 1L), c(5L, 3L), c(700L, 4L), c(3L, 1L))) {
    m <- matrix(rnorm(prod(shape)), shape[1L], shape[2L])
    expect_identical(record_major(as.vector(m), shape[1L]), as.vector(t(m)))
  }
  expect_error(record_major(as.double(1:5), 2L), "do not fill whole records")
  expect_error(record_major(1:4, 2L), "must be double")
  expect_error(record_major(as.double(1:4), 0L), "positive integer")
})

test_that("a grow call without lasso tuning prints two lines and returns NULL", {
  run <- run_native("entryGrow", grow_args(tuning = NULL))
  expect_null(run$result)
  expect_true(grepl("MELDRA:  *** ERROR *** \nMELDRA:  CDL Tuning Parameters Absent.  Analysis cannot proceed. ",
                    run$output, fixed = TRUE))
  expect_false(grepl("will now exit", run$output, fixed = TRUE))
})

test_that("the standalone lasso without tuning aborts", {
  run <- run_native("entryCDL", cdl_args(tuning = NULL))
  expect_abort(run, "MELDRA:  CDL Tuning Parameters Absent.  Analysis cannot proceed. ",
               header = "MELDRA:  *** ERROR *** ")
})

test_that("the basis dictionary list is checked with its messages", {
  d <- native_data(n = 10L, p = 3L)
  good <- basis_list(10L, 3L)
  edit <- function(i, value) { b <- good; b[i] <- list(value); b }
  cases <- list(
    list(basis = NULL, local = 0x600L, message = "node.center or node.restrict requires basisXlist."),
    list(basis = good, local = 0L, message = "basisXlist requires the node.center or node.restrict option bit."),
    list(basis = good[1:7], local = 0x400L, message = "basisXlist must contain eight entries."),
    list(basis = edit(3, 1:30), local = 0x400L, message = "basisXlist has an invalid field type."),
    list(basis = edit(1, c(1L, 1L)), local = 0x400L, message = "basis active and dimension fields must be scalars."),
    list(basis = edit(1, 0L), local = 0x400L, message = "basisXlist must be active with positive dimensions."),
    list(basis = basis_list(10L, 2L), local = 0x400L, message = "basis term count does not match the lasso dictionary."),
    list(basis = edit(6, integer(0)), local = 0x400L, message = "basisXlist has inconsistent array lengths."),
    list(basis = edit(5, c(2L, 2L, 3L, 4L)), local = 0x400L, message = "basis term offsets have invalid endpoints."),
    list(basis = edit(5, c(1L, 3L, 2L, 4L)), local = 0x400L, message = "basis term offsets must increase strictly."),
    list(basis = edit(6, c(1L, 4L, 3L)), local = 0x400L, message = "basis parent indices or powers are invalid."),
    list(basis = edit(7, c(1L, 0L, 1L)), local = 0x400L, message = "basis parent indices or powers are invalid."),
    list(basis = edit(8, c(0L, 2L, 0L)), local = 0x600L, message = "basis center mask must contain only zero or one."),
    list(basis = edit(8, c(0L, 1L, 0L)), local = 0x400L, message = "Uncentered basis requires a zero center mask.")
  )
  for (case in cases) {
    run <- run_native("entryGrow", grow_args(d, basis = case$basis, opt_local = case$local))
    expect_abort(run, paste0("\nVOSKAR: ", case$message))
  }
  # The same mask passes once the centered bit is set.
  run <- run_native("entryGrow", grow_args(d, basis = edit(8, c(0L, 1L, 0L)), opt_local = 0x200L))
  expect_false(inherits(run$result, "error"))
})

test_that("prediction arguments are checked before the forest is read", {
  d <- native_data(n = 10L, p = 3L)
  node_message <- "Total forest node count must be a positive integer no greater than 2147483647."
  for (bad in list(c(1L, 2L), integer(0), 1, 0L)) {
    args <- pred_args(d)
    args$node_count <- bad
    expect_abort(run_native("entryPred", args), node_message)
  }
  expect_abort(run_native("entryPred", pred_args(d, weights = rep(1, 9))),
               "Restore lasso weights must have one value per training observation.")
  expect_abort(run_native("entryPred", pred_args(d, weights = rep(1L, 10))),
               "Restore lasso weights must have one value per training observation.")

  # Test basis sources without the centered or restricted bit: no header line.
  run <- run_native("entryPred", pred_args(d, m = 2L, fbasis = runif(6)))
  expect_abort(run, "\nVOSKAR: Test basis source data requires centered or restricted new-data prediction.",
               header = NULL)
  expect_false(grepl("*** ERROR ***", run$output, fixed = TRUE))

  basis <- basis_list(10L, 3L)
  expect_abort(run_native("entryPred", pred_args(d, basis = basis, opt_local = 0x400L, m = 2L,
                                                 fbasis = runif(5), beta_width = 3L)),
               "Test basis source data has invalid type or dimensions.")
  expect_abort(run_native("entryPred", pred_args(d, basis = basis, opt_local = 0x400L, m = 2L,
                                                 fbasis = runif(6), beta_width = 4L)),
               "basis term count does not match the saved beta width.")
})

test_that("malformed arguments are refused instead of read past their end", {
  d <- native_data(n = 10L, p = 3L)
  args <- grow_args(d)
  args$x <- d$x[1:5, ]
  run <- run_native("entryGrow", args)
  expect_abort(run, "VOSKAR: Argument covariate data has fewer values than its dimensions require.")
  args <- grow_args(d)
  args$ntree <- 2
  expect_abort(run_native("entryGrow", args), "VOSKAR: Argument ntree must be an integer vector.")
  # NULL where the call needs values: refused, never read as an address.
  missing <- list(
    list("entryCDL", cdl_args(d), "response_info", 2L, "response types"),
    list("entryCDL", cdl_args(d), "x", NULL, "covariate data"),
    list("entryGrow", grow_args(d, perf_block = 1L), "covariate_info", 2L, "covariate types"),
    list("entryPred", pred_args(d), "leaf_count", NULL, "leaf counts"),
    list("entryPred", pred_args(d), "seeds", NULL, "seeds"),
    list("entryPred", pred_args(d, m = 2L), "fx", NULL, "new covariates"))
  for (case in missing) {
    args <- case[[2]]
    if (is.null(case[[4]])) args[case[[3]]] <- list(NULL) else args[[case[[3]]]][case[[4]]] <- list(NULL)
    expect_abort(run_native(case[[1]], args), paste0("VOSKAR: Argument ", case[[5]], " is missing."))
  }
})

test_that("the session survives an abort and the next call runs", {
  d <- native_data(n = 10L, p = 3L)
  for (i in 1:3) {
    run <- run_native("entryGrow", grow_args(d, basis = NULL, opt_local = 0x600L))
    expect_s3_class(run$result, "error")
  }
  run <- run_native("entryGrow", grow_args(d, tuning = NULL))
  expect_null(run$result)
  expect_false(grepl("will now exit", run$output, fixed = TRUE))
})

test_that("an output R cannot allocate stops the call with everything released", {
  # R reports the failure with a long jump; the library takes it as its own
  # fatal error, so the call's native and R parts are released as after any
  # abort, call after call, and the session goes on.
  set.seed(2)
  x <- matrix(runif(300 * 3), ncol = 3, dimnames = list(NULL, c("a", "b", "c")))
  y <- x[, 1] + rnorm(300, sd = 0.1)
  fit <- talvoro(x = x, y = y, ntree = 100, hcut = 0, nthreads = 1, seed = 3, verbose = FALSE)
  big <- x[rep(seq_len(300), 1000), ]  # 300000 rows: a membership of 120 MB
  failing <- function() {
    # R takes no limit below its current trigger; 16 MB above it leave room
    # for the call's copies of the rows, not for its output.
    mem.maxVSize(gc()[2, 4] + 16)
    on.exit(mem.maxVSize(Inf))
    tryCatch(predict(fit, big, membership = TRUE, nthreads = 1, verbose = FALSE),
             error = function(e) e)
  }
  heap <- function() gc()[2, 2]
  quietly <- function(expr) capture.output(capture.output(expr, type = "message"))
  output <- quietly(first <- failing())
  expect_s3_class(first, "error")
  expect_true(any(grepl("R could not allocate the output list", output, fixed = TRUE)))
  before <- heap()
  for (i in 1:5) quietly(failing())
  expect_lt(heap() - before, 1)  # MB of R's vector heap still in use
  expect_length(predict(fit, x[1:5, ], nthreads = 1, verbose = FALSE)$predictions, 5L)
})

test_that("a fresh session's first call that runs out of memory gets an R error", {
  skip_on_os("windows")
  # The report of the failed allocation was the first use of the library's
  # thread-local block, which the C library could not lay out and ended R
  # ("cannot allocate memory for thread-local data: ABORT").
  out <- run_child_r(c(
    "library(talvoro)",
    "set.seed(1); x <- matrix(rnorm(400), 100, 4); y <- x[, 1] + rnorm(100)",
    "r <- tryCatch({talvoro_lasso(x, y, nlambda = 3e7, nthreads = 1); 'fitted'},",
    "              error = function(e) conditionMessage(e))",
    "cat('RESULT:', r, '\\n')"), cap_kb = 2000000)
  expect_true(any(grepl("^RESULT: talvoro: the native library stopped the call", out)),
              info = paste(out, collapse = "\n"))
})

test_that("a tree that cannot be restored takes itself down, and the other trees with it", {
  skip_on_os("windows")
  # A centered forest that lost its saved case weights fails to rebuild
  # every tree's in-bag lists; each failed predict() kept the trees' nodes,
  # leaves and vectors (26-58 kB a call, without bound).
  out <- run_child_r(c(
    "library(talvoro)",
    "rss <- function() as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1',",
    "  grep('^VmRSS', readLines('/proc/self/status'), value = TRUE)))",
    "set.seed(1); n <- 200",
    "d <- data.frame(x1 = runif(n), x2 = runif(n)); d$y <- 3 * d$x1 + d$x2^2 + rnorm(n, sd = 0.3)",
    "bas <- talvoro_basis(~ x1 + x2 + I(x1^2), d)",
    "fit <- talvoro(y ~ x1 + x2, data = d, ntree = 10, hcut = 1, node.center = TRUE, basis = bas,",
    "  case.wt = runif(n), nthreads = 2, seed = 7, verbose = FALSE)",
    "bad <- fit; bad$forest$case.wt <- NULL",
    "fail <- function() tryCatch({capture.output(predict(bad, d[1:3, ], nthreads = 2, verbose = FALSE)); 'ran'},",
    "  error = function(e) 'failed')",
    "for (i in 1:50) r <- fail()",
    "invisible(gc()); before <- rss()",
    "for (i in 1:400) r <- fail()",
    "invisible(gc())",
    "cat('RESULT:', r, rss() - before, '\\n')",
    "cat('PREDICTED:', length(predict(fit, d[1:3, ], nthreads = 2, verbose = FALSE)$predictions), '\\n')"))
  result <- grep("^RESULT:", out, value = TRUE)
  expect_length(result, 1L)
  fields <- strsplit(result, " ")[[1]]
  expect_identical(fields[2], "failed")
  expect_lt(as.numeric(fields[3]), 6000)
  expect_true(any(grepl("^PREDICTED: 3", out)), info = paste(out, collapse = "\n"))
})

test_that("a call stopped for want of memory leaves none of it held", {
  skip_on_os("windows")
  # In a child whose address space is capped at 3 GB: a forest of 3e7
  # trees fails while its per-tree arrays are made, a lasso of 5e7 lambdas
  # while its fold paths are; what each had made stayed allocated (2.8 GB
  # and 2.3 GB of the session's memory after the error).
  out <- run_child_r(c(
    "library(talvoro)",
    "rss <- function() as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1',",
    "  grep('^VmRSS', readLines('/proc/self/status'), value = TRUE))) / 1024",
    "set.seed(1); x <- matrix(rnorm(150), 50); y <- x[, 1] + rnorm(50)",
    "calls <- list(grow = function() talvoro(x = x, y = y, ntree = 3e7, nthreads = 2, verbose = FALSE),",
    "  lasso = function() talvoro_lasso(x, y, nfolds = 3, nlambda = 5e7, nthreads = 2))",
    "for (what in names(calls)) for (i in 1:2) {",
    "  r <- tryCatch({capture.output(calls[[what]]()); 'done'}, error = function(e) 'stopped')",
    "  invisible(gc())",
    "  cat('RESULT:', what, r, round(rss()), '\\n')",
    "}"), cap_kb = 3000000)
  results <- grep("^RESULT:", out, value = TRUE)
  expect_length(results, 4L)
  fields <- strsplit(results, " ")
  expect_true(all(vapply(fields, `[`, "", 3L) == "stopped"), info = paste(out, collapse = "\n"))
  held <- as.numeric(vapply(fields, `[`, "", 4L))
  expect_true(all(held < 600), info = paste(results, collapse = "\n"))
})
