#!/usr/bin/env bash
# A manual page as it is installed: its .TH line given the release's date and
# version, then compressed with gzip -9n (no name, no time: one page makes
# the same bytes).
#
#   manpage.sh PAGE OUT.gz DATE VERSION
set -euo pipefail
page=$1 out=$2 date=$3 version=$4
sed -E "s/^(\.TH +[^ ]+ +[0-9]+) +\"[^\"]*\" +\"[^\"]*\"/\1 \"$date\" \"dosint $version\"/" "$page" > "$out.page"
grep -q "^\.TH .* \"$date\" \"dosint $version\"" "$out.page" || {
  echo "manpage.sh: $page has no .TH line of the form .TH NAME 1 \"DATE\" \"SOURCE\"" >&2
  rm -f "$out.page"
  exit 1
}
gzip -9n < "$out.page" > "$out.new"
rm -f "$out.page"
mv "$out.new" "$out"
