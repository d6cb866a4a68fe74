#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds everything and runs every test.
# The tests run in a network namespace that has nothing but loopback, so no
# test can reach another machine even by mistake.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build -G Ninja
cmake --build build

jobs=$(nproc)
unshare -n sh -c "ip link set lo up && ctest --test-dir build --output-on-failure -j $jobs"
