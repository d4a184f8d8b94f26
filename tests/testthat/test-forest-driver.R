# The forest driver seen from R: its parameter checks refuse a call with
# NULL and no R error, and an accepted call returns the announced list.

grow_run <- function(args) {
  result <- NULL
  output <- capture.output(
    result <- tryCatch(native_call("entryGrow", args), error = function(e) e)
  )
  list(result = result, output = paste(output, collapse = "\n"))
}

verification_line <- function(message) {
  paste0("MELDRA:  *** ERROR *** \nMELDRA:  Parameter verification failed.\nMELDRA:  ", message)
}

test_that("every failing driver check is printed and the call returns NULL", {
  args <- grow_args(d = native_data(n = 1L), ntree = 3L, seed = 0L, perf_block = 4L, threads = 0L)
  run <- grow_run(args)
  expect_null(run$result)
  expected <- c("Random seed must be less than zero.  ",
                "Number of individuals must be greater than one:           1 ",
                "Invalid value specified for error block count:           4 ",
                "Number of threads must not be zero:           0 ")
  positions <- vapply(expected, function(m) regexpr(verification_line(m), run$output, fixed = TRUE)[1],
                      numeric(1))
  expect_true(all(positions > 0), info = run$output)
  expect_false(is.unsorted(positions))
  expect_false(grepl("will now exit", run$output, fixed = TRUE))
})

test_that("the block count may equal the number of trees but not exceed it", {
  ok <- grow_run(grow_args(ntree = 3L, perf_block = 3L))
  expect_type(ok$result, "list")
  refused <- grow_run(grow_args(ntree = 3L, perf_block = 4L))
  expect_null(refused$result)
  expect_true(grepl(verification_line("Invalid value specified for error block count:           4 "),
                    refused$output, fixed = TRUE))
})

test_that("an empty option word returns the leaf counts, risk series and time", {
  run <- grow_run(grow_args(ntree = 2L, perf_block = 1L))
  expect_identical(names(run$result),
                   c("leafCount", "emprRisk", "oobEmprRisk", "emprRiskCart", "oobEmprRiskCart",
                     "cTimeInternal"))
  expect_length(run$result$leafCount, 2L)
  expect_length(run$result$emprRisk, 2L * 4L)
  expect_true(run$result$cTimeInternal >= 0)
})

test_that("bad type letters are all reported and a good call follows cleanly", {
  d <- native_data(n = 10L, p = 3L)
  bad <- grow_args(d = d, perf_block = 1L)
  bad$response_info <- list(3L, c("R", "X", "Q"), NULL, NULL, NULL, 0L, NULL)
  bad$response <- cbind(d$y, d$y, d$y)
  run <- grow_run(bad)
  expect_null(run$result)
  expect_true(grepl("MELDRA:  Invalid type:  [         2] =  X", run$output, fixed = TRUE))
  expect_true(grepl("MELDRA:  Invalid type:  [         3] =  Q", run$output, fixed = TRUE))
  good <- grow_run(grow_args(d = d, perf_block = 1L))
  expect_type(good$result, "list")
  expect_identical(good$output, "")
})

test_that("ensembles and memberships come in the announced order", {
  d <- native_data(n = 15L, p = 3L)
  args <- grow_args(d = d, ntree = 3L, perf_block = 1L, opt = 0x80000 + 0x3, opt_high = 0x40)
  run <- grow_run(args)
  expect_identical(names(run$result),
                   c("oobEnsbRGR", "allEnsbRGR", "leafCount", "emprRisk", "oobEmprRisk",
                     "emprRiskCart", "oobEmprRiskCart", "nodeMembership", "bootstrapCount",
                     "cTimeInternal"))
  counts <- matrix(run$result$bootstrapCount, nrow = 15L)
  expect_equal(colSums(counts), rep(15L, 3L))
})

test_that("the seeds of a forest are the negated 48271 sequence from the run seed", {
  lehmer <- function(seed, ntree) {
    w <- (-seed) %% 2147483647
    out <- numeric(ntree)
    for (t in seq_len(ntree)) {
      w <- (w * 48271) %% 2147483647
      out[t] <- -w
    }
    as.integer(out)
  }
  run <- grow_run(grow_args(ntree = 4L, seed = -123L, perf_block = 1L, opt = 0x20))
  expect_type(run$result, "list")
  expect_identical(run$result$seed, lehmer(-123L, 4L))
  expect_identical(run$result$optLoGrow, as.integer(0x20 + 0x10 + 0x40 + 0x40000))
  again <- grow_run(grow_args(ntree = 4L, seed = -123L, perf_block = 1L, opt = 0x20))
  expect_identical(again$result$emprRisk, run$result$emprRisk)
})
