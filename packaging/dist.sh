#!/usr/bin/env bash
# The DOS release: OUT_DIR/dosint.zip and OUT_DIR/dosint.img (a 1.44 MB FAT12
# floppy) holding the .COM files, README.TXT, LICENSE.TXT and FILE_ID.DIZ.
#
#   [SOURCE_DATE_EPOCH=seconds] dist.sh DOCGEN SOURCE_DIR OUT_DIR VERSION FILE.COM...
set -euo pipefail
docgen=$1 source_dir=$2 out_dir=$3 version=$4
shift 4

mkdir -p "$out_dir"
out_dir=$(cd "$out_dir" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage" "$out_dir/dosint.zip.new" "$out_dir/dosint.img.new"' EXIT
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
files=(FILE_ID.DIZ README.TXT LICENSE.TXT "${names[@]}")

"$docgen" -o "$stage/LICENSE.TXT" dos-text "$source_dir/LICENSE"
"$docgen" -o "$stage/README.TXT" dos "$source_dir/packaging/README.TXT.in" "$source_dir/README.md" \
  "$version" 78 "${files[@]}"
"$docgen" -o "$stage/FILE_ID.DIZ" dos "$source_dir/packaging/FILE_ID.DIZ.in" "$source_dir/README.md" \
  "$version" 45 "${files[@]:1}"

# SOURCE_DATE_EPOCH, where set, dates the files and numbers the disk, so
# that one source makes the same release byte for byte.
serial=()
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
  for file in "${files[@]}"; do touch -d "@$SOURCE_DATE_EPOCH" "$stage/$file"; done
  serial=(-N "$(printf '%08X' $((SOURCE_DATE_EPOCH & 0xFFFFFFFF)))")
fi

# Each result is written beside its place and moved there whole.
rm -f "$out_dir/dosint.zip.new" "$out_dir/dosint.img.new"
(cd "$stage" && zip -q -X -k -D "$out_dir/dosint.zip.new" "${files[@]}")
export MTOOLS_NO_VFAT=1
mformat -i "$out_dir/dosint.img.new" -C -f 1440 -v DOSINT "${serial[@]}" ::
for file in "${files[@]}"; do
  mcopy -i "$out_dir/dosint.img.new" -m "$stage/$file" "::$file"
done
mv "$out_dir/dosint.zip.new" "$out_dir/dosint.zip"
mv "$out_dir/dosint.img.new" "$out_dir/dosint.img"
