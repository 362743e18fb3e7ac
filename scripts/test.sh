#!/bin/sh
# Installs what is missing, builds, and runs every test: the whole suite,
# then the engine's tests again under AddressSanitizer and UBSan, and at last
# builds the Debian package and checks what it installs.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
ctest --test-dir build -j"$(nproc)" --output-on-failure
[ -f build-asan/build.ninja ] || cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCLIPVALE_ENGINE_ONLY=ON -DCLIPVALE_SANITIZE=ON
cmake --build build-asan -j"$(nproc)"
LSAN_OPTIONS="suppressions=$(pwd)/tests/engine/lsan.supp" ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan -j"$(nproc)" --output-on-failure
scripts/check-package.sh build
