#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the benchmark
# need, if missing; with --programs, only what the programs need to build and
# run (scripts/try.sh).
set -euo pipefail
packages=(g++ cmake make pkg-config libunicorn-dev libtomlplusplus-dev libcli11-dev nlohmann-json3-dev)
case "${1:-}" in
  --programs) ;;
  *) packages+=(libgtest-dev jq dosbox mtools zip unzip
       dpkg-dev file man-db lintian librsvg2-bin libpng-dev libxml2-utils qemu-system-x86) ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
# Debian's Unicorn 2.1 beside the checkout, for the emulator's speed (else the
# system's is used, and this says so).
"$(dirname "$0")/unicorn.sh"
