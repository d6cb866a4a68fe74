#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds everything and runs every test.
# The tests run in a network namespace that has nothing but loopback, so no
# test can reach another machine even by mistake.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build -G Ninja
cmake --build build

# The Windows build of the code that needs no Qt, libcurl or libarchive
# (files, processes, configuration), cross-compiled with mingw-w64. Its tests
# run under Wine; CTest starts them through scripts/wine-run.sh, which keeps
# a Wine prefix in build-windows/wine-prefix.
cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
cmake --build build-windows

jobs=$(nproc)
unshare -n sh -c "
  ip link set lo up || exit 1
  status=0
  ctest --test-dir build --output-on-failure -j $jobs || status=1
  # One at a time: Wine has refused to start a process (internal error
  # 1359) while several test programs started at once.
  ctest --test-dir build-windows --output-on-failure || status=1
  scripts/wine-run.sh build-windows/wine-prefix --stop
  exit \$status"
