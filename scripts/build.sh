#!/usr/bin/env bash
# Configures and builds into build/. With --program first, builds only the
# program (what scripts/run.sh needs); other arguments pass through to CMake.
set -euo pipefail
cd "$(dirname "$0")/.."
targets=()
if [ "${1:-}" = "--program" ]; then
  shift
  targets=(--target varnok-vede)
fi
if [ -d build ] && [ ! -w build ]; then
  echo "build: build/ belongs to another user ($(stat -c %U build)); build as that user, or remove build/" >&2
  exit 1
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build build -j"$(nproc)" "${targets[@]}"
