#!/usr/bin/env bash
# Brings Debian's Unicorn 2.1 (its -dev package: headers and the static
# archive) into .deps/unicorn/ of this checkout, without installing it on the
# system. Unicorn 2.0, which Debian 12 ships, sends every store of the guest
# through its check for self-modifying code; 2.1 does not, and that is most of
# the time of a large emulated run.
#
# The package comes from the Debian archive this machine already uses (its own
# apt sources name the address), through a private apt configuration, pinned
# by version and checksum; the .deb is kept in the user's cache, so a second
# set-up, or one in another checkout, fetches nothing. When it cannot be had,
# this says so in one line and the build takes the system's Unicorn.
set -uo pipefail
cd "$(dirname "$0")/.."

suite=trixie
package=libunicorn-dev
version=2.1.1-2+b2
arch=amd64
sha256=479613e244a6023c03708951a5f0e00fc96c83a4b74b4d74c9fe7d3a9050208b
deb="${package}_${version/:/%3a}_${arch}.deb"

target=.deps/unicorn
stamp="$target/VERSION"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/dosint"

give_up() {
  echo "unicorn: $1; the build uses the system's Unicorn"
  exit 0
}

[ "$(dpkg --print-architecture 2>/dev/null)" = "$arch" ] || give_up "Debian's $package $version is for $arch only"
[ "$(cat "$stamp" 2>/dev/null)" = "$version" ] && exit 0

verified() { [ -f "$1" ] && [ "$(sha256sum < "$1" | cut -d' ' -f1)" = "$sha256" ]; }

fetch() (
  # The Debian archive of the system's own sources (not its security archive).
  local uri
  uri=$(apt-get indextargets --format '$(LABEL) $(REPO_URI)' 'Created-By: Packages' 2>/dev/null |
        awk '$1 == "Debian" { print $2; exit }')
  [ -n "$uri" ] || return 1
  local apt
  apt=$(mktemp -d) || return 1
  trap 'rm -rf "$apt"' EXIT
  mkdir -p "$apt/lists/partial" "$apt/archives/partial"
  touch "$apt/status"
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri $suite main" > "$apt/sources.list"
  local options=(-q -o "Dir::Etc::SourceList=$apt/sources.list" -o Dir::Etc::SourceParts=/nonexistent
                 -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt" -o "Dir::State::Status=$apt/status"
                 -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
  apt-get "${options[@]}" update > "$apt/log" 2>&1 || return 1
  (cd "$apt" && apt-get "${options[@]}" download "$package=$version" >> "$apt/log" 2>&1) || return 1
  verified "$apt/$deb" || return 1
  mkdir -p "$cache" && mv "$apt/$deb" "$cache/$deb"
)

if ! verified "$cache/$deb"; then
  echo "unicorn: fetching Debian's $package $version ($suite)"
  fetch || give_up "Debian's $package $version could not be fetched"
fi

rm -rf "$target" && mkdir -p "$target" || give_up "cannot write $target"
dpkg-deb -x "$cache/$deb" "$target" || { rm -rf "$target"; give_up "cannot unpack $deb"; }
echo "$version" > "$stamp"
