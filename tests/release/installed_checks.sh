# Checks of an installed tree, shared by the install and the package tests:
#   . installed_checks.sh BUILD_DIR
# sets build, what the release holds (lists.sh) and a scratch directory, work.
build=$1
. "$build/release/lists.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
finish() {
  [ "$failures" -eq 0 ] && echo "$1 holds what it should"
  exit $((failures > 0))
}

# check_installed PREFIX HOME: the files under PREFIX, and the programs run
# from there with an empty environment, HOME a fresh directory.
check_installed() {
  local prefix=$1 home=$2 program name page
  mkdir -p "$home"
  for program in "${LINUX_PROGRAMS[@]}" dosmachine; do
    [ -x "$prefix/bin/$program" ] || fail "no bin/$program"
  done
  for name in "${DOS_FILES[@]}"; do
    cmp -s "$prefix/share/dosint/$name" "$build/bin/$name" || fail "share/dosint/$name is not the built $name"
  done
  [ -f "$prefix/share/bash-completion/completions/dosmachine" ] ||
    fail "no share/bash-completion/completions/dosmachine"

  # Nothing but the default machine: no PATH, no variable but HOME.
  local out
  out=$(cd "$home" && env -i HOME="$home" "$prefix/bin/filecount" 2>&1) || fail "bin/filecount failed: $out"
  [ "$out" = "FILES=30" ] || fail "bin/filecount printed '$out', expected FILES=30"
  [ -f "$home/.local/state/dosint/machine/memory.bin" ] || fail "bin/filecount made no default machine"
  out=$(env -i HOME="$home" "$prefix/bin/dosmachine" run "$prefix/share/dosint/FILECOUN.COM" 2>&1) ||
    fail "dosmachine run of the installed FILECOUN.COM failed: $out"
  # A .COM writes DOS text: the line ends in CR LF.
  [ "$out" = $'FILES=30\r' ] || fail "the installed FILECOUN.COM printed '$out', expected FILES=30 and CR LF"
  out=$(env -i "$prefix/bin/dosmachine" --version 2>&1)
  [ "$out" = "dosmachine $VERSION" ] || fail "dosmachine --version printed '$out'"

  # The manual pages render without a warning; the programs' page describes
  # each program, dosmachine's each of its commands; each program's name
  # finds its page.
  local man1=$prefix/share/man/man1
  for page in dosint dosmachine; do
    [ -f "$man1/$page.1" ] || { fail "no share/man/man1/$page.1"; continue; }
    MANWIDTH=80 man --warnings -l "$man1/$page.1" > "$home/$page.txt" 2> "$home/$page.err" ||
      fail "man -l $page.1 failed"
    [ -s "$home/$page.err" ] && fail "man -l $page.1 warns: $(head -3 "$home/$page.err")"
    grep -q '^NAME' "$home/$page.txt" || fail "$page.1 renders without a NAME section"
  done
  for program in "${LINUX_PROGRAMS[@]}"; do
    sed -n '/^PROGRAMS/,/^[A-Z]/p' "$home/dosint.txt" | grep -qE "^       $program( |\$)" ||
      fail "dosint.1 does not describe $program"
    MANWIDTH=80 man -M "$prefix/share/man" "$program" 2>/dev/null | grep -q '^DOSINT(1)' ||
      fail "man $program does not find dosint(1)"
  done
  local commands option
  commands=$(env -i "$prefix/bin/dosmachine" --help | awk '/^Subcommands:/ { on = 1; next } on && NF { print $1 }')
  for name in $commands; do
    sed -n '/^COMMANDS/,/^[A-Z]/p' "$home/dosmachine.txt" | grep -qE "^       $name( |\$)" ||
      fail "dosmachine.1 does not describe the command $name"
    for option in $(env -i "$prefix/bin/dosmachine" "$name" --help |
                    awk '/^Options:/ { on = 1; next } /^[^ ]/ { on = 0 } on && $1 ~ /^-/ { print $1 }' |
                    tr ',' '\n' | grep '^--' | grep -v '^--help$'); do
      grep -qE "^ +$option( |\$)" "$home/dosmachine.txt" || fail "dosmachine.1 does not describe $name $option"
    done
  done
}
