#!/usr/bin/env bash
# Seeds for panel_config_fuzz: the example panel, and cuts of it.
# Usage: panel_config_fuzz.sh <corpus dir>
set -euo pipefail
corpus=$(realpath "$1")
cd "$(dirname "$0")/../.."
cp examples/panel/panel.cfg "$corpus/panel.cfg"
for cut in 16 64 256; do head -c "$cut" examples/panel/panel.cfg > "$corpus/panel.cfg.cut$cut"; done
