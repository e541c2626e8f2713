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
  # The Linux programs are one executable under their names, links to it,
  # but for unitflag's own executable (and unitkill, a link to that).
  [ -f "$prefix/bin/dosint" ] && [ ! -L "$prefix/bin/dosint" ] || fail "bin/dosint is not an executable file"
  [ "${PROGRAM_FILES[*]}" = unitflag ] || fail "the programs with an executable of their own are ${PROGRAM_FILES[*]}"
  for program in "${PROGRAM_FILES[@]}"; do
    [ -f "$prefix/bin/$program" ] && [ ! -L "$prefix/bin/$program" ] || fail "bin/$program is not an executable file"
  done
  [ "${#PROGRAM_LINKS[@]}" -eq $((${#LINUX_PROGRAMS[@]} - ${#PROGRAM_FILES[@]})) ] ||
    fail "not every program but ${PROGRAM_FILES[*]} is a link"
  for link in "${PROGRAM_LINKS[@]}"; do
    program=${link%%:*}
    name=${link#*:}
    [ "$name" = dosint ] || [ "$program:$name" = unitkill:unitflag ] || fail "bin/$program is to link to $name"
    [ "$(readlink "$prefix/bin/$program")" = "$name" ] || fail "bin/$program is not a link to $name"
  done
  # The rule of unitflag's names holds under a name of the user's.
  cp "$prefix/bin/unitflag" "$work/UnitKill"
  "$work/UnitKill" --version | grep -qx "UnitKill $VERSION" || fail "a copy of bin/unitflag does not run as the program"
  for name in "${DOS_FILES[@]}"; do
    cmp -s "$prefix/share/dosint/$name" "$build/bin/$name" || fail "share/dosint/$name is not the built $name"
  done
  [ -f "$prefix/share/bash-completion/completions/dosmachine" ] ||
    fail "no share/bash-completion/completions/dosmachine"

  # Nothing but the default machine: no PATH, no variable but HOME. The run
  # that makes it says where, on standard error, and the next one says nothing.
  local out err machine=$home/.local/state/dosint/machine
  out=$(cd "$home" && env -i HOME="$home" "$prefix/bin/filecount" 2> "$work/err") || fail "bin/filecount failed: $out"
  [ "$out" = "FILES=30" ] || fail "bin/filecount printed '$out', expected FILES=30"
  err=$(cat "$work/err")
  [ "$err" = "dosint: made the default machine in $machine (MS-DOS 5.00, FILES=30, drives A: and C:)" ] ||
    fail "bin/filecount said '$err' of the default machine it made"
  [ -f "$machine/memory.bin" ] || fail "bin/filecount made no default machine"
  out=$(cd "$home" && env -i HOME="$home" "$prefix/bin/filecount" 2>&1) || fail "bin/filecount failed: $out"
  [ "$out" = "FILES=30" ] || fail "bin/filecount printed '$out' on the default machine it had made"
  out=$(env -i HOME="$home" "$prefix/bin/dosmachine" run "$prefix/share/dosint/FILECOUN.COM" 2>&1) ||
    fail "dosmachine run of the installed FILECOUN.COM failed: $out"
  # A .COM writes DOS text: the line ends in CR LF.
  [ "$out" = $'FILES=30\r' ] || fail "the installed FILECOUN.COM printed '$out', expected FILES=30 and CR LF"
  out=$(env -i "$prefix/bin/dosmachine" --version 2>&1)
  # The release, then the Unicorn it is built on (linked in: the package needs none).
  [ "$(head -n 1 <<< "$out")" = "dosmachine $VERSION" ] || fail "dosmachine --version printed '$out'"
  [[ "$(sed -n 2p <<< "$out")" =~ ^built\ with\ Unicorn\ [0-9]+\.[0-9]+\.[0-9]+$ ]] ||
    fail "dosmachine --version does not name its Unicorn: '$out'"
  [ "$(wc -l <<< "$out")" -eq 2 ] || fail "dosmachine --version printed '$out'"

  # The manual pages, compressed, dated and versioned, render without a
  # warning; the programs' page describes each program, dosmachine's each of
  # its commands; each program's name finds its page.
  local man1=$prefix/share/man/man1
  for page in dosint dosmachine; do
    [ -f "$man1/$page.1.gz" ] || { fail "no share/man/man1/$page.1.gz"; continue; }
    gzip -t "$man1/$page.1.gz" || fail "$page.1.gz is not gzip"
    zcat "$man1/$page.1.gz" | grep -q "^\.TH [A-Z]* 1 \"$RELEASE_DATE\" \"dosint $VERSION\"" ||
      fail "$page.1.gz's .TH line does not give $RELEASE_DATE and dosint $VERSION"
    MANWIDTH=80 man --warnings -l "$man1/$page.1.gz" > "$home/$page.txt" 2> "$home/$page.err" ||
      fail "man -l $page.1.gz failed"
    [ -s "$home/$page.err" ] && fail "man -l $page.1.gz warns: $(head -3 "$home/$page.err")"
    grep -q '^NAME' "$home/$page.txt" || fail "$page.1.gz renders without a NAME section"
  done
  for program in "${LINUX_PROGRAMS[@]}"; do
    sed -n '/^PROGRAMS/,/^[A-Z]/p' "$home/dosint.txt" | grep -qE "^       $program( |\$)" ||
      fail "dosint.1 does not describe $program"
    [ "$(readlink "$man1/$program.1.gz")" = dosint.1.gz ] || fail "$program.1.gz is not a link to dosint.1.gz"
    MANWIDTH=80 man -M "$prefix/share/man" "$program" 2>/dev/null | grep -q '^DOSINT(1)' ||
      fail "man $program does not find dosint(1)"
  done

  # The documents: a README for users of the install, the copyright in
  # Debian's machine-readable format, the changelog compressed.
  local doc=$prefix/share/doc/dosint
  [ -s "$doc/README" ] || fail "no share/doc/dosint/README"
  grep -qE 'build/|scripts/|cmake' "$doc/README" && fail "the installed README speaks of the source tree"
  for program in "${LINUX_PROGRAMS[@]}"; do
    grep -qE "^$program( |\$)" "$doc/README" || fail "the installed README does not describe $program"
  done
  head -1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "copyright is not in the machine-readable format"
  grep -qx 'License: Expat' "$doc/copyright" || fail "copyright names no Expat (MIT) licence"
  grep -q 'Permission is hereby granted' "$doc/copyright" || fail "copyright holds no licence text"
  zcat "$doc/changelog.gz" 2>/dev/null | head -1 | grep -q "^dosint ($VERSION) " ||
    fail "changelog.gz does not begin with an entry for $VERSION"
  zcat "$doc/changelog.gz" 2>/dev/null | grep -m1 '^ -- ' | grep -qF " -- $MAINTAINER  " ||
    fail "changelog.gz is not signed by the release's maintainer, $MAINTAINER"
  # No address the project does not have: the release names none of its own.
  local invented
  invented=$( (grep -rlE 'example\.(org|com|net)' "$prefix/share"; zgrep -lE 'example\.(org|com|net)' $(find "$prefix/share" -name '*.gz')) 2>/dev/null)
  [ -z "$invented" ] || fail "the release names an invented address in: $invented"
  [ -e "$doc/LICENSE" ] && fail "share/doc/dosint holds LICENSE besides copyright"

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
