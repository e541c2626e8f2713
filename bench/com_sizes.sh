#!/bin/sh
# The size of each .COM of a build: bench/com_sizes.sh [BUILD_DIR] (default:
# build). Besides the file, the end of its BSS: code, data and BSS share one
# 64 KiB segment with the PSP, the near heap and the stack.
build=${1:-build}
found=0
printf '%-14s %8s %10s\n' program file "BSS end"
for com in "$build"/bin/*.COM; do
    [ -e "$com" ] || continue
    found=1
    name=$(basename "$com" .COM)
    end=$(nm -P "$build/dos/$name.elf" 2>/dev/null | awk '$1 == "_end" { print $3 }')
    printf '%-14s %8d %10s\n' "$name.COM" "$(wc -c < "$com")" "${end:+0x$end}"
done
if [ $found = 0 ]; then
    echo "no .COM files under $build/bin: build first (cmake --build $build)" >&2
    exit 1
fi
