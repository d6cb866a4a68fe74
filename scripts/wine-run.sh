#!/usr/bin/env bash
# Runs a Windows test program under Wine, headless, in a Wine prefix of its
# own. CTest calls it as the cross build's emulator (see
# cmake/mingw-w64-x86_64.cmake), both to list a test binary's tests and to
# run them.
#
#   wine-run.sh PREFIX PROGRAM.exe [ARGUMENT...]   run a program, exit with its code
#   wine-run.sh PREFIX --stop                      stop the prefix's wine server
#
# The prefix is made on first use. Its wine server is started here, detached
# from the caller's output: a server that the first program starts on its
# own would keep that program's output pipe open, and CTest would wait for
# it. The server stays until --stop (scripts/test.sh stops it after CTest).
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 PREFIX PROGRAM [ARGUMENT...] | $0 PREFIX --stop" >&2
  exit 2
fi
prefix=$(realpath -m "$1")  # Wine takes only an absolute prefix
shift

export WINEPREFIX=$prefix
# Wine links the user's folders (Desktop, Documents, ...) into HOME: keep
# them inside the prefix too.
export HOME=$prefix/home
export WINEDEBUG=-all
# No Mono or Gecko installer, no menu entries, and no debugger: with the
# debugger a crashing program can end with exit code 0.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
# Wine takes the ANSI code page from the locale's language and the encoding
# of Linux file names from its character set: "C.UTF-8" gives code page 1252
# (as an English or German Windows has) and file names in any script. Plain
# "C" would give 1252 too, but no file names beyond ASCII.
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY

if [ "$1" = "--stop" ]; then
  [ -d "$prefix" ] && wineserver -k 2>/dev/null || true
  exit 0
fi

mkdir -p "$HOME"
{
  # CTest may start several tests at once: one of them makes the prefix.
  flock 9
  if [ ! -f "$prefix/system.reg" ]; then
    wineboot -i </dev/null >/dev/null 2>&1
    wineserver -w
  fi
  # Starts the server unless it runs already (then it fails at once), and
  # boots its session: the background programs that the boot starts would
  # otherwise inherit the first test's output pipe. Neither may inherit
  # the lock's descriptor either, or they would hold the lock.
  if wineserver -p </dev/null >/dev/null 2>&1 9>&-; then
    wineboot </dev/null >/dev/null 2>&1 9>&-
  fi
} 9>"$prefix.lock"

exec wine "$@"
