#!/usr/bin/env bash
# Sets up, builds and starts the program. As root it installs what is missing
# first; as a desktop user it needs that done already (sudo scripts/setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh --program
exec build/varnok-vede "$@"
