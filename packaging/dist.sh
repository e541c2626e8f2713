#!/usr/bin/env bash
# The DOS release:
# - OUT_DIR/dosint-VERSION.zip, the package in the layout DOS package managers
#   install: APPINFO\DOSINT.LSM (the package's description), BIN\ (the .COM
#   files) and DOC\DOSINT\ (README.TXT, LICENSE.TXT, FILE_ID.DIZ);
# - OUT_DIR/dosint.img, a 1.44 MB FAT12 floppy with the same files in its root
#   directory, to run from at once (A:\SNAPSHOT A:\).
#
#   [SOURCE_DATE_EPOCH=seconds] dist.sh DOCGEN SOURCE_DIR OUT_DIR VERSION LSM FILE.COM...
# LSM: the package description in Linux text (cmake/release.cmake writes it).
set -euo pipefail
docgen=$1 source_dir=$2 out_dir=$3 version=$4 lsm=$5
shift 5

mkdir -p "$out_dir"
out_dir=$(cd "$out_dir" && pwd)
zip_name=dosint-$version.zip
stage=$(mktemp -d)
trap 'rm -rf "$stage" "$out_dir/$zip_name.new" "$out_dir/dosint.img.new"' EXIT
names=()
for com in "$@"; do
  name=$(basename "$com")
  if ! [[ $name =~ ^[A-Z0-9_~!-]{1,8}\.COM$ ]]; then
    echo "dist.sh: $name is not a DOS 8.3 name in upper case" >&2
    exit 1
  fi
  cp "$com" "$stage/$name"
  names+=("$name")
done
mapfile -t names < <(printf '%s\n' "${names[@]}" | sort)
documents=(FILE_ID.DIZ README.TXT LICENSE.TXT)
files=("${documents[@]}" "${names[@]}")

"$docgen" -o "$stage/LICENSE.TXT" dos-text "$source_dir/LICENSE"
table=("$source_dir/programs/programs.txt" "$source_dir/packaging/intro.md")
"$docgen" -o "$stage/README.TXT" dos "$source_dir/packaging/README.TXT.in" "${table[@]}" \
  "$version" 78 "${files[@]}"
"$docgen" -o "$stage/FILE_ID.DIZ" dos "$source_dir/packaging/FILE_ID.DIZ.in" "${table[@]}" \
  "$version" 45 "${files[@]:1}"
"$docgen" -o "$stage/DOSINT.LSM" dos-text "$lsm"

# The package's tree: each file at its place in the layout.
tree=$stage/package
mkdir -p "$tree/APPINFO" "$tree/BIN" "$tree/DOC/DOSINT"
cp "$stage/DOSINT.LSM" "$tree/APPINFO/"
for name in "${names[@]}"; do cp "$stage/$name" "$tree/BIN/"; done
for name in "${documents[@]}"; do cp "$stage/$name" "$tree/DOC/DOSINT/"; done
entries=(APPINFO/DOSINT.LSM "${names[@]/#/BIN/}" "${documents[@]/#/DOC/DOSINT/}")

# SOURCE_DATE_EPOCH, where set, dates the files and numbers the disk, so
# that one source makes the same release byte for byte.
serial=()
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
  for file in "${files[@]}"; do touch -d "@$SOURCE_DATE_EPOCH" "$stage/$file"; done
  for entry in "${entries[@]}"; do touch -d "@$SOURCE_DATE_EPOCH" "$tree/$entry"; done
  serial=(-N "$(printf '%08X' $((SOURCE_DATE_EPOCH & 0xFFFFFFFF)))")
fi

# Each result is written beside its place and moved there whole.
rm -f "$out_dir/$zip_name.new" "$out_dir/dosint.img.new"
(cd "$tree" && zip -q -X -k -D "$out_dir/$zip_name.new" "${entries[@]}")
export MTOOLS_NO_VFAT=1
mformat -i "$out_dir/dosint.img.new" -C -f 1440 -v DOSINT "${serial[@]}" ::
for file in "${files[@]}"; do
  mcopy -i "$out_dir/dosint.img.new" -m "$stage/$file" "::$file"
done
mv "$out_dir/$zip_name.new" "$out_dir/$zip_name"
mv "$out_dir/dosint.img.new" "$out_dir/dosint.img"
