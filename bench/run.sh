#!/usr/bin/env bash
# The benchmark: bench/run.sh [RUNS] (default 30 timed runs of each command;
# DOSBox, which takes most of a second to start, is run RUNS/6 times, at least 3).
#
# Builds in release mode into build-release/ and prints, for every program,
# the size of its .COM, the translated blocks one emulated run executes
# (`dosmachine run --stats`) and the median wall time of a whole process: a
# process that does nothing (/bin/true), the Linux program, `dosmachine run`
# of the .COM and DOSBox starting, running the .COM and ending (one headless
# start per run), each on the default machine. Then the growth cases: systab
# on FILES=255 with every entry in use, `dosmachine show` of a chain of 2,000
# memory control blocks, filecount on a system file table of 65,535 entries,
# openlist of a table of 32,767 handles over it, handlemax 255 on a drive
# whose directory holds 300,000 files, the peak memory of `show --json` and
# `diff` of the largest machines; then what one store costs the emulator, and
# (with perf) the share of the emulated time it takes.
#
# Every ratio is printed beside its goal, with "*" after it where it misses
# the goal, and is measured in one run of bench/bench_times, which runs the
# commands compared in turn, so that the machine's load falls on them alike;
# in brackets, the same ratio of processor time (user and system).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-30}
dosbox_runs=$(( runs / 6 > 3 ? runs / 6 : 3 ))

scripts/setup.sh
build=build-release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DDOSINT_SANITIZED=OFF > "$build.log" 2>&1 || { cat "$build.log"; exit 1; }
cmake --build "$build" -j"$(nproc)" --target bench_programs >> "$build.log" 2>&1 || { tail -50 "$build.log"; exit 1; }
rm -f "$build.log"
bin=$PWD/$build/bin

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# DOSBox: headless, silent, and its settings file kept out of the user's home.
export HOME=$work SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy

# For each command, in turn COUNT times: "WALL CPU PEAK", the medians in ms
# and the peak resident set in KiB, one line each.
measure() {
    local count=$1
    shift
    "$build/bench/bench_times" "$count" "$@"
}
# The medians of wall time alone, one per line.
medians() { measure "$@" | awk '{ print $1 }'; }

# The blocks an emulated run executes: MACHINE COM [ARGS...].
blocks() {
    local machine=$1
    shift
    "$bin/dosmachine" run --stats --machine "$machine" "$@" 2>&1 > /dev/null |
        sed -n 's/^stats: \([0-9]*\) blocks.*/\1/p'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a / b }'; }
# The ratio of two lines of measure, "WALL [CPU]", with a "*" where the
# wall time's misses the goal: at most GOAL, or with "min" at least GOAL.
versus() {
    local a=$1 b=$2 goal=$3 way=${4:-max}
    awk -v a="$a" -v b="$b" -v goal="$goal" -v way="$way" 'BEGIN {
        split(a, x, " "); split(b, y, " ")
        r = x[1] / y[1]
        miss = way == "min" ? r < goal : r > goal
        printf "%.1f%s [%.1f]", r, miss ? "*" : "", x[2] / y[2] }'
}

# The arguments each program is benchmarked with.
arguments() {
    case $1 in
    handlemax) echo 30 ;;
    esac
}

echo "machine: $(nproc) processors, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)"
echo "medians of $runs runs ($dosbox_runs for DOSBox), in ms, of a whole process on the default machine"
echo

default=$work/default
"$bin/dosmachine" new "$default" > /dev/null
export DOSINT_MACHINE=$default
dosbox_drive=$work/c
mkdir "$dosbox_drive"

printf '%-13s %6s %8s %7s %7s %7s %8s %15s %15s %15s\n' program .COM blocks no-op Linux run DOSBox \
    "Linux/no-op<=3" "run/Linux<=1.5" "DOSBox/run>=100"
for program in "$bin"/*; do
    name=$(basename "$program")
    [ -x "$program" ] && [ "$name" != dosmachine ] && [ "${name%.COM}" = "$name" ] || continue
    com=$bin/$(echo "${name:0:8}" | tr '[:lower:]' '[:upper:]').COM
    [ -e "$com" ] || continue
    dos_name=$(basename "$com" .COM)
    read -r -a args <<< "$(arguments "$name")"
    cp "$com" "$dosbox_drive/"
    cat > "$work/$dos_name.conf" <<EOF
[sdl]
output=surface
[dosbox]
memsize=16
[cpu]
core=normal
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
[autoexec]
mount c $dosbox_drive
c:
$dos_name ${args[*]}
exit
EOF
    run="$bin/dosmachine run --machine $default $com ${args[*]}"
    mapfile -t t < <(measure "$runs" /bin/true "$program ${args[*]}" "$run")
    # DOSBox takes most of a second: fewer rounds, each beside a run of its own.
    mapfile -t d < <(measure "$dosbox_runs" "$run" "$(command -v dosbox) -conf $work/$dos_name.conf")
    printf '%-13s %6d %8s %7s %7s %7s %8s %15s %15s %15s\n' "$dos_name.COM" "$(wc -c < "$com")" \
        "$(blocks "$default" "$com" "${args[@]}")" "${t[0]%% *}" "${t[1]%% *}" "${t[2]%% *}" "${d[1]%% *}" \
        "$(versus "${t[1]}" "${t[0]}" 3)" "$(versus "${t[2]}" "${t[1]}" 1.5)" "$(versus "${d[1]}" "${d[0]}" 100 min)"
done

echo
echo "growth, medians in ms (the default machine in brackets)"
full=$work/files255
residents=()
for i in $(seq 1 252); do residents+=(--resident-file "C:\\R$i.DAT"); done
"$bin/dosmachine" new "$full" --files 255 "${residents[@]}" > /dev/null
"$build/bench/bench_machines" "$work/mcb2000" mcb-chain 2000
"$build/bench/bench_machines" "$work/sft65535" sft-chain 65535

"$build/bench/bench_machines" "$work/largest" sft-chain 65535 handle-table 32767

# growth LABEL MACHINE LINUX_PROGRAM COM [ARGS...]: the Linux program and the
# emulated run on MACHINE, then on the default machine, all in turn; the
# emulated run's goal is at most 5 times the Linux program.
growth() {
    local label=$1 machine=$2 linux=$3 com=$4
    shift 4
    mapfile -t t < <(DOSINT_MACHINE=$machine measure "$runs" "$bin/$linux $*" "$bin/dosmachine run --machine $machine $bin/$com $*" \
        "/usr/bin/env DOSINT_MACHINE=$default $bin/$linux $*" "$bin/dosmachine run --machine $default $bin/$com $*")
    printf '%-42s Linux %7s (%s)   run %7s (%s)   run/Linux<=5 %-12s   blocks %s (%s)\n' "$label" "${t[0]%% *}" \
        "${t[2]%% *}" "${t[1]%% *}" "${t[3]%% *}" "$(versus "${t[1]}" "${t[0]}" 5)" "$(blocks "$machine" "$bin/$com" "$@")" \
        "$(blocks "$default" "$bin/$com" "$@")"
}
shell_psp() { sed -n 's/^shell_psp = "\(.*\)"/\1/p' "$1/machine.toml"; }
growth "systab, FILES=255, every entry in use" "$full" systab SYSTAB.COM
growth "filecount, 65,535 entries in 65,506 blocks" "$work/sft65535" filecount FILECOUN.COM
growth "openlist, 32,767 handles on 65,535 entries" "$work/largest" openlist OPENLIST.COM "$(shell_psp "$work/largest")"
mapfile -t t < <(medians "$runs" "$bin/dosmachine show $work/mcb2000" "$bin/dosmachine show $default")
printf '%-42s show  %7s (%s)\n' "dosmachine show, 2,000 memory blocks" "${t[0]}" "${t[1]}"

# handlemax on a drive whose directory holds 300,000 files besides its own:
# each of its opens finds the name in what the run read of the directory once.
crowded=$work/crowded
"$bin/dosmachine" new "$crowded" --files 255 > /dev/null
(cd "$crowded/drive_c" && seq -f 'F%06g.DAT' 0 299999 | xargs touch)
mapfile -t t < <(DOSINT_MACHINE=$crowded medians "$runs" "$bin/handlemax 255" \
    "$bin/dosmachine run --machine $crowded $bin/HANDLEMA.COM 255")
printf '%-42s Linux %7s   run %7s\n' "handlemax 255, a directory of 300,000 files" "${t[0]}" "${t[1]}"

# What the reports of the largest machines hold in memory at their peak.
mapfile -t t < <(measure 3 "$bin/dosmachine show --json $work/largest" "$bin/dosmachine diff $work/largest $work/sft65535" \
    "$bin/dosmachine diff --json $work/largest $work/sft65535")
peak() { awk -v k="${1##* }" 'BEGIN { m = k / 1024; printf "%.1f MiB (goal <= 32)%s", m, (m > 32 ? "*" : "") }'; }
printf '%-42s %s\n' "show --json of the largest machine, peak" "$(peak "${t[0]}")" \
    "diff of the two largest, peak" "$(peak "${t[1]}")" "diff --json of the two largest, peak" "$(peak "${t[2]}")"

# What an emulated store costs: a loop of 2,000,000 word writes (32 times
# 65,536: mov ax,9000h / mov es,ax / mov bx,32 / again: xor cx,cx /
# inner: mov es:[di],ax / loop inner / dec bx / jnz again / int 20h), and the
# same loop with the write made three NOPs.
echo
echo "the emulator, medians in ms"
printf '\xB8\x00\x90\x8E\xC0\xBB\x20\x00\x31\xC9\x26\x89\x05\xE2\xFB\x4B\x75\xF6\xCD\x20' > "$work/STORES.COM"
printf '\xB8\x00\x90\x8E\xC0\xBB\x20\x00\x31\xC9\x90\x90\x90\xE2\xFB\x4B\x75\xF6\xCD\x20' > "$work/NOSTORES.COM"
mapfile -t t < <(medians "$runs" "$bin/dosmachine run --block-bound 4000000000 --machine $default $work/STORES.COM" \
    "$bin/dosmachine run --block-bound 4000000000 --machine $default $work/NOSTORES.COM")
printf '%-42s %7s\n' "2,000,000 word writes" "${t[0]}" "the same loop without the write" "${t[1]}"
printf '%-42s %7s\n' "one write, ns" "$(awk -v a="${t[0]}" -v b="${t[1]}" 'BEGIN { printf "%.0f", (a - b) * 1e6 / 2097152 }')"

# Where the emulated time goes, when perf is at hand: the share of the
# samples of the largest openlist run in the emulator's check of every store
# for code it has translated (store_helper, then notdirty_write's page lock,
# its tree and the invalidation of the page's translations).
if command -v perf > /dev/null; then
    perf record -q -o "$work/perf.data" "$bin/dosmachine" run --machine "$work/largest" "$bin/OPENLIST.COM" \
        "$(shell_psp "$work/largest")" > /dev/null 2>&1 || true
    perf report -q -i "$work/perf.data" --no-children --sort symbol --stdio 2> /dev/null |
        awk '/store_helper|notdirty|page_collection|page_trylock|page_find_alloc|tb_page_addr_cmp|tb_invalidate|g_tree|malloc|_int_free|cfree/ {
                 share += $1 }
             END { printf "%-42s %6.1f%%\n", "openlist, largest: in the check of stores", share }'
fi
