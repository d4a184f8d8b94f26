#!/usr/bin/env bash
# Installs what building and testing need, when it is missing: a C++17
# compiler with OpenMP and R's headers come with the machine; CMake,
# GoogleTest and the R packages testthat, callr and MASS are checked here.
set -euo pipefail

need_apt=()
command -v cmake >/dev/null 2>&1 || need_apt+=(cmake)
[ -e /usr/include/gtest/gtest.h ] || need_apt+=(libgtest-dev googletest)
if [ "${#need_apt[@]}" -gt 0 ]; then
  echo "setup: installing ${need_apt[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq >/dev/null
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need_apt[@]}" >/dev/null
fi

Rscript --vanilla -e '
  need <- c("testthat", "callr", "MASS")
  missing <- need[!vapply(need, requireNamespace, logical(1), quietly = TRUE)]
  if (length(missing)) {
    message("setup: installing R packages ", paste(missing, collapse = ", "))
    lib <- Sys.getenv("R_LIBS_USER")
    if (!nzchar(lib) || !dir.exists(lib)) lib <- .libPaths()[1]
    install.packages(missing, repos = "https://cloud.r-project.org", lib = lib, quiet = TRUE)
  }
'
