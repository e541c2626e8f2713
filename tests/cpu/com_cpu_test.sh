#!/usr/bin/env bash
# Every .COM's code holds only instructions a 386 has: the disassembly of
# each linked program (DIR/*.elf, the images before objcopy) names none of
# the instructions the 486 and later processors brought. The assembler is
# already held to the 386 (-Wa,-march); this catches a change of the build's
# options as well. The check first proves itself on a probe that holds one.
#   com_cpu_test.sh DOS_OBJECT_DIR CXX
set -euo pipefail
dir=$1
cxx=$2

# 486: bswap cmpxchg xadd invd wbinvd invlpg; Pentium: cpuid rdtsc rdmsr
# wrmsr cmpxchg8b rsm; Pentium Pro and later: cmov*, fcmov*, f(u)comi*,
# rdpmc ud2 sysenter sysexit; any MMX or SSE register; endbr (CET).
later='^((bswap|cmpxchg|cmpxchg8b|xadd|invd|wbinvd|invlpg|cpuid|rdtsc|rdtscp|rdmsr|wrmsr|rdpmc|rsm|cmov[a-z]*|fcmov[a-z]*|fcomip?|fucomip?|ud2|sysenter|sysexit|syscall|sysret|endbr32|endbr64|prefetch[a-z0-9]*|movnti|pause)[bwlq]?|[xyz]?mm[0-9]+)$'

# The mnemonics of a file's code and their registers, one word a line.
words() {
    objdump -d -M i8086 "$1" | awk -F'\t' 'NF >= 3 { print $3 }' | tr ' ,%()' '\n\n\n\n\n' | sed '/^$/d'
}

probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf '.code16\n\tcmovz %%ax, %%bx\n' > "$probe/probe.S"
"$cxx" -m16 -c "$probe/probe.S" -o "$probe/probe.o"
if ! words "$probe/probe.o" | grep -Eq "$later"; then
    echo "the check does not see cmovz in its probe"
    exit 1
fi

shopt -s nullglob
files=("$dir"/*.elf)
if [ ${#files[@]} -eq 0 ]; then
    echo "no linked .COM images in $dir"
    exit 1
fi
status=0
for f in "${files[@]}"; do
    found=$(words "$f" | grep -E "$later" | sort -u | tr '\n' ' ' || true)
    if [ -n "$found" ]; then
        echo "$(basename "$f" .elf).COM: instructions a 386 lacks: $found"
        status=1
    fi
done
[ $status -eq 0 ] && echo "${#files[@]} programs: 386 instructions only"
exit $status
