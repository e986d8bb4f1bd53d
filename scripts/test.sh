#!/usr/bin/env bash
# Sets up, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/setup.sh
scripts/check-format.sh
scripts/build.sh

# Every test runs in a private session (its own HOME, D-Bus and keyring).
scripts/private-session.sh bash -c 'cd "$0/build" && ctest --output-on-failure -j"$(nproc)"' "$root"

# Each suite runs whether or not its script kept its run bit; a missing one
# fails the run rather than passing it unseen.
for extra in tests/ui/run.sh tests/e2e/run.sh scripts/test-sanitizers.sh; do
  if [ ! -f "$extra" ]; then
    echo "test.sh: the suite $extra is missing" >&2
    exit 1
  fi
  echo "== $extra"
  bash "$extra"
done
