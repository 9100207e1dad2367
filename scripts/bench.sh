#!/usr/bin/env bash
# Builds and runs the benchmarks (never part of the tests). First the voice
# path: one line per call type (per-phone CPU of a two-phone call on loopback
# with file devices, 60 s of call time, median of 5, against a one-thread
# floor doing the same per-packet work, then the wake-ups per call-second of
# one phone's threads, which do not depend on the machine's load), the
# registration time with a local CallManager and the mouth-to-ear delay:
#   G.711 call: X % of a core per phone, floor Y %, ratio Z
#   G.711 call: N wake-ups per call-second per phone (floor 50): thread n ...
#   G.729+AEC call: ...
#   registration: N ms
#   mouth-to-ear: N ms
# Then the control API (request-to-report latency, reports a reader can
# follow) and the phone window against a bare Qt window under Xvfb:
#   window start-up: X ms, bare window Y ms, ratio Z
#   window memory: X MB, bare window Y MB, ratio Z
#   idle registered: X wake-ups/s, bare window Y
#   idle unreachable: X wake-ups/s
# each idle line followed by the wake-ups of every thread and of the X server;
# then the time from launch to the first registration of the real program:
#   launch to registered (TFTP port closed): N ms
#   launch to registered (TFTP server answering): N ms
# Each benchmark exits non-zero, and so does this script, when its phone
# does not register or does not end with 0 on SIGTERM.
# With --all it then runs the detailed benchmarks: media primitives, the echo
# canceller's quality, the jitter buffer's delay and loss, whole calls.
# Usage: scripts/bench.sh [--all] [build folder, default build-bench]
set -euo pipefail
cd "$(dirname "$0")/.."
all=0
if [[ ${1:-} == --all ]]; then
  all=1
  shift
fi
build=${1:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZARN_BUILD_BENCH=ON >/dev/null
targets=(bench_voice bench_api bench_window bench_bare_window bench_launch ZARN Fileferry)
((all)) && targets+=(bench_media bench_erle bench_jitter bench_call)
cmake --build "$build" -j3 --target "${targets[@]}" >/dev/null
"$build/bench/bench_voice"
"$build/bench/bench_api"
# -noreset: a server that starts over when its last client goes signals
# xvfb-run, whose handler then replaces the program's exit status with 0.
xvfb=(xvfb-run -a -s "-screen 0 480x360x24 -nolisten tcp -noreset")
"${xvfb[@]}" "$build/bench/bench_window" "$PWD/$build/app/ZARN" "$PWD/$build/bench/bench_bare_window"
"${xvfb[@]}" "$build/bench/bench_launch" "$PWD/$build/app/ZARN"
if ((all)); then
  "$build/bench/bench_media" --benchmark_min_time=0.2
  "$build/bench/bench_erle"
  "$build/bench/bench_jitter"
  "$build/bench/bench_call"
fi
