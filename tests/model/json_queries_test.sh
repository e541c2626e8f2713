#!/usr/bin/env bash
# dosmachine's JSON queried as a user's script queries it, with jq: one line
# per question asked of a machine with files left open and a SUBST drive,
# and of what differs after one more file left open and a vector moved.
#
#   json_queries_test.sh BIN_DIR
set -u
dosmachine=$1/dosmachine
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
m=$work/m
"$dosmachine" new "$m" --lastdrive F --subst 'E=C:\WORK' --resident-file 'C:\TSR.DAT' \
  --leaked-file 'C:\LEAK.TMP' --orphan-file 'C:\REDIR.TXT' > "$work/new.log" 2>&1 || { cat "$work/new.log"; exit 1; }
"$dosmachine" show --json "$m" > "$work/show.json" || { echo "FAIL: show --json"; exit 1; }
"$dosmachine" check --json "$m" > "$work/check.json" || { echo "FAIL: check --json finds something"; exit 1; }
# The same machine after a program has left a file open and INT 1Ch has
# been pointed elsewhere: diff's status says they differ.
cp -r "$m" "$work/after"
"$dosmachine" leave "$work/after" leaked 'C:\LOST.TMP' > "$work/leave.log" 2>&1 || { cat "$work/leave.log"; exit 1; }
# INT 1Ch at 0DEE:0200, the vector's four bytes at 0000:0070 written as a
# script that keeps machines would write them.
printf '\x00\x02\xEE\x0D' | dd of="$work/after/memory.bin" bs=1 seek=$((0x1C * 4)) conv=notrunc status=none
"$dosmachine" diff --json "$m" "$m" > "$work/same.json" || { echo "FAIL: diff of a machine with itself: status $?"; exit 1; }
"$dosmachine" diff --json "$m" "$work/after" > "$work/diff.json"
[ $? -eq 1 ] || { echo "FAIL: diff of machines that differ is not status 1"; exit 1; }
failures=0

# expect DOCUMENT 'FILTER' WANT: jq -r FILTER on the document ($doc within
# it) prints WANT (its lines joined by blanks).
expect() {
  local got
  got=$(jq -r ". as \$doc | $2" "$work/$1.json" 2>&1 | paste -s -d ' ')
  if [ "$got" != "$3" ]; then
    echo "FAIL: $1 | $2 gives '$got', expected '$3'"
    failures=$((failures + 1))
  fi
}

expect show '.schema' dosint.show/1
expect check '.schema' dosint.check/1
expect check '.findings | length' 0
expect show '.sft.entries[] | select(.mark == "owner_gone") | .name' LEAK.TMP
expect show '.sft.entries[] | select(.mark == "orphan") | "\(.name) \(.owner == $doc.facts.shell_psp)"' 'REDIR.TXT true'
expect show '.sft.entries[] | select(.mark == "resident") | .name' TSR.DAT
expect show '[.sft.entries[] | select(.mark == null) | .name] | join(",")' AUX,CON,PRN
expect show '.sft.entries[] | select(.name == "LEAK.TMP") | .handles' 1
expect show '.cds.entries[] | select(.kinds | index("SUBST")) | "\(.drive)=\(.path)"' 'E=C:\WORK'
expect show '[.cds.entries[] | select(.kinds == []) | .drive] | join("")' DF
expect show '.list_of_lists.lastdrive' 6
expect show '.processes[] | select(.shell) | .handles | map(.name) | join(",")' CON,CON,CON,AUX,PRN
expect show '.mcbs.blocks[-1] | "\(.type) \(.holds)"' 'Z free'
expect show '.mcbs.end_of_memory' A000
expect show '.vectors[] | select(.number == 33) | .in' DOS

expect same '.schema' dosint.diff/1
expect same '"\(.tables_differ) \(.differences | length) \(.bytes | length)"' 'false 0 0'
expect diff '.tables_differ' true
expect diff '.differences[] | select(.table == "sft" and .change == "opened") | "\(.b.name) \(.b.mark) \(.a)"' 'LOST.TMP owner_gone null'
expect diff '[.differences[] | select(.table == "sft" and .change == "closed")] | length' 0
expect diff '.differences[] | select(.table == "vectors") | "\(.key) \(.a.address != .b.address) \(.b.address)"' '1Ch true 0DEE:0200'

[ "$failures" -eq 0 ] && echo "every query answers as it should"
exit $((failures > 0))
