#!/bin/bash
# tests/layers/includes_test.sh INCLUDES_SH: the check of the layers' includes
# on small trees of one file each: an include that crosses the README's
# layers is refused, naming the file, its line and the include, and one that
# keeps to them is not.
set -u
check=${1:?usage: includes_test.sh INCLUDES_SH}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# FILE | ITS LINE 2 | refused or kept
cases=$(cat <<'EOF'
runtime/start.cpp | #include "model/memory.h" | refused
runtime/start.cpp | #include "platform/host/host.h" | refused
runtime/start.cpp | #include "platform/prims.h" | kept
dosint/cds.cpp | #include "platform/dos/x.h" | refused
dosint/cds.cpp | #include "programs/qualify/q.h" | refused
dosint/cds.cpp | #include "runtime/runtime.h" | kept
programs/p/p.cpp | #include "records/psp.h" | kept
programs/p/p.cpp | #include "runtime/runtime.h" | kept
programs/p/p.cpp | #include "dosint/cds.h" | kept
programs/p/p.cpp | #include "p_table.h" | kept
programs/p/p.cpp | #include "../../model/memory.h" | refused
programs/p/p.cpp | #include "emu/runner.h" | refused
records/psp.h | #include "runtime/memory.h" | refused
records/psp.h | #include "field.h" | kept
records/psp.h | #include <cstdint> | kept
platform/prims.h | #include "runtime/runtime.h" | refused
platform/prims.h | #include "records/far_ptr.h" | kept
platform/host/run.cpp | #include "model/session.h" | kept
platform/host/run.cpp | #include "emu/runner.h" | refused
platform/dos/prims.cpp | #include "model/memory.h" | refused
platform/dos/prims.cpp | #include "platform/host/host.h" | refused
platform/dos/prims.cpp | #include "platform/prims.h" | kept
platform/dos/prims.cpp | #include "../host/host.h" | refused
platform/host/run.cpp | #include "../prims.h" | kept
model/dos.h | #include "platform/host/host.h" | refused
model/dos.h | #include "runtime/runtime.h" | refused
model/dos.h | #include "emu/runner.h" | refused
model/dos.h | #include <emu/runner.h> | refused
model/dos.h | #  include "dosmachine/view.h" | refused
model/dos.h | #include "../dosmachine/view.h" | refused
model/dos.h | #include "records/../emu/runner.h" | refused
model/dos.h | #include "records/sft.h" | kept
model/dos.h | #include <toml++/toml.hpp> | kept
emu/runner.cpp | #include "model/memory.h" | kept
emu/runner.cpp | #include "records/mcb.h" | kept
emu/runner.cpp | #include "dosmachine/view.h" | refused
dosmachine/view.cpp | #include "emu/runner.h" | kept
dosmachine/view.cpp | #include "records/mcb.h" | kept
dosmachine/view.cpp | #include "platform/host/host.h" | refused
dosmachine/view.cpp | #include "dosint/file_tables.h" | refused
dosmachine/view.cpp | #include "tests/support/child.h" | refused
tests/unit/a.cpp | #include "dosmachine/view.h" | kept
EOF
)

n=0
while IFS='|' read -r file line verdict; do
  file=$(echo $file) verdict=$(echo $verdict)
  line=${line# }
  line=${line% }
  path=$(sed 's/^#[[:space:]]*include[[:space:]]*[<"]\([^">]*\)[">].*/\1/' <<< "$line")
  n=$((n + 1))
  root=$scratch/$n
  mkdir -p "$root/$(dirname "$file")" "$root/tests" "$root/records"
  printf '// one case\n%s\nint x;\n' "$line" > "$root/$file"
  # A layer's file that includes nothing, so that every tree holds a layer.
  printf '#pragma once\n' >> "$root/records/field.h"
  out=$(bash "$check" "$root" 2>&1)
  status=$?
  layer=$(cut -d/ -f1 <<< "$file")
  case $file in platform/dos/*|platform/host/*) layer=$(cut -d/ -f1-2 <<< "$file") ;; esac
  if [ "$verdict" = refused ]; then
    [ $status = 1 ] || fail "$file with '$line': status $status, not 1: $out"
    [[ $out == "$file:2: $layer includes $path ($layer may include "*")" ]] &&
      [ "$(wc -l <<< "$out")" = 1 ] || fail "$file with '$line' said: $out"
  else
    [ $status = 0 ] && [ -z "$out" ] || fail "$file with '$line': status $status: $out"
  fi
done <<< "$cases"

# A tree with no layer is no tree to pass.
mkdir -p "$scratch/none/tests"
out=$(bash "$check" "$scratch/none" 2>&1)
status=$?
[ $status = 2 ] && [[ $out == "includes.sh: no layer's sources under "* ]] || fail "a tree with no layer: $status: $out"

[ $failures = 0 ] || echo "$failures of the cases failed"
[ $failures = 0 ]
