#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run the
# demo. Safe to run again: it asks apt only for what is missing.
set -euo pipefail

packages=(
  # build
  g++ cmake ninja-build pkg-config
  # the window
  qt6-base-dev qt6-declarative-dev
  qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-layouts qml6-module-qtquick-window
  qml6-module-qtqml-workerscript fonts-roboto-unhinted
  # download and archive
  libcurl4-openssl-dev libarchive-dev ca-certificates
  # the HTTP client undoes content codings itself, in bounded steps
  zlib1g-dev libzstd-dev
  # tests
  googletest libgtest-dev python3 openssl zstd iproute2 util-linux
  xvfb xdotool x11-apps imagemagick
  # the Windows build of the file, process and configuration code
  g++-mingw-w64-x86-64-posix wine wine64
  # benchmarks (scripts/benchmark.sh): the tools an administrator would
  # script instead, and GNU time for peak memory
  curl libarchive-tools rsync time
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
