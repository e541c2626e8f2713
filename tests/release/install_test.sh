#!/usr/bin/env bash
# cmake --install under a fresh prefix: what is installed where, and that it
# works from there with nothing else on the path.
#
#   install_test.sh BUILD_DIR
# No pipefail: a "grep -q" that has seen its line ends the pipe early.
set -u
. "$(dirname "$0")/installed_checks.sh" "$1"

cmake --install "$build" --prefix "$work/prefix" > "$work/install.log" || { cat "$work/install.log"; exit 1; }
check_installed "$work/prefix" "$work/home"

# The installed programs do not lean on the build tree.
for program in "${LINUX_PROGRAMS[@]}" dosmachine; do
  readelf -d "$work/prefix/bin/$program" 2>/dev/null | grep -E 'R(UN)?PATH' | grep -q -- "$build" &&
    fail "bin/$program looks for libraries in the build tree"
done

finish "the install under a prefix"
