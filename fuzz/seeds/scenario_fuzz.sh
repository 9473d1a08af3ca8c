#!/usr/bin/env bash
# Seeds for scenario_fuzz: every example scenario.
# Usage: scenario_fuzz.sh <build dir> <corpus dir>
set -euo pipefail
corpus=$2
for f in examples/*.scenario; do cp "$f" "$corpus/$(basename "$f")"; done
