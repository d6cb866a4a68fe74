#!/usr/bin/env bash
# Benchmarks the updater against curl + bsdtar + rsync on the loopback test
# network and writes the table to bench/RESULTS.md (see bench/benchmark.py).
# Not part of the tests. Needs root: it runs in a network namespace that has
# nothing but loopback, with a hosts file that maps github.com to 127.0.0.1
# bound over /etc/hosts in a mount namespace of its own, so nothing can
# leave the machine.
#
#   scripts/benchmark.sh [BUILD_DIR] [-- benchmark.py options, e.g. --runs 5 --workloads a,c]
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-bench
if [ $# -gt 0 ] && [ "$1" != "--" ]; then build=$1; shift; fi
if [ $# -gt 0 ] && [ "$1" = "--" ]; then shift; fi

scripts/setup.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target updater updater_bench

hosts=$(mktemp)
trap 'rm -f "$hosts"' EXIT
printf '127.0.0.1 localhost github.com\n::1 localhost\n' >"$hosts"

unshare -mn sh -c '
  set -e
  ip link set lo up
  mount --make-rprivate /
  mount --bind "$1" /etc/hosts
  shift
  exec python3 bench/benchmark.py "$@"' sh "$hosts" --build "$build" --out bench/RESULTS.md "$@"
