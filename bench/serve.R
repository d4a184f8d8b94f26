# Throughput and latency of the real-time service beside in-process
# prediction.  Run by hand:
#   Rscript bench/serve.R [LIBDIR]
# With TALVORO_FAKE_SERVICE set to the C++ test binary (talvoro_tests), the
# clients talk to its summing test service instead of a served forest: that
# measures what the network side costs on its own.
#
# For 1, 4 and 16 concurrent clients (each its own R process) sending
# batches of 1, 100 and 1000 rows: predictions per second, median and 99th
# percentile batch latency, and in-process predict() on the same batches.
# Goal: with 16 clients and batches of 100 rows, at least half of the
# in-process rate, and a median batch latency under 5 ms.

args <- commandArgs(trailingOnly = TRUE)
if (length(args) >= 1L) .libPaths(c(args[1L], .libPaths()))
suppressPackageStartupMessages(library(talvoro))
stopifnot(requireNamespace("callr", quietly = TRUE))

ntree <- 500L
p <- 10L
setting <- function(name, default) {
  as.integer(strsplit(Sys.getenv(name, default), ",")[[1]])
}
client_counts <- setting("TALVORO_BENCH_CLIENTS", "1,4,16")
batch_sizes <- setting("TALVORO_BENCH_BATCHES", "1,100,1000")
rows_per_client <- as.integer(Sys.getenv("TALVORO_BENCH_ROWS", "20000"))   # each client sends about this many rows per setting
threads <- as.integer(Sys.getenv("TALVORO_BENCH_THREADS", parallel::detectCores()))
# TALVORO_BENCH_HCUT=0 serves a CART forest; by default the forest is
# grown with talvoro()'s defaults (lasso leaves restricted to their range).
hcut <- Sys.getenv("TALVORO_BENCH_HCUT")

set.seed(2026)
n <- 2000L
x <- matrix(runif(n * p), n, p, dimnames = list(NULL, paste0("x", seq_len(p))))
y <- as.numeric(x %*% seq(1, 2, length.out = p) + sin(4 * x[, 1]) + rnorm(n, sd = 0.2))
pool <- matrix(runif(50000L * p), ncol = p, dimnames = list(NULL, colnames(x)))

fake <- Sys.getenv("TALVORO_FAKE_SERVICE")
free_port <- function() 20000L + sample.int(30000L, 1L)

start_service <- function() {
  if (nzchar(fake)) {
    port_file <- tempfile("talvoro-port")
    proc <- callr::process$new(fake,
      c("--gtest_also_run_disabled_tests",
        "--gtest_filter=ExternalClients.DISABLED_ServeWithSummingPredictor"),
      env = c("current", TALVORO_FAKE_SERVICE_PORT_FILE = port_file,
              TALVORO_FAKE_SERVICE_FIELDS = as.character(p)),
      stdout = "|", stderr = "|")
    while (!file.exists(port_file)) Sys.sleep(0.01)
    return(list(proc = proc, port = as.integer(readLines(port_file)), fit = NULL))
  }
  fit <- if (nzchar(hcut)) {
    talvoro(x = x, y = y, ntree = ntree, hcut = as.integer(hcut), nthreads = threads)
  } else {
    talvoro(x = x, y = y, ntree = ntree, nthreads = threads)
  }
  port <- free_port()
  proc <- callr::r_bg(function(fit, port, libs, threads) {
    .libPaths(libs)
    talvoro::talvoro_serve(fit, port, timeout = 120, nthreads = threads)
  }, args = list(fit = fit, port = port, libs = .libPaths(), threads = threads))
  list(proc = proc, port = port, fit = fit)
}

connect <- function(port) {
  for (i in 1:600) {
    client <- tryCatch(suppressWarnings(talvoro_client("127.0.0.1", port, timeout = 5)),
                       error = function(e) NULL)
    if (!is.null(client)) return(client)
    Sys.sleep(0.05)
  }
  stop("the service did not come up")
}

now <- function() as.numeric(Sys.time())

# One client process: connects, prepares its batches, says it is ready,
# waits for the start file, sends its batches and returns the latency of
# each batch in seconds.
client_job <- function(libs, port, pool, batch, count, ready_file, start_file, seed) {
  .libPaths(libs)
  library(talvoro)
  now <- function() as.numeric(Sys.time())
  set.seed(seed)
  client <- talvoro_client("127.0.0.1", port)
  on.exit(close(client))
  batches <- lapply(seq_len(count), function(i) pool[sample.int(nrow(pool), batch), , drop = FALSE])
  predict(client, batches[[1L]])
  file.create(ready_file)
  while (!file.exists(start_file)) Sys.sleep(0.001)
  latency <- numeric(count)
  for (i in seq_len(count)) {
    t0 <- now()
    predict(client, batches[[i]])
    latency[i] <- now() - t0
  }
  latency
}

run_setting <- function(port, clients, batch) {
  count <- max(5L, as.integer(rows_per_client / batch))
  count <- min(count, 2000L)
  start_file <- tempfile("talvoro-start")
  ready_files <- vapply(seq_len(clients), function(k) tempfile("talvoro-ready"), "")
  jobs <- lapply(seq_len(clients), function(k) {
    callr::r_bg(client_job, args = list(libs = .libPaths(), port = port, pool = pool,
                                        batch = batch, count = count,
                                        ready_file = ready_files[k], start_file = start_file,
                                        seed = k))
  })
  # Every client connected and prepared before the clock starts.
  while (!all(file.exists(ready_files))) {
    dead <- !vapply(jobs, function(job) job$is_alive(), TRUE) & !file.exists(ready_files)
    if (any(dead)) stop("a client failed: ", jobs[[which(dead)[1L]]]$read_all_error())
    Sys.sleep(0.01)
  }
  t0 <- now()
  file.create(start_file)
  latency <- unlist(lapply(jobs, function(job) {
    job$wait()
    job$get_result()
  }))
  wall <- now() - t0
  c(rate = clients * count * batch / wall, median_ms = 1000 * stats::median(latency),
    p99_ms = 1000 * stats::quantile(latency, 0.99, names = FALSE))
}

# In-process predict() restores the whole forest on every call, so a few
# dozen batches give its rate.
in_process_rate <- function(fit, batch) {
  if (is.null(fit)) return(NA_real_)
  count <- max(5L, min(40L, as.integer(rows_per_client / batch)))
  batches <- lapply(seq_len(count), function(i) pool[sample.int(nrow(pool), batch), , drop = FALSE])
  t0 <- now()
  for (b in batches) predict(fit, b, nthreads = threads)
  count * batch / (now() - t0)
}

load_before <- readLines("/proc/loadavg", warn = FALSE)
service <- start_service()
probe <- connect(service$port)
close(probe)

rows <- list()
for (batch in batch_sizes) {
  local <- in_process_rate(service$fit, batch)
  for (clients in client_counts) {
    r <- run_setting(service$port, clients, batch)
    rows[[length(rows) + 1L]] <- data.frame(
      clients = clients, batch = batch, served_per_s = round(r[["rate"]]),
      median_ms = round(r[["median_ms"]], 2), p99_ms = round(r[["p99_ms"]], 2),
      in_process_per_s = round(local), ratio = round(r[["rate"]] / local, 2))
  }
}

talvoro_shutdown(connect(service$port))
table <- do.call(rbind, rows)
cat(if (nzchar(fake)) "Summing test service (network side only)" else
      sprintf("Forest of %d trees (%s), %d covariates, %d training cases, %d threads", ntree,
              if (nzchar(hcut)) paste("hcut", hcut) else "talvoro() defaults", p, n, threads),
    "\n")
cat("Load average before / after:", load_before, "/", readLines("/proc/loadavg", warn = FALSE), "\n")
print(table, row.names = FALSE)
