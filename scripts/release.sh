#!/usr/bin/env bash
# Installs what is missing, builds, and writes the whole release into
# build/dist/: dosint.zip and dosint.img for DOS, and the Debian package.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
cmake --build build --target dist
(cd build && cpack -G DEB -B dist > cpack.log 2>&1) || { cat build/cpack.log; exit 1; }
rm -rf build/dist/_CPack_Packages build/cpack.log
ls -l build/dist/dosint.zip build/dist/dosint.img build/dist/dosint_*.deb
