#!/usr/bin/env bash
# Installs talvoro into a private library without touching the source tree:
# the package is mirrored into a build folder (object files kept between
# runs, header dependencies tracked by the compiler) and installed from there.
#   tools/install-package.sh LIBDIR [MIRRORDIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
lib="${1:?library folder}"
mirror="${2:-$lib/../pkgsrc}"
mkdir -p "$lib" "$mirror"
lib="$(cd "$lib" && pwd)"
mirror="$(cd "$mirror" && pwd)"

# Mirror the package files; drop files the source no longer has.
for item in DESCRIPTION NAMESPACE R src man inst tests; do
  [ -e "$root/$item" ] || continue
  mkdir -p "$mirror/$(dirname "$item")"
  cp -a -u "$root/$item" "$mirror/$(dirname "$item")/"
done
(cd "$mirror" && find R src man inst tests -type f 2>/dev/null || true) | while read -r f; do
  case "$f" in *.o|*.d|*.so) continue ;; esac
  [ -e "$root/$f" ] || rm -f "$mirror/$f"
done
# Dependency files that name their object without its folder (an older
# rule) never brought that object up to date: rebuild both.
find "$mirror/src" -name '*.d' | while read -r d; do
  head -c 256 "$d" | head -n 1 | grep -q '^[a-z_]*/' || rm -f "$d" "${d%.d}.o"
done
# Objects whose source is gone would be linked no more, but clear them anyway.
find "$mirror/src" -name '*.o' | while read -r o; do
  [ -e "${o%.o}.cpp" ] || rm -f "$o" "${o%.o}.d"
done

jobs="${MAKE_JOBS:-$(nproc 2>/dev/null || echo 2)}"
MAKEFLAGS="-j$jobs" R CMD INSTALL --no-docs --no-multiarch \
  --library="$lib" "$mirror" >"$lib.install.log" 2>&1 || {
  tail -n 60 "$lib.install.log" >&2
  exit 1
}
echo "talvoro installed into $lib"
