#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; skips what is there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git clang clang-format libclang-rt-14-dev
  libcurl4-openssl-dev ca-certificates nlohmann-json3-dev libzip-dev libssl-dev
  libbrotli-dev libpng-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  libayatana-appindicator3-dev libxfixes-dev libkeybinder-3.0-dev libnotify-dev libsecret-1-dev
  libgtest-dev libcpp-httplib-dev libbenchmark-dev libsimdjson-dev
  xvfb xauth x11-utils dbus dbus-x11 gnome-keyring libsecret-tools xdotool imagemagick openbox
  chromium python3 python3-gi zip unzip curl
  dpkg-dev file desktop-file-utils appstream
  at-spi2-core gir1.2-atspi-2.0
)
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ] && [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing Debian packages: ${missing[*]}" >&2
  echo "setup: install them as root first: sudo scripts/setup.sh" >&2
  exit 1
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
else
  echo "setup: every Debian package is installed"
fi
