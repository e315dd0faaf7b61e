#!/usr/bin/env bash
# Runs the packet-path benchmarks of a native build and counts instructions
# per packet with callgrind. Usage: bench/run.sh [BUILD_DIR]
set -euo pipefail
build="${1:-build/linux}"
steps=2000

"$build/bench/packet_step_bench" --benchmark_repetitions=9 --benchmark_report_aggregates_only=true

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$out/callgrind.out" \
  "$build/bench/packet_step_count" "$steps" 2>"$out/valgrind.log" || { cat "$out/valgrind.log" >&2; exit 1; }
total="$(sed -n 's/^totals: //p' "$out/callgrind.out" | awk '{print $1}')"
echo "callgrind: $total instructions for $steps host steps (VerifyChecksum + InsertTrackdata, full packet):" \
  "$((total / steps)) per packet"
