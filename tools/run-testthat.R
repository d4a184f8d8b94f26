# Runs tests/testthat against the installed package and prints the number
# of tests (test_that blocks) that passed and failed.
args <- commandArgs(trailingOnly = TRUE)
.libPaths(c(args[1], .libPaths()))
suppressPackageStartupMessages({
  library(testthat)
  library(talvoro)
})
options(testthat.progress.max_fails = 10000L)
results <- testthat::test_dir("tests/testthat", reporter = testthat::SummaryReporter$new(),
                              stop_on_failure = FALSE, stop_on_warning = FALSE,
                              load_package = "none")
df <- as.data.frame(results)
bad <- df$failed > 0 | df$error
ok <- !bad & !df$skipped
cat(sprintf("testthat: %d passed, %d failed, %d skipped\n", sum(ok), sum(bad), sum(df$skipped & !bad)))
cat(sprintf("testthat-counts %d %d\n", sum(ok), sum(bad)))
