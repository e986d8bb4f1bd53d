#!/usr/bin/env bash
# Runs a command in a private session: its own HOME and XDG folders in a fresh
# temporary folder, its own D-Bus session bus and an unlocked gnome-keyring,
# so tests never touch the user's desktop or password store.
#   scripts/private-session.sh <command> [args...]
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 <command> [args...]" >&2; exit 2; }

sandbox=$(mktemp -d /tmp/vede-test.XXXXXX)
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/home" "$sandbox/data" "$sandbox/config" "$sandbox/cache" "$sandbox/run"
chmod 700 "$sandbox/run"
export HOME="$sandbox/home" XDG_DATA_HOME="$sandbox/data" XDG_CONFIG_HOME="$sandbox/config" \
  XDG_CACHE_HOME="$sandbox/cache" XDG_RUNTIME_DIR="$sandbox/run"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

# Without --unlock the keyring would try to prompt and fail.
dbus-run-session -- bash -c '
  set -euo pipefail
  printf %s test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  "$@"
' vede-session "$@"
