#!/bin/sh
# The benchmarks: scanner speed (Google Benchmark), then trawlex (designed defaults and fast mode)
# against GNU Wget and Wget2 on a generated site served by nginx. Figures only; nothing is
# asserted. BENCH_PAGES and BENCH_RUNS size the comparison, BENCH_ONLY picks rows.
set -e
BUILD=${1:-build}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cmake --build "$ROOT/$BUILD" --target scan_bench
echo "== scanner and helpers"
"$ROOT/$BUILD/bin/scan_bench"
echo
echo "== mirroring a generated site: trawlex, wget and wget2"
/usr/bin/python3 "$ROOT/bench/compare.py" "$ROOT/$BUILD/bin/trawlex"
echo
echo "== what one large page costs"
/usr/bin/python3 "$ROOT/bench/page_cost.py" "$ROOT/$BUILD/bin/trawlex"
echo
echo "== many machines: one shared job queue, one instance against three"
/usr/bin/python3 "$ROOT/bench/many_machines.py" "$ROOT/$BUILD/bin/trawlex"
