#!/bin/sh
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer) and runs each for a bounded
# time (FUZZ_SECONDS, default 60). Inputs that fail are written to fuzz/findings/; once fixed,
# keep them in fuzz/regressions/<target>/, which the tests replay.
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD="$ROOT/build-fuzz"
SECONDS_EACH=${FUZZ_SECONDS:-60}
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTRAWLEX_FUZZ=ON -DTRAWLEX_BENCH=OFF
fi
cmake --build "$BUILD" -j 2 --target fuzz_scan_page fuzz_style_scan fuzz_css_links fuzz_srcset \
  fuzz_decode_entities fuzz_url fuzz_strip_fragment fuzz_wildcard_match fuzz_http_request \
  fuzz_find_no_case
mkdir -p "$ROOT/fuzz/findings"
status=0
for name in scan_page style_scan css_links srcset decode_entities url strip_fragment \
    wildcard_match http_request find_no_case; do
  corpus="$BUILD/corpus/$name"
  mkdir -p "$corpus"
  # Style sheets are fuzzed up to 1 MB: a scan that is not linear in long tokens times out there.
  max_len=65536
  case $name in style_scan | css_links) max_len=1048576 ;; esac
  echo "== fuzz_$name for ${SECONDS_EACH}s"
  if ! "$BUILD/bin/fuzz_$name" -max_total_time="$SECONDS_EACH" -max_len=$max_len -timeout=10 \
      -artifact_prefix="$ROOT/fuzz/findings/$name-" "$corpus" "$ROOT/fuzz/regressions/$name" \
      2>&1 | grep -E '^Done [0-9]+ runs|ERROR|violated|Test unit written' ; then
    :
  fi
  ls "$ROOT/fuzz/findings/$name-"* >/dev/null 2>&1 && status=1
done
exit $status
