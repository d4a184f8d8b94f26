# Argument lists for the three native routines, laid out as the library
# expects them, with small defaults that individual tests override.

native_call <- function(routine, args) {
  do.call(.Call, c(list(routine), unname(args), list(PACKAGE = "talvoro")))
}

native_data <- function(n = 20L, p = 3L, seed = 1L) {
  set.seed(seed)
  x <- matrix(runif(n * p), n, p)
  y <- as.numeric(x %*% seq_len(p) + rnorm(n, sd = 0.1))
  list(x = x, y = y, n = n, p = p)
}

tuning_list <- function(nfolds = 5L, nlambda = 20L, lambda = NULL) {
  list(as.integer(nlambda), lambda, 1e-3, 1e-7, 1e-4, 100000L, 0L, NULL, as.integer(nfolds))
}

grow_args <- function(d = native_data(), ntree = 2L, seed = -1L, opt = 0L, opt_high = 0L,
                      opt_local = 0L, tuning = tuning_list(), basis = NULL,
                      augmentation = NULL, lot = list(0L, 4L, 0L, NULL, NULL),
                      perf_block = 0L, threads = 1L) {
  list(
    trace = 0L, seed = as.integer(seed), opt = as.integer(opt), opt_high = as.integer(opt_high),
    opt_local = as.integer(opt_local), ntree = as.integer(ntree), n = as.integer(d$n),
    subject = list(NULL, NULL, NULL, NULL),
    split_rule = 5L, nsplit = 0L, mtry = as.integer(d$p), node_size = 1L,
    lot = lot,
    rtarget = list(1L, 1L),
    response_info = list(1L, "R", NULL, NULL, NULL, 0L, NULL),
    response_levels = NULL, response = matrix(d$y, ncol = 1),
    time_interest = list(0L, NULL),
    covariate_info = list(as.integer(d$p), rep("R", d$p), NULL, NULL),
    covariate_levels = NULL, x = d$x,
    augmentation = augmentation, basis = basis, tuning = tuning,
    perf_block = as.integer(perf_block), threads = as.integer(threads)
  )
}

pred_args <- function(d = native_data(), ntree = 1L, node_count = 1L, opt = 0L, opt_local = 0L,
                      basis = NULL, weights = NULL, m = 0L, fbasis = NULL, beta_width = 1L) {
  list(
    trace = 0L, seed = -1L, opt = as.integer(opt), opt_high = 0L, opt_local = as.integer(opt_local),
    ntree = as.integer(ntree), n = as.integer(d$n),
    subject = list(NULL, NULL, NULL, NULL),
    hcut = 0L, split_rule = 5L, rtarget = list(1L, 1L),
    response_info = list(1L, "R", NULL, NULL, NULL, 0L, NULL),
    response_levels = NULL, response = matrix(d$y, ncol = 1),
    covariate_info = list(as.integer(d$p), rep("R", d$p), NULL, NULL),
    covariate_levels = NULL, x = d$x, augmentation = NULL, basis = basis,
    weights = weights, m = as.integer(m), fresponse = NULL, fx = NULL, faugmentation = NULL,
    fbasis = fbasis, node_count = node_count,
    leaf_count = rep(1L, ntree), seeds = rep(-1L, ntree),
    tree_id = rep(1L, node_count), node_id = rep(1L, node_count), node_sz = rep(1L, node_count),
    brnode_id = rep(0L, node_count), ybar = rep(0, node_count), ystar = rep(0, node_count),
    betaz = rep(0, node_count), betap = rep(0, node_count * beta_width),
    beta_width = as.integer(beta_width),
    rmbr_ct = 1L, ombr_ct = 0L, rmbr_id = 1L, ombr_id = 0L,
    get_tree = NULL, perf_block = 0L, realtime = NULL, threads = 1L
  )
}

cdl_args <- function(d = native_data(), tuning = tuning_list(), seed = -1L, threads = 1L) {
  list(
    trace = 0L, seed = as.integer(seed), opt = 0L, opt_high = 0L, opt_local = 0L,
    n = as.integer(d$n), response_info = list(1L, "R", NULL, NULL),
    response_levels = NULL, response = matrix(d$y, ncol = 1),
    covariate_info = list(as.integer(d$p), rep("R", d$p), NULL, NULL),
    covariate_levels = NULL, x = d$x, rtarget = list(1L, 1L),
    tuning = tuning, threads = as.integer(threads)
  )
}

# A valid basis dictionary for n cases and a dictionary of `terms` columns:
# one source per term, each term its own source to the first power.
basis_list <- function(n, terms, center = 0L) {
  list(1L, as.integer(terms), runif(n * terms), as.integer(terms),
       seq_len(terms + 1L), seq_len(terms), rep(1L, terms), rep(as.integer(center), terms))
}

# A client of the service a background process is starting on `port`, once
# it listens; NULL when the process ends first or the service never comes up.
client_when_up <- function(port, process) {
  for (i in 1:600) {
    client <- tryCatch(suppressWarnings(talvoro_client("127.0.0.1", port, timeout = 5)),
                       error = function(e) NULL)
    if (!is.null(client)) return(client)
    if (!process$is_alive()) return(NULL)
    Sys.sleep(0.05)
  }
  NULL
}

# Runs `lines` of R in a child Rscript that sees this session's libraries,
# with `args` on its command line and, when `cap_kb` is given, its address
# space capped (so that allocations fail); the child's output lines, with
# the attribute "status" when it did not end normally.
run_child_r <- function(lines, args = character(0), cap_kb = NULL) {
  script <- tempfile(fileext = ".R")
  writeLines(c(sprintf(".libPaths(c(%s))", paste(deparse(.libPaths()), collapse = "")), lines),
             script)
  command <- paste(c("exec", shQuote(file.path(R.home("bin"), "Rscript")), "--vanilla",
                     shQuote(script), shQuote(args), "2>&1"), collapse = " ")
  if (!is.null(cap_kb)) command <- sprintf("ulimit -v %d; %s", as.integer(cap_kb), command)
  suppressWarnings(system2("bash", c("-c", shQuote(command)), stdout = TRUE, stderr = TRUE))
}
