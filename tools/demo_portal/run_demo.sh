#!/bin/sh
# `make run`: starts the demo portal on 127.0.0.1:8443 and the shell of BUILD_DIR against it,
# in a private mount namespace where the demo host names resolve to loopback and the demo root
# is trusted (tests/e2e/sandbox --keep-network). The user's display and session bus stay
# reachable. The portal stops when the shell exits; its request log is BUILD_DIR/demo-portal.log
# and its own output BUILD_DIR/demo-portal.out. A portal that cannot start (a busy port) ends
# the run with its error and a non-zero status.
#
#   run_demo.sh BUILD_DIR
set -eu

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)

if [ "${1:-}" = "--inside" ]; then
  build=$2
  log="$build/demo-portal.log"
  out="$build/demo-portal.out"
  : >"$out"
  /usr/bin/python3 "$here/portal.py" --pki "$build/demo-pki" --port 8443 --bind 127.0.0.1 \
    --log "$log" --release-dir "$build/demo-release/desktop" >"$out" 2>&1 &
  portal=$!
  tries=0
  # The portal's one line on success starts with these words; its errors never do (an error
  # may well contain "ready", as "Address already in use" does).
  until grep -q "^demo portal ready" "$out"; do
    if ! kill -0 "$portal" 2>/dev/null; then
      status=0
      wait "$portal" || status=$?
      echo "make run: the demo portal did not start (status $status):" >&2
      cat "$out" >&2
      exit 1
    fi
    tries=$((tries + 1))
    if [ $tries -gt 100 ]; then
      echo "make run: the demo portal did not come up within 10 seconds:" >&2
      cat "$out" >&2
      kill "$portal" 2>/dev/null || true
      exit 1
    fi
    sleep 0.1
  done
  echo "make run: demo portal on https://portal.tamvero.test:8443 (127.0.0.1:8443)"
  echo "make run: portal requests are logged to $log, its output to $out"
  echo "make run: the shell's log is its standard error, here"
  status=0
  # The build folder's icons/ holds the icon theme's files, so the window shows its icon.
  XDG_DATA_DIRS="$build:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}" "$build/tamvero" || status=$?
  kill "$portal" 2>/dev/null || true
  wait "$portal" 2>/dev/null || true
  exit $status
fi

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "make run: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); start it from a desktop session" >&2
  exit 1
fi
if [ ! -x "$build/tamvero" ]; then
  echo "make run: $build/tamvero is not built" >&2
  exit 1
fi
if [ ! -f "$build/demo-pki/root.pem" ]; then
  echo "make run: $build has no demo certificates; configure it with -DTAMVERO_DEMO=ON" >&2
  exit 1
fi
exec "$source_dir/tests/e2e/sandbox" --keep-network "$build/demo-pki/root.pem" -- "$0" --inside "$build"
