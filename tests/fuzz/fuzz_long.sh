#!/usr/bin/env bash
# The fuzzing of machines, of imports and of files for as long as one likes:
# batches of ten minutes, each with a seed of its own, until the hours given
# have passed (or Ctrl-C).
#
#   tests/fuzz/fuzz_long.sh [HOURS] [BUILD_DIR]      (defaults: 1 and build)
#
# Needs the normal build (scripts/build.sh), which holds the sanitized
# programs. Every failure is printed with the seed and run number that repeat
# it (fuzz_machines, fuzz_import or fuzz_files --seed S --only N) and its
# machine or snapshot is kept under BUILD_DIR/fuzz-failures. The exit status is 1 when
# anything failed.
set -u
hours=${1:-1}
build=${2:-build}
fuzz=$build/tests/fuzz_machines
fuzz_import=$build/tests/fuzz_import
fuzz_files=$build/tests/fuzz_files
if [ ! -x "$fuzz" ] || [ ! -x "$fuzz_import" ] || [ ! -x "$fuzz_files" ] || [ ! -d "$build/sanitized/bin" ]; then
    echo "fuzz_long.sh: build first (scripts/build.sh); $fuzz, $fuzz_import, $fuzz_files or $build/sanitized/bin is missing" >&2
    exit 2
fi
case $hours in
    ''|*[!0-9]*) echo "fuzz_long.sh: HOURS is a whole number" >&2; exit 2 ;;
esac
end=$(( $(date +%s) + hours * 3600 ))
seed=$(date +%s)
failed=0
trap 'echo; echo "fuzz_long.sh: stopped"; exit $failed' INT TERM
while [ "$(date +%s)" -lt "$end" ]; do
    left=$(( end - $(date +%s) ))
    batch=$(( left < 600 ? left : 600 ))
    [ "$batch" -gt 0 ] || break
    # A fifth of each batch goes to the imports of damaged snapshots, and a
    # fifth to the file services.
    imports=$(( batch / 5 ))
    files=$(( batch / 5 ))
    "$fuzz" --bin "$build/sanitized/bin" --com "$build/bin" --seconds "$(( batch - imports - files ))" --jobs "$(nproc)" \
        --seed "$seed" --keep "$build/fuzz-failures" || failed=1
    if [ "$imports" -gt 0 ]; then
        "$fuzz_import" --bin "$build/sanitized/bin" --com "$build/bin" --seconds "$imports" --jobs "$(nproc)" \
            --seed "$seed" --keep "$build/fuzz-failures" || failed=1
    fi
    if [ "$files" -gt 0 ]; then
        "$fuzz_files" --bin "$build/sanitized/bin" --com "$build/tests/fileops" --seconds "$files" --jobs "$(nproc)" \
            --seed "$seed" --keep "$build/fuzz-failures" || failed=1
    fi
    seed=$(( seed + 1 ))
done
exit $failed
