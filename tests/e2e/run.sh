#!/usr/bin/env bash
# The real program end to end under Xvfb against the loopback test site.
# Expects a build in build/ (scripts/test.sh builds first).
set -euo pipefail
cd "$(dirname "$0")/../.."
export PYTHONDONTWRITEBYTECODE=1
for scenario in run_e2e pages_e2e search_first_keys window_drop hidden_redraw run_opener_picker \
    installed_e2e tray_sync no_tray_host xembed_tray tray_loss web_process_end huge_files_e2e \
    no_home held_keys; do
  /usr/bin/python3 "tests/e2e/$scenario.py" build
done
