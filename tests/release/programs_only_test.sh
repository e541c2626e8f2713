#!/usr/bin/env bash
# What scripts/try.sh builds: configured without the tests, the project needs
# no GoogleTest, and its target `programs` makes what a user runs and no test.
set -uo pipefail
source=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; status=1; }
status=0

cmake -S "$source" -B "$scratch" -DDOSINT_TESTS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON > "$scratch.log" 2>&1 ||
  { cat "$scratch.log"; rm -f "$scratch.log"; echo "FAIL: configuring without the tests needs GoogleTest"; exit 1; }
rm -f "$scratch.log"
targets=$(cmake --build "$scratch" --target help | sed -n 's/^\.\.\. \([^ ]*\).*/\1/p')
grep -qx programs <<< "$targets" || fail "no target programs"
for t in dosint dosmachine filecount unitkill FILECOUN_com UNITKILL_com SNAPSHOT_com; do
  grep -qx "$t" <<< "$targets" || fail "no target $t"
done
tests=$(grep -E '_tests$|^sanitized$|^bench_machines$|^fileops$' <<< "$targets")
[ -z "$tests" ] || fail "targets of the tests are configured: $(echo $tests)"
# Built, the target programs makes every program both ways.
cmake --build "$scratch" --target programs -j"$(nproc)" > "$scratch/build.log" 2>&1 ||
  { tail -20 "$scratch/build.log"; fail "the target programs does not build"; }
for f in dosint dosmachine filecount unitkill FILECOUN.COM UNITKILL.COM SNAPSHOT.COM; do
  [ -e "$scratch/bin/$f" ] || fail "the target programs does not make bin/$f"
done
out=$(XDG_STATE_HOME="$scratch/state" "$scratch/bin/filecount" 2>/dev/null) || fail "its filecount failed"
[ "$out" = "FILES=30" ] || fail "its filecount printed '$out' on the default machine"
exit $status
