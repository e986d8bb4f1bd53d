#!/usr/bin/env bash
# Sets up, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/setup.sh
scripts/check-format.sh
scripts/build.sh

# A private session: its own HOME, D-Bus and an unlocked gnome-keyring, so the
# tests never touch the user's desktop or password store.
sandbox=$(mktemp -d /tmp/vede-test.XXXXXX)
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/home" "$sandbox/data" "$sandbox/config" "$sandbox/cache" "$sandbox/run"
chmod 700 "$sandbox/run"
export HOME="$sandbox/home" XDG_DATA_HOME="$sandbox/data" XDG_CONFIG_HOME="$sandbox/config" \
  XDG_CACHE_HOME="$sandbox/cache" XDG_RUNTIME_DIR="$sandbox/run"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

dbus-run-session -- bash -c '
  set -euo pipefail
  printf %s test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  cd "$0/build" && ctest --output-on-failure -j"$(nproc)"
' "$root"

for extra in tests/ui/run.sh tests/e2e/run.sh scripts/test-sanitizers.sh; do
  if [ -x "$extra" ]; then
    echo "== $extra"
    "$extra"
  fi
done
