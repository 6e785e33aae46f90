#!/bin/sh
# Installs the Debian packages that building and testing need, only when one is missing.
set -e
PKGS="g++ cmake make pkg-config libcurl4-openssl-dev zlib1g-dev libgtest-dev libgmock-dev \
libbenchmark-dev clang libclang-rt-14-dev clang-format clang-tidy python3 python3-pyftpdlib tinyproxy wget \
wget2 nginx chromium chromium-driver python3-selenium qt6-base-dev libgl-dev xvfb xauth \
xdotool imagemagick desktop-file-utils man-db libhiredis-dev redis-server nlohmann-json3-dev"
missing=""
for p in $PKGS; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0
echo "setup: installing$missing"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
if ! $SUDO apt-get install -y --no-install-recommends $missing; then
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends $missing
fi
