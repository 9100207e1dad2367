#!/usr/bin/env bash
# Renders the idle phone window under Xvfb into docs/screenshot-idle.png.
# Usage: scripts/screenshot.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -d "$build" ] || cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j3 --target ZARN >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -m 700 "$tmp/run" "$tmp/home"
export ZARN_HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
xvfb-run -a -s "-screen 0 480x360x24 -nolisten tcp" bash -c '
  "$1" & pid=$!
  id=
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name "^Marvoline$" 2>/dev/null | head -1) || true
    [ -n "$id" ] && break
    sleep 0.1
  done
  [ -n "$id" ] || { echo "screenshot.sh: the window did not appear" >&2; kill $pid; exit 1; }
  sleep 0.5
  import -window "$id" "$2"
  kill -TERM $pid
  wait $pid' _ "$PWD/$build/app/ZARN" "$PWD/docs/screenshot-idle.png"
echo "wrote docs/screenshot-idle.png"
