#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds the updater and runs one full update of
# a demo installation against a local demo server, in a real window (your
# display, or a virtual one when there is none). Everything runs in a network
# namespace with nothing but loopback: the demo cannot reach another machine.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${UPDATER_DEMO_INSIDE:-}" != 1 ]; then
  scripts/setup.sh
  cmake -S . -B build -G Ninja >/dev/null
  cmake --build build
  exec unshare -n env UPDATER_DEMO_INSIDE=1 "$0" "$@"
fi

ip link set lo up
repo=$(pwd)
demo=$(mktemp -d /tmp/updater-demo.XXXXXX)
installation=$demo/installation
work=$installation/updater
cleanup() {
  [ -n "${server_pid:-}" ] && kill "$server_pid" 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

# The old installation: a program, its configuration, a token, an old file
# and a file the new release no longer has.
mkdir -p "$work" "$installation/data" "$demo/state"
write_program() {  # stands in for the application: says where it started
  printf '#!/bin/sh\necho "main.exe (%s) started in $(pwd)" >> "%s"\n' "$2" "$demo/started.txt" > "$1"
  chmod 755 "$1"
}
write_program "$installation/main.exe" "old release"
echo "version 1" > "$installation/readme.txt"
echo "stale"     > "$installation/data/old-cache.dat"
echo "token"     > "$installation/data/token.txt"

# The new release, as the update server serves it.
mkdir -p "$demo/release/velmora_release/data"
write_program "$demo/release/velmora_release/main.exe" "new release"
echo "version 2" > "$demo/release/velmora_release/readme.txt"
head -c 3000000 /dev/urandom > "$demo/release/velmora_release/data/assets.bin"
(cd "$demo/release" && python3 - <<'PY'
import os, zipfile
with zipfile.ZipFile("master.zip", "w", zipfile.ZIP_DEFLATED) as z:
    for folder, _, files in os.walk("velmora_release"):
        for name in sorted(files):
            path = os.path.join(folder, name)
            info = zipfile.ZipInfo.from_file(path)
            with open(path, "rb") as f:
                z.writestr(info, f.read(), zipfile.ZIP_DEFLATED)
PY
)

# The demo server: an HTTPS origin for the update server's name, behind a
# forward proxy, with a certificate of a demo CA made just now.
python3 "$repo/tests/support/test_server.py" --state-dir "$demo/state" > "$demo/state/ports" &
server_pid=$!
for _ in $(seq 100); do grep -q '^ports' "$demo/state/ports" 2>/dev/null && break; sleep 0.1; done
proxy_port=$(sed -n 's/.* proxy=\([0-9]*\).*/\1/p' "$demo/state/ports")
echo "/body?file=$demo/release/master.zip" > "$demo/state/update_route"

# The updater in its folder, trusting only the demo CA.
cp "$repo/build/updater" "$work/updater"
cp "$demo/state/ca.pem" "$work/cacert.pem"
printf '[PROXY]\nhttp = http://127.0.0.1:%s\nhttps = http://127.0.0.1:%s\n' \
  "$proxy_port" "$proxy_port" > "$installation/config.ini"

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  Xvfb :93 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=:93
  for _ in $(seq 100); do [ -e /tmp/.X11-unix/X93 ] && break; sleep 0.1; done
  echo "No display found: the window opens on a virtual display."
fi
export XDG_RUNTIME_DIR=$demo/runtime
mkdir -p -m 700 "$XDG_RUNTIME_DIR"

show() {
  (cd "$installation" && find . -type f ! -name '*.pem' ! -path './updater/updater' | sort |
    while read -r f; do printf '  %-40s %s\n' "$f" "$(head -c 40 "$f" | tr -c '[:print:]' '.')"; done)
}
echo "Installation before the update ($installation):"
show
echo
echo "Running the updater..."
set +e
(cd "$work" && ./updater)
code=$?
set -e
sleep 0.5
echo "The updater ended with exit code $code."
echo
echo "Installation after the update:"
show
echo
[ -f "$demo/started.txt" ] && cat "$demo/started.txt"
echo "The demo folder stays for a look: $demo"
exit "$code"
