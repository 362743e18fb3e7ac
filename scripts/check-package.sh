#!/bin/sh
# Builds the Debian package from build/, unpacks it into a temporary root and
# checks that every file is where the desktop and the program look for it,
# that the package depends on the libraries the program links, and that the
# menu entry and the AppStream metainfo pass their validators.
set -eu
cd "$(dirname "$0")/.."
BUILD=${1:-build}

fail() { echo "check-package: $*" >&2; exit 1; }

rm -f "$BUILD"/clipvale_*.deb
(cd "$BUILD" && cpack -G DEB >cpack.log 2>&1) || { cat "$BUILD/cpack.log" >&2; fail "cpack failed"; }
set -- "$BUILD"/clipvale_*.deb
[ -f "$1" ] || fail "no package was written"
DEB=$1
echo "check-package: $DEB"

ROOT=$(mktemp -d)
trap 'rm -rf "$ROOT"' EXIT
dpkg -x "$DEB" "$ROOT"

for f in \
    usr/lib/clipvale/clipvale \
    usr/lib/clipvale/libclipvale-engine.so \
    usr/lib/clipvale/help/index.html \
    usr/lib/clipvale/help/style.css \
    usr/share/applications/clipvale.desktop \
    usr/share/icons/hicolor/scalable/apps/clipvale.svg \
    usr/share/metainfo/org.example.larkmoor.clipvale.metainfo.xml \
    usr/share/man/man1/clipvale.1.gz
do
    [ -f "$ROOT/$f" ] || fail "missing /$f"
done
[ -x "$ROOT/usr/lib/clipvale/clipvale" ] || fail "/usr/lib/clipvale/clipvale is not executable"
# the help pages link to each other, so all of them are there
for page in resources/help/*.html; do
    [ -f "$ROOT/usr/lib/clipvale/help/$(basename "$page")" ] || fail "missing help page $(basename "$page")"
done
if command -v chmcmd >/dev/null 2>&1; then
    [ -f "$ROOT/usr/lib/clipvale/help.chm" ] || fail "missing /usr/lib/clipvale/help.chm"
fi
[ "$(readlink "$ROOT/usr/bin/clipvale")" = ../lib/clipvale/clipvale ] || fail "/usr/bin/clipvale is not the launcher link"
# nothing outside /usr, nothing of the build (static libraries, tests)
stray=$(cd "$ROOT" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[ -z "$stray" ] || fail "files outside /usr: $stray"
stray=$(cd "$ROOT" && find . -name '*.a' -o -name 'test_*' -o -name 'clipvale-transcode')
[ -z "$stray" ] || fail "build files in the package: $stray"

# the dependencies come from the linked libraries
depends=$(dpkg-deb -f "$DEB" Depends)
for lib in libavcodec libavformat libswscale libsdl2 libqt6widgets6 qt6-qpa-plugins; do
    echo "$depends" | grep -q "$lib" || fail "Depends lacks $lib: $depends"
done

desktop-file-validate "$ROOT/usr/share/applications/clipvale.desktop"
for type in video/mp4 video/x-msvideo audio/mpeg audio/x-wav; do
    grep -q "^MimeType=.*$type;" "$ROOT/usr/share/applications/clipvale.desktop" || fail "the menu entry does not open $type"
done
appstreamcli validate --no-net --strict "$ROOT/usr/share/metainfo/org.example.larkmoor.clipvale.metainfo.xml"
gzip -dc "$ROOT/usr/share/man/man1/clipvale.1.gz" | groff -man -Tutf8 -ww -z

# started through the launcher link, the packaged program finds its engine
# module beside itself (exit status 3 when it does not)
"$ROOT/usr/bin/clipvale" --batch --dump >/dev/null 2>&1 || fail "the packaged program does not load its engine (status $?)"
echo "check-package: $(dpkg-deb -f "$DEB" Package Version Architecture | tr '\n' ' ')- all files in place"
