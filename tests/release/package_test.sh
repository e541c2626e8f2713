#!/usr/bin/env bash
# The Debian package that cpack makes from the install rules: its fields and
# files, and the programs run from a scratch root it is unpacked into.
#
#   package_test.sh BUILD_DIR
# No pipefail: a "grep -q" that has seen its line ends the pipe early.
set -u
. "$(dirname "$0")/installed_checks.sh" "$1"

(cd "$build" && cpack -G DEB -B "$work/out") > "$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/out/dosint_*.deb 2> /dev/null)
[ -n "$deb" ] || { echo "FAIL: cpack made no dosint_*.deb"; cat "$work/cpack.log"; exit 1; }

[ "$(dpkg-deb -f "$deb" Package)" = dosint ] || fail "the package is not named dosint"
[ "$(dpkg-deb -f "$deb" Version)" = "$VERSION" ] || fail "the package's version is not $VERSION"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "the package is not for this architecture"
dpkg-deb -f "$deb" Depends | grep -q 'libc6 (>=' || fail "the package's dependencies were not found from its programs"
dpkg-deb -f "$deb" Description | grep -q . || fail "the package has no description"

dpkg -x "$deb" "$work/root" || fail "dpkg -x cannot unpack the package"
check_installed "$work/root/usr" "$work/home"
[ -e "$work/root/usr/local" ] && fail "the package installs under /usr/local"

finish "the Debian package"
