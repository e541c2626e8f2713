#!/usr/bin/env bash
# Installs what is missing, builds, and runs filecount and openlist on the
# default machine (created on first use under ~/.local/state/dosint).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
build/bin/filecount
build/bin/openlist
