#!/bin/sh
# Grabs the bundled sample site (examples/site), served on 127.0.0.1 on a port of its own with the
# default scope, into demo-out/, and checks that every link of the offline copy resolves.
set -e
BUILD=${1:-build}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT="$ROOT/demo-out"
SERVER_DIR=$(mktemp -d)
rm -rf "$OUT"
mkdir -p "$OUT"

echo '{}' > "$SERVER_DIR/routes.json"
/usr/bin/python3 "$ROOT/tests/servers/http_server.py" "$SERVER_DIR/routes.json" \
  "$ROOT/examples/site" > "$SERVER_DIR/port" &
SERVER=$!
trap 'kill $SERVER 2>/dev/null; rm -rf "$SERVER_DIR"' EXIT INT TERM
for _ in $(seq 50); do
  [ -s "$SERVER_DIR/port" ] && break
  sleep 0.1
done
PORT=$(head -n 1 "$SERVER_DIR/port")
[ -n "$PORT" ] || { echo "demo: the sample site server did not start" >&2; exit 1; }
SITE="http://127.0.0.1:$PORT"

cat > "$OUT/demo.ini" <<INI
[Options]
Last=$SITE/index.htm
OutDir=$OUT/mirror
Include=
AcceptExt=.png, .jpg, .gif, .woff2
RecursionDepth=3
BrowsableCopy=1
Threads=4
DebugLog=0
AccurateLog=0
INI

echo "demo: grabbing $SITE/index.htm with $BUILD/bin/trawlex $OUT/demo.ini"
echo
"$ROOT/$BUILD/bin/trawlex" "$OUT/demo.ini"
echo
echo "demo: the mirror is in $OUT/mirror:"
(cd "$OUT/mirror" && find . -type f ! -path './temp/*' | sort | sed 's|^\./|  |')
echo
printf 'demo: checking the offline copy: '
/usr/bin/python3 "$ROOT/scripts/check_links.py" "$OUT/mirror"
echo
echo "demo: open $OUT/mirror/127.0.0.1_$PORT/index.htm in a browser to read the site offline."
