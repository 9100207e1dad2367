#!/usr/bin/env bash
# Builds and runs the benchmarks (never part of the tests): the per-packet
# cost of the media primitives, then the echo canceller's quality, then the
# jitter buffer's added delay and late loss, then whole calls on loopback
# (CPU per call-second, mouth-to-ear delay, channel teardown), then the
# control API (request-to-report latency, reports a reader can follow), then
# the phone window (time to show, memory, idle wake-ups) under Xvfb.
# Usage: scripts/bench.sh [build folder, default build-bench]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZARN_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j3 --target bench_media bench_erle bench_jitter bench_call bench_api bench_window ZARN
"$build/bench/bench_media" --benchmark_min_time=0.2
"$build/bench/bench_erle"
"$build/bench/bench_jitter"
"$build/bench/bench_call"
"$build/bench/bench_api"
xvfb-run -a -s "-screen 0 480x360x24 -nolisten tcp" "$build/bench/bench_window" "$PWD/$build/app/ZARN"
