# The real-time service from R: the client's encoding, the client against a
# running service, and a served forest against in-process prediction.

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

# A port no one listens on at the moment of asking.
free_port <- function() {
  for (i in 1:50) {
    port <- 20000L + sample.int(30000L, 1L)
    socket <- tryCatch(serverSocket(port), error = function(e) NULL)
    if (!is.null(socket)) {
      close(socket)
      return(port)
    }
  }
  skip("no free port found")
}

test_that("values travel as fixed-width text the service reads back exactly", {
  fields <- function(v) strsplit(rawToChar(talvoro:::.tvs_fields(v)), ",")[[1]]
  text <- fields(c(1, 0.1, -2.5, 0, NA, Inf, -Inf))
  expect_identical(nchar(text), rep(24L, 7L))
  expect_identical(text[1:4], c(" 0x1.0000000000000p+0000", " 0x1.999999999999ap-0004",
                                "-0x1.4000000000000p+0001", " 0x0.0000000000000p+0000"))
  # "NA": the service cannot read it and refuses the row.
  expect_identical(trimws(text[5:7]), c("NA", "Inf", "-Inf"))
  # Any double comes back bit for bit (R's reader stops at the normal
  # range; the service's strtod also reads subnormals back, a C++ test).
  set.seed(3)
  v <- c(runif(500) * 10^runif(500, -300, 300) * sample(c(-1, 1), 500, TRUE),
         2^(-1022:1023), .Machine$double.xmax, .Machine$double.eps)
  expect_identical(as.numeric(fields(v)), v)
})

test_that("arguments are checked before anything is opened", {
  expect_error(talvoro_client(port = 0), "'port'")
  expect_error(talvoro_client(port = 70000), "'port'")
  expect_error(talvoro_serve(list(), port = 8000), "grown talvoro forest")
  expect_error(talvoro_shutdown(list()), "talvoro_client")
  expect_error(talvoro_client(host = NA_character_, port = 8000), "'host'")
  expect_error(talvoro_client(port = 8000, timeout = -1), "'timeout'")
  expect_error(talvoro_client("::1", 8000), "IPv6 is not supported")
  for (columns in list(c("a", "a"), c("a", NA), character(0), 1:2)) {
    expect_error(talvoro_client(port = 8000, columns = columns), "'columns' must be",
                 info = deparse(columns))
  }
  # A name that never resolves (the .invalid domain) is not an address.
  expect_error(talvoro_client("no-such-host.invalid", 8000),
               "talvoro: cannot find the host 'no-such-host.invalid'", fixed = TRUE)
  fit <- talvoro(x = matrix(runif(40), 20, 2), y = runif(20), ntree = 2L, hcut = 0L,
                 nthreads = 1L, seed = -1L)
  expect_error(talvoro_serve(fit, 8000, host = "no-such-host.invalid"),
               "cannot find the address 'no-such-host.invalid' to listen on", fixed = TRUE)
  # An address of the documentation range, which no machine holds.
  expect_error(talvoro_serve(fit, 8000, host = "192.0.2.1"),
               "cannot listen on '192.0.2.1': it is not an address of this machine",
               fixed = TRUE)
})

test_that("a client that cannot connect says so, and a closed client refuses to work", {
  port <- free_port()
  expect_error(talvoro_client("127.0.0.1", port, timeout = 2),
               paste0("talvoro: cannot connect to 127.0.0.1:", port))
  service <- start_fake_service(fields = 2)
  on.exit(service$process$kill(), add = TRUE)
  client <- talvoro_client("127.0.0.1", service$port)
  expect_error(predict(client, matrix(1, 1, 2), wait = -1), "'wait'")
  # Errors in the arguments leave the client as it was.
  expect_error(predict(client, array(1, c(1, 2, 1))), "'newdata' must be a matrix or a data frame")
  expect_error(predict(client, NULL), "'newdata' must be a matrix or a data frame")
  expect_error(predict(client, c(1, 2), wiat = 1), "unused argument to predict(): wiat",
               fixed = TRUE)
  expect_equal(predict(client, c(1, 2)), 3)
  expect_identical(predict(client, numeric(0)), numeric(0))
  # Named columns: taken by name, extra ones left out, missing ones named.
  named <- talvoro_client("127.0.0.1", service$port, columns = c("a", "b"))
  expect_equal(predict(named, cbind(b = 2, y = 100, a = 1)), 3)
  expect_error(predict(named, cbind(a = 1, c = 2)), "'newdata' lacks the columns b")
  expect_error(predict(named, matrix(1, 1, 3)), "must hold the 2 columns a, b")
  close(named)
  expect_output(print(client), "talvoro service client for 127.0.0.1")
  expect_true(close(client))
  expect_false(close(client))
  expect_output(print(client), "(closed)", fixed = TRUE)
  expect_error(predict(client, matrix(1, 1, 2)), "the client is closed")
  expect_true(talvoro_shutdown(talvoro_client("127.0.0.1", service$port)))
})

test_that("a client waiting for a silent service stops at its time-out or an interrupt", {
  skip_on_os("windows")
  # A listening socket that never accepts: connections complete, no reply
  # ever comes.  Before, the time-out was told as a full service, and the
  # wait without limit took no interrupt at all (the second kill ends that).
  child <- c(
    "library(talvoro)",
    "port <- as.integer(commandArgs(TRUE)[1])",
    "silent <- serverSocket(port)",
    "told <- tryCatch(talvoro_client('127.0.0.1', port, timeout = 0.5), error = conditionMessage)",
    "cat('TIMEOUT:', told, '\n')",
    "pid <- Sys.getpid()",
    "guard <- system(sprintf('(sleep 1; kill -INT %d; sleep 30; kill -TERM %d) > /dev/null 2>&1 & echo $!', pid, pid), intern = TRUE)",
    "r <- tryCatch({talvoro_client('127.0.0.1', port, timeout = 0); 'answered'},",
    "              interrupt = function(e) 'an interrupt condition',",
    "              error = function(e) conditionMessage(e))",
    "cat('RESULT:', r, '\n')",
    "tools::pskill(as.integer(guard))")
  out <- run_child_r(child, args = free_port())
  expect_true(any(out == "TIMEOUT: talvoro: the service did not answer within 'timeout' seconds "),
              info = paste(out, collapse = "\n"))
  # An interrupt before the wait began (a loaded machine) is R's own.
  expect_true(any(out %in% c("RESULT: talvoro: interrupted while waiting for the service ",
                             "RESULT: an interrupt condition ")),
              info = paste(out, collapse = "\n"))
})

test_that("the client predicts, reports its state and takes a second batch", {
  service <- start_fake_service(fields = 3)
  on.exit(service$process$kill(), add = TRUE)
  client <- talvoro_client("127.0.0.1", service$port)
  expect_s3_class(client, "talvoro_client")
  expect_equal(status(client), c(idle = 33L))

  x <- matrix(c(1, 2, 3, 4, NA, 6, 7, 8, 9, 0.5, 0.25, 0.125), ncol = 3, byrow = TRUE)
  expect_warning(served <- predict(client, x), "refused 1 of 4 rows")
  expected <- sums_in_single_precision(x)
  expect_equal(served, expected)
  expect_true(is.na(served[2]))
  expect_null(attributes(served))
  expect_equal(status(client), c(idle = 33L))
  # Rows of the wrong width are refused, each of them.
  expect_warning(narrow <- predict(client, x[, 1:2]), "refused 4 of 4 rows")
  expect_identical(narrow, rep(NA_real_, 4))
  # No limit on the wait, whether said as 0 or as Inf.
  for (wait in c(0, Inf)) {
    expect_equal(predict(client, x[-2, ], wait = wait), expected[-2], info = wait)
  }

  set.seed(3)
  big <- matrix(rnorm(3 * 1500), ncol = 3)
  expect_equal(predict(client, as.data.frame(big)), sums_in_single_precision(big))
  expect_equal(predict(client, big[0, , drop = FALSE]), numeric(0))
  close(client)
  expect_error(status(client), "closed")
  # A service holding its most connections closes a new one at once, which
  # the client says when it is made (it was the first request's "closed the
  # connection").
  held <- lapply(1:63, function(i) talvoro_client("127.0.0.1", service$port))
  expect_error(talvoro_client("127.0.0.1", service$port), "holds at most 63 connections")
  close(held[[1]])
  again <- talvoro_client("127.0.0.1", service$port)
  expect_equal(status(again), c(idle = 33L))
  for (k in c(seq_along(held)[-1], 0)) close(if (k == 0) again else held[[k]])

  # A handle read back from a file has no connection behind it: closed,
  # though nobody closed it.
  bystander <- talvoro_client("127.0.0.1", service$port)
  expect_output(print(bystander), paste0("127.0.0.1:", service$port, "$"))
  saved <- tempfile(fileext = ".rds")
  saveRDS(bystander, saved)
  expect_output(print(readRDS(saved)), "(closed)", fixed = TRUE)
  expect_error(status(readRDS(saved)), "the client is closed", fixed = TRUE)
  close(bystander)
  # A pointer that is no connection of this package is refused, never read.
  foreign <- getNativeSymbolInfo("entryGrow", "talvoro")$address
  expect_error(.Call("tvClientClose", foreign, PACKAGE = "talvoro"), "not a service connection")
  expect_error(.Call("tvClientPredict", foreign, matrix(1, 1, 3), 1, PACKAGE = "talvoro"),
               "not a service connection")
  expect_false(.Call("tvClientIsOpen", foreign, PACKAGE = "talvoro"))

  stopper <- talvoro_client("127.0.0.1", service$port)
  expect_true(talvoro_shutdown(stopper))
  service$process$wait(10000)
  expect_false(service$process$is_alive())
})

test_that("rows too long for one message are counted apart from refused ones", {
  service <- start_fake_service(fields = 4000)
  on.exit(service$process$kill(), add = TRUE)
  client <- talvoro_client("127.0.0.1", service$port)
  # Small whole numbers fit one message as decimal text; 4000 values of
  # seventeen digits do not.
  x <- rbind(rep(1, 4000), runif(4000), c(NA, rep(1, 3999)))
  expect_warning(
    expect_warning(served <- predict(client, x), "1 of 3 rows are too long to send to the service"),
    "the service refused 1 of 3 rows")
  expect_identical(served, c(4000, NA, NA))
  close(client)
  expect_true(talvoro_shutdown(talvoro_client("127.0.0.1", service$port)))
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

# talvoro_serve() in a background R process, and a client once it listens.
serve_in_background <- function(fit, timeout = 30) {
  skip_if_not_installed("callr")
  port <- free_port()
  server <- callr::r_bg(function(fit, port, libs, timeout) {
    .libPaths(libs)
    talvoro::talvoro_serve(fit, port, timeout = timeout, nthreads = 2L)
  }, args = list(fit = fit, port = port, libs = .libPaths(), timeout = timeout))
  client <- client_when_up(port, server)
  if (is.null(client)) {
    server$kill()
    fail(paste(c("the service did not come up", server$read_all_error()), collapse = "\n"))
  }
  list(server = server, client = client, port = port)
}

in_single_precision <- function(v) readBin(writeBin(v, raw(), size = 4), "numeric", n = length(v), size = 4)

forest_data <- function(n = 200L) {
  set.seed(11)
  x <- matrix(runif(n * 3), ncol = 3, dimnames = list(NULL, c("a", "b", "c")))
  y <- as.numeric(x %*% c(1, -2, 3) + (x[, 1] > 0.5) + rnorm(n, sd = 0.1))
  list(x = x, y = y)
}

test_that("a served forest predicts what the forest predicts in-process", {
  d <- forest_data()
  fits <- list(
    cart = talvoro(x = d$x, y = d$y, ntree = 25L, hcut = 0L, nthreads = 2L, seed = -7L),
    lasso = talvoro(x = d$x, y = d$y, ntree = 8L, hcut = 2L, node.restrict = FALSE,
                    nodesize = 20L, nthreads = 2L, seed = -7L),
    # The defaults: lasso leaves restricted to what they saw, through the
    # design's own dictionary, whose terms beyond the covariates the
    # service computes for each observation.
    restricted = talvoro(x = d$x, y = d$y, ntree = 8L, nthreads = 2L, seed = -7L),
    centered = talvoro(x = d$x, y = d$y, ntree = 6L, hcut = 1L, node.center = TRUE,
                       node.restrict = FALSE, nthreads = 2L, seed = -7L),
    # A basis of its own at hcut 1: rows are refused by that hcut, as
    # predict() refuses them, though its design has squares and products.
    basis = talvoro(x = d$x, y = d$y, ntree = 6L, hcut = 1L, node.center = TRUE,
                    basis = talvoro_basis(~ a + b + c + I(a^2) + a:b, as.data.frame(d$x)),
                    nthreads = 2L, seed = -7L))
  for (kind in c("lasso", "restricted", "centered", "basis")) {
    expect_gt(sum(fits[[kind]]$lassoLeafCount), 0, label = kind)
  }
  set.seed(5)
  newdata <- rbind(d$x[1:20, ], matrix(runif(30, -0.2, 1.2), ncol = 3))
  newdata[5, 2] <- NA
  for (kind in names(fits)) {
    fit <- fits[[kind]]
    local <- predict(fit, newdata)$predictions
    service <- serve_in_background(fit)
    on.exit(service$server$kill(), add = TRUE)
    # A row with a missing value cannot be written as a number; the
    # service refuses it and the client gives NA.
    expect_warning(served <- predict(service$client, newdata), "refused 1 of 30 rows",
                   info = kind)
    expect_true(is.na(served[5]), info = kind)
    expect_equal(served[-5], in_single_precision(local[-5]), tolerance = 1e-6, info = kind)
    # A second batch on a second connection, one row at a time.
    other <- talvoro_client("127.0.0.1", service$port)
    one <- vapply(6:9, function(i) predict(other, newdata[i, , drop = FALSE]), numeric(1))
    expect_identical(one, served[6:9], info = kind)
    close(other)
    # A client that knows the forest's columns takes them by name.
    named <- talvoro_client("127.0.0.1", service$port, columns = fit)
    shuffled <- as.data.frame(newdata[-5, c("c", "a", "b")])
    expect_identical(predict(named, shuffled), served[-5], info = kind)
    # Other columns, text among them, are no concern of the service.
    shuffled$label <- "row"
    expect_identical(predict(named, shuffled), served[-5], info = kind)
    close(named)
    # A lasso forest refuses infinite covariates, as predict() does; a CART
    # forest splits them like any other value.
    infinite <- newdata[6:7, , drop = FALSE]
    infinite[2, 1] <- Inf
    if (kind == "cart") {
      expect_equal(predict(service$client, infinite),
                   in_single_precision(predict(fit, infinite)$predictions), tolerance = 1e-6)
    } else {
      expect_warning(refused <- predict(service$client, infinite), "refused 1 of 2 rows",
                     info = kind)
      expect_identical(refused, c(served[6], NA), info = kind)
      # From hcut = 2, also a covariate whose square overflows.
      infinite[2, 1] <- 1e200
      if (fit$hcut >= 2L) {
        expect_warning(predict(service$client, infinite), "refused 1 of 2 rows", info = kind)
      } else {
        expect_equal(predict(service$client, infinite),
                     in_single_precision(predict(fit, infinite)$predictions), tolerance = 1e-6,
                     info = kind)
      }
    }
    expect_true(talvoro_shutdown(service$client))
    service$server$wait(20000)
    expect_false(service$server$is_alive(), info = kind)
    expect_null(service$server$get_result())
  }
})

test_that("a forest grown with augment columns is served from rows that carry them", {
  d <- forest_data()
  augment <- function(x) cbind(s1 = sin(3 * x[, "a"]), ab = x[, "a"] * x[, "b"])
  fit <- talvoro(x = d$x, y = d$y, ntree = 6L, augment = augment(d$x), node.restrict = FALSE,
                 nthreads = 2L, seed = -7L)
  expect_gt(sum(fit$lassoLeafCount), 0)
  set.seed(6)
  newdata <- matrix(runif(45, -0.1, 1.1), ncol = 3, dimnames = list(NULL, colnames(d$x)))
  local <- predict(fit, newdata, augment = augment(newdata))$predictions
  service <- serve_in_background(fit)
  on.exit(service$server$kill(), add = TRUE)
  # The covariates, then the augment columns, as the forest's columns.
  served <- predict(service$client, cbind(newdata, augment(newdata)))
  expect_equal(served, in_single_precision(local), tolerance = 1e-6)
  named <- talvoro_client("127.0.0.1", service$port, columns = fit)
  expect_identical(predict(named, cbind(augment(newdata), newdata)[, 5:1]), served)
  close(named)
  expect_true(talvoro_shutdown(service$client))
  service$server$wait(20000)
  expect_false(service$server$is_alive())
})

test_that("an idle service ends after its time-out", {
  d <- forest_data(60L)
  fit <- talvoro(x = d$x, y = d$y, ntree = 5L, hcut = 0L, nthreads = 1L, seed = -3L)
  service <- serve_in_background(fit, timeout = 1)
  on.exit(service$server$kill(), add = TRUE)
  expect_equal(length(predict(service$client, d$x[1:3, ])), 3L)
  # A client left open while its service ends is shown closed.
  bystander <- talvoro_client("127.0.0.1", service$port)
  close(service$client)
  service$server$wait(20000)
  expect_false(service$server$is_alive())
  expect_null(service$server$get_result())
  expect_output(print(bystander), "(closed)", fixed = TRUE)
  close(bystander)

  # Without a time-out it serves until it is shut down.
  service <- serve_in_background(fit, timeout = Inf)
  on.exit(service$server$kill(), add = TRUE)
  Sys.sleep(1.5)
  expect_true(service$server$is_alive())
  # A second service cannot take the same port.
  capture.output(expect_error(talvoro_serve(fit, service$port, nthreads = 1L),
                              "another program is using it", fixed = TRUE))
  expect_equal(predict(service$client, d$x[1:3, ]),
               in_single_precision(predict(fit, d$x[1:3, ])$predictions), tolerance = 1e-6)
  expect_true(talvoro_shutdown(service$client))
  service$server$wait(20000)
  expect_false(service$server$is_alive())
  expect_null(service$server$get_result())
})

test_that("forests whose basis variables are not the covariates are not served", {
  d <- forest_data(80L)
  data <- data.frame(d$x, z = runif(80), y = d$y)
  basis <- talvoro_basis(~ a + b + z, data)
  fit <- talvoro(y ~ a + b + c, data = data, ntree = 2L, hcut = 1L, node.restrict = TRUE,
                 basis = basis, nthreads = 1L, seed = -3L)
  expect_error(talvoro_serve(fit, port = 8000), "basis variables are not its covariates")
})

test_that("the Python client speaks the same protocol", {
  python <- Sys.which("python3")
  skip_if(!nzchar(python), "python3 not found")
  script <- system.file("clients", "talvoro_client.py", package = "talvoro")
  expect_true(nzchar(script))
  service <- start_fake_service(fields = 3)
  on.exit(service$process$kill(), add = TRUE)
  out <- suppressWarnings(system2(python, c(shQuote(script), "127.0.0.1", service$port,
                                            "--self-test", "--fields", "3", "--expect-sum"),
                                  stdout = TRUE, stderr = TRUE))
  expect_identical(attr(out, "status"), NULL, info = paste(out, collapse = "\n"))
  expect_true(any(out == "self-test passed"), info = paste(out, collapse = "\n"))
  expect_false(any(grepl("^FAIL", out)), info = paste(out, collapse = "\n"))
  rows <- tempfile(fileext = ".csv")
  write.csv(data.frame(a = c(1, 2), b = c(0.5, NA), c = c(0.25, 3)), rows, row.names = FALSE)
  csv <- system2(python, c(shQuote(script), "127.0.0.1", service$port, "--csv", shQuote(rows)),
                 stdout = TRUE, stderr = TRUE)
  # The refused row is counted, as the R client warns of it.
  expect_identical(csv, c("1.75", "NA", "talvoro: the service refused 1 of 2 rows (printed as NA)"))
  # Rows too long for one message, a NaN given as text, and a wait that is
  # no number: counted, missing, refused before anything is sent.
  api <- c(
    "import sys, warnings",
    sprintf("sys.path.insert(0, %s)", shQuote(dirname(script))),
    "from talvoro_client import TalvoroClient",
    sprintf("c = TalvoroClient('127.0.0.1', %d)", service$port),
    "with warnings.catch_warnings(record = True) as seen:",
    "    warnings.simplefilter('always')",
    "    p = c.predict([[1.0, 2.0, 'nan'], [0.12345678901234566] * 4000], wait = 10)",
    "print(p, c.refused_rows, c.too_long_rows, len(seen))",
    "try:",
    "    c.predict([[1.0, 2.0, 3.0]], wait = float('nan'))",
    "except ValueError as e:",
    "    print(e, c.status())",
    "try:",
    "    TalvoroClient('127.0.0.1', 65536 + %d)" ,
    "except ValueError as e:",
    "    print(e)")
  api[14] <- sprintf(api[14], service$port)
  probe <- tempfile(fileext = ".py")
  writeLines(api, probe)
  said <- system2(python, shQuote(probe), stdout = TRUE, stderr = TRUE)
  expect_identical(said, c("[None, None] 2 1 1",
                           "'wait' must be a number of seconds, 0 or more 33",
                           "'port' must be a whole number from 1 to 65535"))
  expect_true(talvoro_shutdown(talvoro_client("127.0.0.1", service$port)))
  service$process$wait(10000)
  expect_false(service$process$is_alive())
  # Its command line says what went wrong in one line, as the R client does.
  gone <- suppressWarnings(system2(python, c(shQuote(script), "127.0.0.1", service$port,
                                             "--status"), stdout = TRUE, stderr = TRUE))
  expect_identical(attr(gone, "status"), 1L)
  expect_identical(as.character(gone),
                   sprintf("talvoro: cannot connect to 127.0.0.1:%d (Connection refused)",
                           service$port))
})
