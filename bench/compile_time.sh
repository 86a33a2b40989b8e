#!/usr/bin/env bash
# The compile time of the default preset (program, tests and benchmarks) at two commits, side by
# side: each is cloned fresh and built without ccache, both at once with one job each, so that
# whatever else loads the machine slows both alike. Single builds one after the other on a shared
# machine varied by a third in CPU time; the ratio of two builds that ran together holds.
#   bench/compile_time.sh ANCHOR [COMMIT]     COMMIT defaults to HEAD
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ $# -lt 1 ]]; then
  echo "usage: $0 ANCHOR [COMMIT]" >&2
  exit 2
fi
anchor=$(git rev-parse --short "$1")
commit=$(git rev-parse --short "${2:-HEAD}")

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

build() {
  local name=$1 revision=$2
  git clone -q . "$work/$name"
  git -C "$work/$name" checkout -q "$revision"
  (
    cd "$work/$name"
    unset CMAKE_CXX_COMPILER_LAUNCHER
    export CCACHE_DISABLE=1
    cmake --preset default >"$work/$name-configure.log"
    /usr/bin/time -f '%U %S %e' -o "$work/$name.time" \
      cmake --build build -j1 >"$work/$name-build.log"
  )
}

build anchor "$anchor" &
anchor_build=$!
build commit "$commit" &
commit_build=$!
wait "$anchor_build"
wait "$commit_build"

report() {
  local name=$1 revision=$2
  read -r user sys wall <"$work/$name.time"
  local objects
  objects=$(find "$work/$name/build" -name '*.o' | wc -l)
  awk -v n="$name" -v r="$revision" -v u="$user" -v s="$sys" -v w="$wall" -v o="$objects" \
    'BEGIN { printf "%-7s %s  %7.1f s CPU (%.1f user + %.1f sys)  %6.1f s wall  %d objects\n", n, r, u + s, u, s, w, o }'
}
report anchor "$anchor"
report commit "$commit"
read -r au as _ <"$work/anchor.time"
read -r cu cs _ <"$work/commit.time"
awk -v c="$commit" -v a="$anchor" -v cu="$cu" -v cs="$cs" -v au="$au" -v as="$as" \
  'BEGIN { printf "CPU time of %s against %s: %.2f\n", c, a, (cu + cs) / (au + as) }'
