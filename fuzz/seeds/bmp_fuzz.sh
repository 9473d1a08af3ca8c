#!/usr/bin/env bash
# Seeds for bmp_fuzz: the example panel's background and the modules' bitmaps
# as the build drew them.
# Usage: bmp_fuzz.sh <corpus dir>, from the build folder (BUILD_DIR, default build).
set -euo pipefail
corpus=$(realpath "$1")
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build}
cp examples/panel/panel.bmp "$corpus/panel.bmp"
for f in "$build"/art/*/*.bmp; do
  [ -f "$f" ] && cp "$f" "$corpus/$(basename "$(dirname "$f")")-$(basename "$f")"
done
