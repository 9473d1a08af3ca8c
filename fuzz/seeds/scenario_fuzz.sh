#!/usr/bin/env bash
# Seeds for scenario_fuzz: every example scenario.
# Usage: scenario_fuzz.sh <corpus dir>
set -euo pipefail
corpus=$(realpath "$1")
cd "$(dirname "$0")/../.."
for f in examples/*.scenario; do cp "$f" "$corpus/$(basename "$f")"; done
