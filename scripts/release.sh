#!/usr/bin/env bash
# Installs what is missing, builds, and writes the whole release into
# build/dist/: dosint-VERSION.zip and dosint.img for DOS, and the Debian package.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
# Dated by the last commit: one commit makes one DOS release, byte for byte.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
rm -f build/dist/dosint*.zip build/dist/dosint.img
cmake --build build --target dist
(cd build && cpack -G DEB -B dist > cpack.log 2>&1) || { cat build/cpack.log; exit 1; }
rm -rf build/dist/_CPack_Packages build/cpack.log
ls -l build/dist/dosint-*.zip build/dist/dosint.img build/dist/dosint_*.deb
