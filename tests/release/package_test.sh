#!/usr/bin/env bash
# The Debian package that cpack makes from the install rules: its fields and
# files, lintian's verdict, and the programs run from a scratch root it is
# unpacked into.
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
dpkg-deb -f "$deb" Depends | grep -qi unicorn && fail "the package depends on a Unicorn library: dosmachine has it linked in"
dpkg-deb -f "$deb" Description | grep -q . || fail "the package has no description"
dpkg-deb -f "$deb" Maintainer | grep -qE '^[^<>]+ <[^<> ]+@[^<> ]+>$' || fail "the maintainer is not NAME <EMAIL>"
[ "$(dpkg-deb -f "$deb" Maintainer)" = "$MAINTAINER" ] || fail "the package's maintainer is not DOSINT_MAINTAINER, $MAINTAINER"
[ -z "$(dpkg-deb -f "$deb" Homepage)" ] || fail "the package names a home page the project does not have"

# Debian's own checks: no error and no warning. (Its notes at the level of
# information, such as the compiler's .comment section left in the
# programs, are not demanded.)
command -v lintian > /dev/null || { echo "FAIL: lintian is not installed (scripts/setup.sh installs it)"; exit 1; }
# Who signs the package is the packager's setting, DOSINT_MAINTAINER; left
# unset, the build signs it as the user at this host, an address lintian
# rightly finds no public one: only then are its words on that address let be.
signer_tags=()
[ "$MAINTAINER_GIVEN" = 1 ] ||
  signer_tags=(--suppress-tags bogus-mail-host,bogus-mail-host-in-debian-changelog,root-in-contact)
lintian --fail-on error,warning "${signer_tags[@]}" "$deb" > "$work/lintian.log" 2>&1 || {
  fail "lintian finds errors or warnings:"
  grep -E '^[EW]: ' "$work/lintian.log" || cat "$work/lintian.log"
}
# Hardened as Debian's flags make programs: position-independent, relocations
# read-only and bound at the start.
for program in dosint unitflag dosmachine; do
  dpkg --fsys-tarfile "$deb" | tar -xOf - "./usr/bin/$program" > "$work/$program"
  readelf -h "$work/$program" | grep -q 'Type: *DYN' || fail "$program is not position-independent"
  readelf -lW "$work/$program" | grep -q GNU_RELRO || fail "$program has no read-only relocations"
  readelf -d "$work/$program" | grep -q 'BIND_NOW' || fail "$program does not bind at the start"
done

dpkg -x "$deb" "$work/root" || fail "dpkg -x cannot unpack the package"
# The size apt says the package takes: its files, each link as a link.
size=$(dpkg-deb -f "$deb" Installed-Size)
files=$(find "$work/root" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%d", s / 1024 }')
entries=$(find "$work/root" -mindepth 1 | wc -l)
[ "$size" -ge "$files" ] && [ "$size" -le $((files + entries)) ] ||
  fail "the package's Installed-Size is $size KiB, its files take $files KiB"
check_installed "$work/root/usr" "$work/home"
[ -e "$work/root/usr/local" ] && fail "the package installs under /usr/local"

finish "the Debian package"
