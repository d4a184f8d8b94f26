#!/usr/bin/env bash
# Runs every test: the C++ unit tests, the same tests under AddressSanitizer
# and UndefinedBehaviorSanitizer, the testthat tests against the package
# installed in the given library, and R CMD check of the built tarball
# (one test: it fails on any error or warning).  Ends with one line
# "N passed, N failed".
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
mkdir -p "${1:?library folder}"
lib="$(cd "$1" && pwd)"
mirror="${2:-$lib/../pkgsrc}"
build="$root/build"
jobs="${MAKE_JOBS:-$(nproc 2>/dev/null || echo 2)}"
passed=0
failed=0

# Runs one CMake/CTest suite; a build that fails counts as one failure.
run_ctest() {
  local name="$1" dir="$2"
  shift 2
  echo "== C++ unit tests ($name)"
  if ! cmake -S "$root/tests/cpp" -B "$dir" "$@" >"$dir.configure.log" 2>&1 ||
     ! cmake --build "$dir" -j "$jobs" >"$dir.build.log" 2>&1; then
    tail -n 40 "$dir.configure.log" "$dir.build.log" 2>/dev/null
    echo "$name: build failed"
    failed=$((failed + 1))
    return
  fi
  (cd "$dir" && ctest --output-on-failure -j "$jobs" >"$dir.ctest.log" 2>&1)
  local summary
  summary="$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$dir.ctest.log" | tail -n 1)"
  if [ -z "$summary" ]; then
    tail -n 40 "$dir.ctest.log"
    echo "$name: no test summary"
    failed=$((failed + 1))
    return
  fi
  local bad total
  bad="$(echo "$summary" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/')"
  total="$(echo "$summary" | sed -E 's/.* tests failed out of ([0-9]+).*/\1/')"
  if [ "$bad" -ne 0 ]; then
    grep -E -A 30 'The following tests FAILED|\*\*\*Failed|Exception|ERROR: (Address|Leak)Sanitizer' "$dir.ctest.log" | head -n 80
  fi
  echo "$name: $((total - bad)) passed, $bad failed"
  passed=$((passed + total - bad))
  failed=$((failed + bad))
}

mkdir -p "$build"
run_ctest "core" "$build/cpp"
run_ctest "sanitizers" "$build/cpp-asan" -DTALVORO_SANITIZE=ON

echo "== installing the package"
if ! "$root/tools/install-package.sh" "$lib" "$mirror"; then
  echo "install: failed"
  echo "$passed passed, $((failed + 1)) failed"
  exit 1
fi

echo "== testthat"
# The R client's own tests talk to the C++ suite's summing test service.
[ -x "$build/cpp/talvoro_tests" ] && export TALVORO_FAKE_SERVICE="$build/cpp/talvoro_tests"
counts="$(cd "$root" && R_LIBS="$lib:${R_LIBS:-}" Rscript --vanilla tools/run-testthat.R "$lib" 2>&1 | tee "$build/testthat.log" | grep -E '^testthat-counts [0-9]+ [0-9]+$' | tail -n 1)"
if [ -z "$counts" ]; then
  tail -n 40 "$build/testthat.log"
  echo "testthat: did not finish"
  failed=$((failed + 1))
else
  grep -v '^testthat-counts' "$build/testthat.log" | tail -n 60
  set -- $counts
  passed=$((passed + $2))
  failed=$((failed + $3))
fi

# R CMD build and R CMD check of the tarball.  The testthat tests ran
# above, so the check skips them (--no-tests); without LaTeX it skips the
# PDF manual.  Suggested packages that are missing (the benchmarks' peers)
# do not stop it, and it does not ask the network for the time.  Notes are
# shown but do not fail: the README explains the ones that remain.
echo "== R CMD build and R CMD check"
check="$build/check"
check_start=$SECONDS
rm -rf "$check"
mkdir -p "$check"
manual=()
command -v pdflatex >/dev/null 2>&1 || manual=(--no-manual)
if ! (cd "$check" && R CMD build --no-build-vignettes "$root" >"$check/build.log" 2>&1); then
  tail -n 40 "$check/build.log"
  echo "check: R CMD build failed"
  failed=$((failed + 1))
else
  tarball="$(ls "$check"/talvoro_*.tar.gz | head -n 1)"
  (cd "$check" && MAKEFLAGS="-j$jobs" _R_CHECK_FORCE_SUGGESTS_=false _R_CHECK_SYSTEM_CLOCK_=false \
     R CMD check --no-tests ${manual[@]+"${manual[@]}"} --timings "$tarball" >"$check/check.log" 2>&1)
  status_line="$(grep -E '^Status: ' "$check/check.log" | tail -n 1)"
  # Each note, warning or error with its explanation.
  awk '/^\* / { show = ($0 ~ /\.\.\. (NOTE|WARNING|ERROR)$/) } show' "$check/check.log" | head -n 80
  if [ -z "$status_line" ]; then
    tail -n 40 "$check/check.log"
    echo "check: R CMD check did not finish"
    failed=$((failed + 1))
  elif echo "$status_line" | grep -q -E 'ERROR|WARNING'; then
    echo "check: $status_line (see $check/check.log; $((SECONDS - check_start)) s)"
    failed=$((failed + 1))
  else
    echo "check: $status_line ($((SECONDS - check_start)) s)"
    passed=$((passed + 1))
  fi
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
