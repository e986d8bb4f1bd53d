#!/usr/bin/env bash
# Runs the page tests in headless Chromium (Debian's, never a downloaded one).
set -euo pipefail
cd "$(dirname "$0")"

# Reinstall the pinned packages when they are missing or the lockfile changed.
stamp=node_modules/.lock-installed
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund
  cp package-lock.json "$stamp"
fi

if [ ! -x "${CHROMIUM:-/usr/bin/chromium}" ]; then
  echo "tests/ui: Chromium not found at ${CHROMIUM:-/usr/bin/chromium} (Debian package chromium)" >&2
  exit 1
fi

exec node --test --test-reporter=spec ./*.test.js
