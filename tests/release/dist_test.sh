#!/usr/bin/env bash
# The DOS release in build/dist: the package's listing, its description
# (APPINFO\DOSINT.LSM) and contents, and the same files on the floppy image
# as mtools reads them.
#
#   dist_test.sh BUILD_DIR SOURCE_DIR
# No pipefail: a "grep -q" that has seen its line ends the pipe early.
set -u
build=$1 source=$2
. "$build/release/lists.sh"
zip=$build/dist/dosint-$VERSION.zip
img=$build/dist/dosint.img
export MTOOLS_SKIP_CHECK=1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mapfile -t coms < <(printf '%s\n' "${DOS_FILES[@]}" | sort)
documents=(FILE_ID.DIZ README.TXT LICENSE.TXT)
on_disk=("${documents[@]}" "${coms[@]}")
[ -f "$zip" ] || { echo "FAIL: no $zip"; exit 1; }
[ -f "$img" ] || { echo "FAIL: no $img"; exit 1; }

# The package: exactly these paths, in the layout of DOS package managers.
mapfile -t listed < <(unzip -Z1 "$zip")
expected=(APPINFO/DOSINT.LSM "${coms[@]/#/BIN/}" "${documents[@]/#/DOC/DOSINT/}")
[ "${listed[*]}" = "${expected[*]}" ] || fail "the package lists '${listed[*]}', expected '${expected[*]}'"
unzip -tqq "$zip" || fail "the package does not test sound"

# DOS text: ASCII, every line ending in CR LF, the last one included.
check_dos_text() {  # NAME FILE
  local name=$1 file=$2
  [ -s "$file" ] || { fail "$name is empty"; return; }
  LC_ALL=C grep -q -P '[^\x00-\x7F]' "$file" && fail "$name holds characters that are not ASCII"
  LC_ALL=C grep -q -v $'\r$' "$file" && fail "$name has a line that does not end in CR LF"
  [ "$(tail -c 2 "$file" | od -An -tx1 | tr -d ' ')" = 0d0a ] || fail "$name does not end in CR LF"
  LC_ALL=C grep -q $'\r.' "$file" && fail "$name has a CR inside a line"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for path in "${expected[@]}"; do
  unzip -p "$zip" "$path" > "$work/${path##*/}"
done
for name in DOSINT.LSM "${documents[@]}"; do
  check_dos_text "$name" "$work/$name"
done
for com in "${coms[@]}"; do
  cmp -s "$work/$com" "$build/bin/$com" || fail "$com in the zip differs from build/bin/$com"
done
sed 's/$/\r/' "$source/LICENSE" | cmp -s - "$work/LICENSE.TXT" || fail "LICENSE.TXT is not LICENSE in CR LF"

# The LSM: its fields, each once, between Begin3 and End; the version and
# the release's date (the changelog's newest entry) as the build gives them.
lsm=$(tr -d '\r' < "$work/DOSINT.LSM")
[ "$(head -1 <<< "$lsm")" = Begin3 ] || fail "DOSINT.LSM does not begin with Begin3"
[ "$(tail -1 <<< "$lsm")" = End ] || fail "DOSINT.LSM does not end with End"
field() { sed -n "s/^$1: *//p" <<< "$lsm"; }
for name in Title Version Entered-date Description Keywords Author Maintained-by Platforms \
            Copying-policy; do
  [ "$(grep -c "^$name:" <<< "$lsm")" = 1 ] || fail "DOSINT.LSM has not one $name field"
  [ -n "$(field "$name")" ] || fail "DOSINT.LSM's $name is empty"
done
[ "$(field Title)" = dosint ] || fail "DOSINT.LSM's title is '$(field Title)'"
[ "$(field Version)" = "$VERSION" ] || fail "DOSINT.LSM's version is '$(field Version)', expected $VERSION"
[ "$(field Entered-date)" = "$RELEASE_DATE" ] || fail "DOSINT.LSM's date is '$(field Entered-date)', expected $RELEASE_DATE"
[ "$(field Copying-policy)" = MIT ] || fail "DOSINT.LSM's copying policy is not MIT"
field Platforms | grep -q '^DOS\b' || fail "DOSINT.LSM's platforms do not name DOS"
field Maintained-by | grep -qE '^[^<>]+ <[^<> ]+@[^<> ]+>$' || fail "DOSINT.LSM's maintainer is not NAME <EMAIL>"
[ "$(field Maintained-by)" = "$MAINTAINER" ] || fail "DOSINT.LSM's maintainer is not DOSINT_MAINTAINER, $MAINTAINER"
grep -q '^Primary-site:' <<< "$lsm" && fail "DOSINT.LSM names a primary site the project does not have"
awk 'NR > 1 && !/^End$/ && !/^[A-Z][A-Za-z-]*: / && !/^  +[^ ]/ { exit 1 }' <<< "$lsm" ||
  fail "DOSINT.LSM has a line that is neither a field nor its continuation"
awk 'length > 78 { exit 1 }' <<< "$lsm" || fail "DOSINT.LSM has a line longer than 78 columns"

# README.TXT: the version, and each program's command line followed by its
# description (after the command lines of its other names); lines of at most
# 78 columns.
readme=$(tr -d '\r' < "$work/README.TXT")
grep -q "^DOSINT $VERSION\$" <<< "$readme" || fail "README.TXT does not begin with DOSINT $VERSION"
awk 'length > 78 { exit 1 }' <<< "$readme" || fail "README.TXT has a line longer than 78 columns"
for com in "${coms[@]}"; do
  base=${com%.COM}
  awk -v base="$base" '
    !found && ($0 == base || index($0, base " ") == 1) { found = 1; next }
    found && /^[^ ]/ { next }
    found { described = ($0 ~ /^    [a-z]/); exit }
    END { exit !described }' <<< "$readme" || fail "README.TXT has no description of $base"
done

# FILE_ID.DIZ: the archives' convention of at most 10 lines of 45 columns,
# naming the package, its version, its platform and its files.
diz=$(tr -d '\r' < "$work/FILE_ID.DIZ")
[ "$(wc -l <<< "$diz")" -le 10 ] || fail "FILE_ID.DIZ has more than 10 lines"
awk 'length > 45 { exit 1 }' <<< "$diz" || fail "FILE_ID.DIZ has a line longer than 45 columns"
head -1 <<< "$diz" | grep -q "^DOSINT $VERSION " || fail "FILE_ID.DIZ does not begin with DOSINT $VERSION"
grep -q '^Platform: MS-DOS 2.0 or later' <<< "$diz" || fail "FILE_ID.DIZ names no platform"
# The programs that need DOS 3: the current directory structures, function 60h.
grep -qx 'CURDIRS QUALIFY UNITFLAG UNITKILL need DOS 3' <<< "$diz" ||
  fail "FILE_ID.DIZ does not say which programs need DOS 3"
for name in README.TXT LICENSE.TXT "${coms[@]}"; do
  grep -qw -- "$name" <<< "$diz" || fail "FILE_ID.DIZ does not list $name"
done

# The floppy: 1.44 MB, FAT12, labelled DOSINT, holding the same files in its
# root directory, to run from at once.
[ "$(stat -c %s "$img")" = 1474560 ] || fail "the image is not 1474560 bytes"
[ "$(dd if="$img" bs=1 skip=54 count=8 status=none)" = "FAT12   " ] || fail "the image is not FAT12"
mdir -i "$img" :: > "$work/mdir" || fail "mdir cannot read the image"
grep -q '^ Volume in drive : is DOSINT' "$work/mdir" || fail "the image is not labelled DOSINT"
mapfile -t on_floppy < <(mdir -i "$img" -b :: | sed 's|^::/||')
[ "${on_floppy[*]}" = "${on_disk[*]}" ] || fail "the image holds '${on_floppy[*]}', expected '${on_disk[*]}'"
for name in "${documents[@]}"; do
  mtype -i "$img" "::$name" | cmp -s - "$work/$name" || fail "mtype of $name differs from the zip's"
done
for com in "${coms[@]}"; do
  mcopy -n -i "$img" "::$com" "$work/floppy.com" && cmp -s "$work/floppy.com" "$build/bin/$com" ||
    fail "$com on the image differs from build/bin/$com"
done

# One source, one release: with SOURCE_DATE_EPOCH set, runs a second apart
# make the same bytes, the files dated then.
for run in 1 2; do
  [ "$run" = 2 ] && sleep 1
  TZ=UTC SOURCE_DATE_EPOCH=1797000000 bash "$source/packaging/dist.sh" "$DOCGEN" "$source" "$work/run$run" \
    "$VERSION" "$build/release/DOSINT.LSM" "${coms[@]/#/$build/bin/}" || fail "dist.sh failed"
done
cmp -s "$work/run1/dosint-$VERSION.zip" "$work/run2/dosint-$VERSION.zip" || fail "two runs made different zips"
cmp -s "$work/run1/dosint.img" "$work/run2/dosint.img" || fail "two runs made different images"
TZ=UTC mdir -i "$work/run1/dosint.img" ::README.TXT | grep -q ' 2026-12-11 ' || fail "the files are not dated SOURCE_DATE_EPOCH"
TZ=UTC unzip -Z -T "$work/run1/dosint-$VERSION.zip" | grep -q ' 20261211\.[0-9]* APPINFO/DOSINT.LSM$' ||
  fail "the package's files are not dated SOURCE_DATE_EPOCH"

[ "$failures" -eq 0 ] && echo "the DOS release holds what it should"
exit $((failures > 0))
