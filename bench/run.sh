#!/bin/sh
# The benchmarks: scanner speed (Google Benchmark), then trawlex against GNU Wget on a synthetic
# site. Figures only; nothing is asserted. BENCH_PAGES and BENCH_RUNS size the comparison.
set -e
BUILD=${1:-build}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cmake --build "$ROOT/$BUILD" --target scan_bench
echo "== scanner and helpers"
"$ROOT/$BUILD/bin/scan_bench"
echo
echo "== mirroring a synthetic site: trawlex and wget"
/usr/bin/python3 "$ROOT/bench/compare.py" "$ROOT/$BUILD/bin/trawlex"
