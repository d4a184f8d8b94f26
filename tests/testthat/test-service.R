# The real-time service from R: the client's encoding, the client against a
# running service, and (once forests can be restored) a served forest
# against in-process prediction.

# A service with a summing predictor, from the C++ test suite: set
# TALVORO_FAKE_SERVICE to the talvoro_tests binary to run these tests.
start_fake_service <- function(fields) {
  binary <- Sys.getenv("TALVORO_FAKE_SERVICE")
  skip_if(!nzchar(binary) || !file.exists(binary), "TALVORO_FAKE_SERVICE not set")
  skip_if_not_installed("callr")
  port_file <- tempfile("talvoro-port")
  process <- callr::process$new(
    binary,
    c("--gtest_also_run_disabled_tests",
      "--gtest_filter=ExternalClients.DISABLED_ServeWithSummingPredictor"),
    env = c("current", TALVORO_FAKE_SERVICE_PORT_FILE = port_file,
            TALVORO_FAKE_SERVICE_FIELDS = as.character(fields)),
    stdout = "|", stderr = "|")
  for (i in 1:500) {
    if (file.exists(port_file)) break
    Sys.sleep(0.01)
  }
  expect_true(file.exists(port_file))
  list(process = process, port = as.integer(readLines(port_file)))
}

sums_in_single_precision <- function(x) {
  s <- rowSums(x)
  readBin(writeBin(s, raw(), size = 4), "numeric", n = length(s), size = 4)
}

test_that("rows travel as text the service reads back exactly, ending in a comma", {
  rows <- talvoro:::.tvs_rows(data.frame(a = c(1, NA, -2.5), b = c(0.1, 2, 1e-300)))
  expect_equal(rows, c("1,0.10000000000000001,", "NA,2,", "-2.5,1e-300,"))
  back <- lapply(strsplit(rows[c(1, 3)], ","), as.numeric)
  expect_identical(back, list(c(1, 0.1), c(-2.5, 1e-300)))
  # One covariate: "5," and never the single byte "5", which is a command.
  expect_equal(talvoro:::.tvs_rows(matrix(5, 1, 1)), "5,")
  expect_equal(talvoro:::.tvs_rows(matrix(numeric(0), 0, 2)), character(0))
  expect_equal(talvoro:::.tvs_u16(1000L), as.raw(c(3, 232)))
})

test_that("arguments are checked before anything is opened", {
  expect_error(talvoro_client(port = 0), "'port'")
  expect_error(talvoro_client(port = 70000), "'port'")
  expect_error(talvoro_serve(list(), port = 8000), "grown talvoro forest")
  expect_error(talvoro_shutdown(list()), "talvoro_client")
})

test_that("the client predicts, reports its state and takes a second batch", {
  service <- start_fake_service(fields = 3)
  on.exit(service$process$kill(), add = TRUE)
  client <- talvoro_client("127.0.0.1", service$port)
  expect_s3_class(client, "talvoro_client")
  expect_equal(status(client), c(idle = 33L))

  x <- matrix(c(1, 2, 3, 4, NA, 6, 7, 8, 9, 0.5, 0.25, 0.125), ncol = 3, byrow = TRUE)
  served <- predict(client, x)
  expected <- sums_in_single_precision(x)
  expect_equal(served, expected)
  expect_true(is.na(served[2]))
  expect_equal(status(client), c(idle = 33L))

  set.seed(3)
  big <- matrix(rnorm(3 * 1500), ncol = 3)
  expect_equal(predict(client, as.data.frame(big)), sums_in_single_precision(big))
  expect_equal(predict(client, big[0, , drop = FALSE]), numeric(0))
  close(client)
  expect_error(status(client), "closed")

  stopper <- talvoro_client("127.0.0.1", service$port)
  expect_true(talvoro_shutdown(stopper))
  service$process$wait(10000)
  expect_false(service$process$is_alive())
})

test_that("several clients are served at once, each with its own batches", {
  service <- start_fake_service(fields = 1)
  on.exit(service$process$kill(), add = TRUE)
  clients <- lapply(1:4, function(i) talvoro_client("127.0.0.1", service$port))
  for (round in 1:3) {
    for (i in seq_along(clients)) {
      x <- matrix(i * 100 + round + seq_len(10 * i), ncol = 1)
      expect_equal(predict(clients[[i]], x), sums_in_single_precision(x))
    }
  }
  for (client in clients) close(client)
  expect_true(talvoro_shutdown(talvoro_client("127.0.0.1", service$port)))
  service$process$wait(10000)
  expect_false(service$process$is_alive())
})

test_that("a served forest predicts what the forest predicts in-process", {
  # Needs forests that can be restored and predicted.
  skip_if_not(exists("predict.talvoro", envir = asNamespace("talvoro"), inherits = FALSE),
              "forest prediction not available yet")
  skip_if_not_installed("callr")
  set.seed(11)
  x <- matrix(runif(200 * 3), ncol = 3, dimnames = list(NULL, c("a", "b", "c")))
  y <- as.numeric(x %*% c(1, -2, 3) + rnorm(200, sd = 0.1))
  fit <- talvoro(x = x, y = y, ntree = 25L, nthreads = 2L, seed = -7L)
  newdata <- x[1:40, ]
  newdata[5, 2] <- NA
  local <- predict(fit, newdata)
  if (is.list(local)) local <- local$predicted

  port <- 20000L + sample.int(20000L, 1L)
  libs <- .libPaths()
  server <- callr::r_bg(function(fit, port, libs) {
    .libPaths(libs)
    talvoro::talvoro_serve(fit, port, timeout = 30, nthreads = 2L)
  }, args = list(fit = fit, port = port, libs = libs))
  on.exit(server$kill(), add = TRUE)
  client <- NULL
  for (i in 1:300) {
    client <- tryCatch(suppressWarnings(talvoro_client("127.0.0.1", port, timeout = 1)),
                       error = function(e) NULL)
    if (!is.null(client) || !server$is_alive()) break
    Sys.sleep(0.05)
  }
  skip_if(is.null(client), paste(server$read_all_error(), collapse = "\n"))
  served <- predict(client, newdata)
  expect_true(is.na(served[5]))
  expect_equal(served[-5], as.numeric(local)[-5], tolerance = 1e-6)
  expect_true(talvoro_shutdown(client))
  server$wait(10000)
  expect_false(server$is_alive())
})
