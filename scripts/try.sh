#!/usr/bin/env bash
# A first look: installs only what the programs need, builds only them
# (bin/dosint and its names, dosmachine, the .COM files), and runs filecount
# and openlist on the default machine (created on first use under
# ~/.local/state/dosint). scripts/test.sh builds and runs everything.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --programs
scripts/build.sh --programs
build/bin/filecount
build/bin/openlist
