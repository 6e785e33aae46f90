#!/bin/bash
# The installed application: `cmake --install` into a temporary prefix and the Debian package of
# `cpack`, each checked as a user would meet it (links, desktop entries, man pages) and run on the
# bundled sample site served on 127.0.0.1.
# usage: install_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
work=$(mktemp -d)
server=""
trap '[ -n "$server" ] && kill $server 2>/dev/null; rm -rf "$work"' EXIT

fail() { echo "install test: $*" >&2; exit 1; }

echo '{}' > "$work/routes.json"
/usr/bin/python3 "$src/tests/servers/http_server.py" "$work/routes.json" "$src/examples/site" \
  > "$work/port" &
server=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(head -n 1 "$work/port")
[ -n "$port" ] || fail "the sample site server did not start"

# A run of the tree's trawlex on an INI: the site's images must arrive.
run_tree() {
  local bin=$1 name=$2
  cat > "$work/$name.ini" <<INI
[Options]
Quiet=1
Last=http://127.0.0.1:$port/index.htm
OutDir=$work/out-$name
AcceptExt=.png, .jpg, .gif
RecursionDepth=2
INI
  env -u DISPLAY -u WAYLAND_DISPLAY "$bin/trawlex" "$work/$name.ini" > "$work/$name.out" 2>&1 ||
    fail "$name: trawlex exited $?: $(cat "$work/$name.out")"
  grep -q -- "-> End" "$work/out-$name/log.txt" || fail "$name: no End stamp"
  local saved
  saved=$(find "$work/out-$name/127.0.0.1_$port" -name '*.png' -o -name '*.jpg' -o -name '*.gif' |
    wc -l)
  [ "$saved" -gt 0 ] || fail "$name: no image saved"
  "$bin/funnel" --help | grep -q "usage: funnel" || fail "$name: funnel --help"
  "$bin/culler" --help | grep -q "usage: culler" || fail "$name: culler --help"
  echo "$name: trawlex saved $saved images; funnel and culler answer"
}

# 1. cmake --install into a prefix.
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" > /dev/null
for tool in trawlex funnel culler; do
  [ -L "$prefix/bin/$tool" ] || fail "bin/$tool is no link"
  [ "$(readlink -f "$prefix/bin/$tool")" = "$prefix/lib/trawlex/$tool" ] || fail "bin/$tool"
  desktop-file-validate "$prefix/share/applications/$tool.desktop" ||
    fail "$tool.desktop does not validate"
  warnings=$(MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/$tool.1" 2>&1 > "$work/$tool.man")
  [ -z "$warnings" ] || fail "$tool.1: $warnings"
  grep -q "SYNOPSIS" "$work/$tool.man" || fail "$tool.1 renders no synopsis"
done
[ -f "$prefix/lib/trawlex/trawlex-ui.so" ] || fail "no dialog module"
[ -f "$prefix/lib/trawlex/pages/login.htm" ] || fail "no pages"
[ -f "$prefix/share/icons/hicolor/scalable/apps/trawlex.svg" ] || fail "no icon"
# The installed completion offers the installed program's options.
completion="$prefix/share/bash-completion/completions/trawlex"
[ -f "$completion" ] || fail "no bash completion"
offered=$(PATH="$prefix/bin:$PATH" bash -c "source '$completion'; COMP_WORDS=(trawlex --fa);
  COMP_CWORD=1; _trawlex; echo \"\${COMPREPLY[*]}\"")
[ "$offered" = "--fast" ] || fail "the completion offers '$offered' for --fa"
run_tree "$prefix/bin" prefix

# 2. The Debian package.
(cd "$build" && cpack -G DEB > "$work/cpack.out" 2>&1) || fail "cpack: $(cat "$work/cpack.out")"
deb=$(ls "$build"/package/trawlex_*.deb | head -n 1)
[ -n "$deb" ] || fail "no package"
dpkg-deb --contents "$deb" > "$work/contents"
for path in ./usr/bin/trawlex ./usr/bin/funnel ./usr/bin/culler ./usr/lib/trawlex/trawlex \
  ./usr/lib/trawlex/trawlex-ui.so ./usr/lib/trawlex/pages/main.htm \
  ./usr/share/applications/trawlex.desktop ./usr/share/man/man1/trawlex.1 \
  ./usr/share/icons/hicolor/scalable/apps/trawlex.svg \
  ./usr/share/bash-completion/completions/trawlex; do
  grep -q " $path" "$work/contents" || fail "the package lacks $path"
done
dpkg-deb --field "$deb" Depends | grep -q libqt6widgets6 || fail "the package names no Qt"
dpkg-deb -x "$deb" "$work/deb"
# Every library the program and its dialog module load comes from a package it depends on
# (libgcc-s1 is there on every Debian system).
depends=$(dpkg-deb --field "$deb" Depends)
for file in "$work/deb/usr/lib/trawlex/trawlex" "$work/deb/usr/lib/trawlex/trawlex-ui.so"; do
  for lib in $(objdump -p "$file" | awk '/NEEDED/ {print $2}'); do
    pkg=$(dpkg -S "*/$lib" 2>/dev/null | head -n 1 | cut -d: -f1)
    [ -n "$pkg" ] || fail "no package holds $lib"
    [ "$pkg" = libgcc-s1 ] && continue
    echo "$depends" | tr ',' '\n' | sed 's/ //g' | grep -qx "$pkg" ||
      fail "$(basename "$file") loads $lib of $pkg, which the package does not depend on"
  done
done
run_tree "$work/deb/usr/bin" package
