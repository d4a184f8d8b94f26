# R CMD check runs the testthat tests through this file; make test runs
# them directly (tools/run-testthat.R) and checks the package without them.
library(testthat)
library(talvoro)

test_check("talvoro")
