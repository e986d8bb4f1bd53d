#!/usr/bin/env bash
# The real program end to end under Xvfb against the loopback test site.
# Expects a build in build/ (scripts/test.sh builds first).
set -euo pipefail
cd "$(dirname "$0")/../.."
/usr/bin/python3 tests/e2e/run_e2e.py build
exec /usr/bin/python3 tests/e2e/run_opener_picker.py build
