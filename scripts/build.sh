#!/usr/bin/env bash
# Builds both targets (the Linux programs and the .COM files) into build/,
# saying how far it has come: on a terminal one line that counts up, else a
# line at every tenth. The whole log is kept in build.log until it succeeds.
set -euo pipefail
cd "$(dirname "$0")/.."

# The percentage of cmake's lines ("[ 42%] ..." from make, "[12/345] ..."
# from ninja) as "building: 42%".
progress() {
  local tty=0
  [ -t 1 ] && tty=1
  awk -v tty="$tty" '
    function show(p) {
      if (p <= shown) return
      if (tty) printf "\rbuilding: %3d%%", p
      else if (int(p / 10) > int(shown / 10)) printf "building: %d%%\n", p
      shown = p
      fflush()
    }
    BEGIN { shown = -1; show(0) }
    match($0, /^\[ *[0-9]+%\]/) { show(substr($0, 2, RLENGTH - 3) + 0) }
    match($0, /^\[[0-9]+\/[0-9]+\]/) { split(substr($0, 2, RLENGTH - 2), n, "/"); show(int(100 * n[1] / n[2])) }
    END { if (tty) printf "\n" }'
}

# With --programs, only what a user runs: bin/dosint and its names,
# dosmachine and the .COM files, without the tests.
tests=ON
target=all
if [ "${1:-}" = "--programs" ]; then
  tests=OFF
  target=programs
fi

echo "configuring build/"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOSINT_TESTS=$tests > build.log 2>&1 || { cat build.log; exit 1; }
# Which Unicorn the emulator is built on, in one line.
sed -n 's/^-- \(Unicorn: \)/\1/p' build.log
cmake --build build --target "$target" -j"$(nproc)" 2>&1 | tee -a build.log | progress || { tail -50 build.log; exit 1; }
rm -f build.log
