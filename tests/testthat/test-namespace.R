# The namespace lists its exports and methods by name; these tests catch a
# user-level function or a method added without its NAMESPACE line.

test_that("every talvoro* function and status() are exported", {
  ns <- asNamespace("talvoro")
  functions <- Filter(function(name) is.function(get(name, envir = ns)), ls(ns))
  user_level <- grep("^talvoro|^status$", functions, value = TRUE)
  expect_gt(length(user_level), 0L)
  expect_identical(setdiff(user_level, getNamespaceExports("talvoro")), character(0))
})

test_that("every method of talvoro's classes is registered", {
  ns <- asNamespace("talvoro")
  generics <- c("print", "summary", "predict", "plot", "coef", "close", "status", "format")
  pattern <- sprintf("^(%s)\\.(talvoro.*)$", paste(generics, collapse = "|"))
  methods <- grep(pattern, ls(ns), value = TRUE)
  expect_gt(length(methods), 0L)
  registered <- getNamespaceInfo(ns, "S3methods")
  registered <- paste(registered[, 1L], registered[, 2L], sep = ".")
  expect_identical(setdiff(methods, registered), character(0))
})
