#!/usr/bin/env bash
# Runs the benchmarks of a native build and counts instructions per host step
# with callgrind, for the plugin and for the straightforward baseline plugin
# (bench/baseline_plugin.cpp); with a Windows build folder, also runs the
# portable timing tools of that build under Wine, where Google Benchmark is
# not available. tracksim play's timing at 60 Hz runs on both, and fails the
# run when it is beyond its bound. Last, the table of rilohost's commands
# against their floors (bench/command_bench.py) and listen's against a bare
# recvmmsg loop (bench/listen_bench.py), with their Wine rows when a Windows
# build folder is given.
# Usage: bench/run.sh [BUILD_DIR [WINDOWS_BUILD_DIR]]
set -euo pipefail
build="${1:-build/linux}"
windows_build="${2:-}"
steps=2000

"$build/bench/float_format_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
"$build/bench/packet_step_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
count() {
  valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$out/$1.out" \
    "$build/bench/packet_step_count" "$1" "$steps" 2>"$out/$1.log" || { cat "$out/$1.log" >&2; exit 1; }
  sed -n 's/^totals: //p' "$out/$1.out" | awk -v steps="$steps" '{print int($1 / steps)}'
}
plugin="$(count plugin)"
baseline="$(count baseline)"
echo "callgrind, instructions per host step (VerifyChecksum + InsertTrackdata, full packet, console to /dev/null):"
echo "  plugin:   $plugin"
echo "  baseline: $baseline"
awk -v p="$plugin" -v b="$baseline" 'BEGIN { printf "  ratio:    %.2f times fewer\n", b / p }'

python3 "$(dirname "$0")/report_bench.py" "$build"

"$build/bench/play_timing" 30

# The commands against their floors, with the Wine rows when there is a
# Windows build.
python3 "$(dirname "$0")/command_bench.py" "$build" ${windows_build:+"$windows_build"}

# listen on the loopback against a bare recvmmsg loop, with the Wine rows
# when there is a Windows build.
python3 "$(dirname "$0")/listen_bench.py" "$build" ${windows_build:+--windows "$windows_build"}

if [ -n "$windows_build" ]; then
  wine64=/usr/lib/wine/wine64
  command -v "$wine64" >/dev/null || wine64=wine64
  echo "under Wine ($windows_build):"
  WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" "$wine64" "$windows_build/bench/float_format_timing.exe"
  WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" "$wine64" "$windows_build/bench/step_timing/Rilohost.exe" 2>&1
  WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" "$wine64" "$windows_build/bench/play_timing.exe" 30
fi
