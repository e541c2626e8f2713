#!/usr/bin/env bash
# dosmachine's JSON queried as a user's script queries it, with jq: one line
# per question asked of a machine with files left open and a SUBST drive.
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

[ "$failures" -eq 0 ] && echo "every query answers as it should"
exit $((failures > 0))
