#!/usr/bin/env bash
# The installed bash completion of dosmachine, with the installed dosmachine
# first on the PATH: one line per case.
#
#   completion_test.sh BUILD_DIR LAID_OUT_VERSIONS
# LAID_OUT_VERSIONS prints the versions the model's builder lays out, one a
# line: what --dos must offer.
# No pipefail: a "grep -q" that has seen its line ends the pipe early.
set -u
build=$1
versions=$("$2") && [ -n "$versions" ] || { echo "FAIL: $2 names no version"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" > "$work/install.log" || { cat "$work/install.log"; exit 1; }
export PATH="$work/prefix/bin:$PATH"
. "$work/prefix/share/bash-completion/completions/dosmachine"
complete -p dosmachine > /dev/null || { echo "FAIL: the completion does not register for dosmachine"; exit 1; }

# Some names to complete in the current directory.
mkdir "$work/here"
cd "$work/here"
mkdir machine1 machine2
touch FILECOUN.COM other.com notes.txt
failures=0

# expect 'LINE' WORD...: completing the last word of LINE offers exactly the
# WORDs (in any order); a LINE ending in a blank completes an empty word.
expect() {
  local line=$1
  shift
  read -r -a COMP_WORDS <<< "$line"
  [[ $line == *' ' ]] && COMP_WORDS+=('')
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _dosmachine 2> /dev/null
  local got want
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sed 's|/$||' | sort | xargs)
  want=$(printf '%s\n' "$@" | sort | xargs)
  if [ "$got" != "$want" ]; then
    echo "FAIL: '$line' offers '$got', expected '$want'"
    failures=$((failures + 1))
  fi
}

commands=$(dosmachine --help | awk '/^Subcommands:/ { on = 1; next } on && NF { print $1 }')
expect 'dosmachine ' $commands --help --version
expect 'dosmachine sh' show
expect 'dosmachine --' --help --version
expect 'dosmachine new --f' --files --floppies --floppy-as
expect 'dosmachine new --d' --device --dos --drives
expect 'dosmachine new --device ' ramdrive ramdrive:64 ansi driver:A driver:B
expect 'dosmachine new --device d' driver:A driver:B
expect 'dosmachine new --dos ' $versions
expect 'dosmachine new --dos 3.' $(grep '^3\.' <<< "$versions")
expect 'dosmachine new --files ' 
expect 'dosmachine new ' machine1 machine2
expect 'dosmachine new --dos 3.30 mach' machine1 machine2
expect 'dosmachine show m' machine1 machine2
expect 'dosmachine show --' --help --json --scale --svg
expect 'dosmachine show --svg --scale ' log linear
expect 'dosmachine show --svg --scale l' log linear
expect 'dosmachine show --svg --scale li' linear
expect 'dosmachine show --svg m' machine1 machine2
expect 'dosmachine diff m' machine1 machine2
expect 'dosmachine diff machine1 m' machine1 machine2
expect 'dosmachine diff --' --help --json --bytes
expect 'dosmachine leave machine1 ' resident leaked orphan redirected
expect 'dosmachine leave machine1 l' leaked
expect 'dosmachine leave machine1 leaked ' 
expect 'dosmachine leave ' machine1 machine2 resident leaked orphan redirected
expect 'dosmachine leave o' orphan
expect 'dosmachine leave leaked ' 
expect 'dosmachine check ' machine1 machine2
expect 'dosmachine run --machine ma' machine1 machine2
expect 'dosmachine run --m' --machine
expect 'dosmachine run ' FILECOUN.COM other.com machine1 machine2
expect 'dosmachine run --machine machine1 F' FILECOUN.COM
expect 'dosmachine run FILECOUN.COM ' 

[ "$failures" -eq 0 ] && echo "the completion offers what it should"
exit $((failures > 0))
