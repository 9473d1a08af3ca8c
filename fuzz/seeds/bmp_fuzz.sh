#!/usr/bin/env bash
# Seeds for bmp_fuzz: the example panel's background and the modules' bitmaps
# as the build drew them.
# Usage: bmp_fuzz.sh <build dir> <corpus dir>
set -euo pipefail
build=$1 corpus=$2
cp examples/panel/panel.bmp "$corpus/panel.bmp"
for f in "$build"/art/*/*.bmp; do
  [ -f "$f" ] && cp "$f" "$corpus/$(basename "$(dirname "$f")")-$(basename "$f")"
done
