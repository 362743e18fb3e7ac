#!/bin/sh
# Installs the Debian packages the build and the tests need, only those missing.
set -eu
PACKAGES="build-essential cmake ninja-build pkg-config qt6-base-dev libgl-dev
libavformat-dev libavcodec-dev libavfilter-dev libswscale-dev libswresample-dev libavutil-dev
libavcodec-extra libsdl2-dev libgtest-dev ffmpeg fp-utils fonts-dejavu-core dbus-daemon
dpkg-dev file groff-base appstream desktop-file-utils parallel rsync"
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
$SUDO apt-get update -q
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends $missing
