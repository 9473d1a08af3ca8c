#!/usr/bin/env bash
# gaugehost.exe serve under Wine, driven by headless Chromium
# (tests/browser/wine_serve_test.py). Exits 77 (skipped) when Wine or the
# browser is not installed.
# Usage: tests/wine_serve.sh GAUGEHOST GAUGEHOST_EXE GAUGE_DIR PANEL_CFG
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: wine_serve.sh GAUGEHOST GAUGEHOST_EXE GAUGE_DIR PANEL_CFG"; exit 2; }
linux=$1 windows=$2 gauges=$3 panel=$4

. "$(dirname "$0")/wine_prefix.sh"
wine_test wine_serve "$windows" "gaugehost.exe's live bench"
# The runner replaces itself with Wine, which becomes gaugehost.exe's
# process: a signal sent to the runner's id reaches the program.
printf '#!/bin/sh\nexec wine "%s" "$@"\n' "$windows" >"$work/gaugehost-exe"
chmod +x "$work/gaugehost-exe"
set +e
/usr/bin/python3 "$(dirname "$0")/browser/wine_serve_test.py" "$work/gaugehost-exe" "$linux" "$gauges" "$panel"
status=$?
set -e
exit $status
