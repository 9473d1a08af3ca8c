#!/usr/bin/env bash
# The Windows loader smoke test on repainted modules: every built module is
# extracted, every picture recoloured (script/recolour-png) and the art put
# back with `gaugehost repaint`, and the repaints, whose resources live in a
# new last section, go through tests/wine_smoke.sh as the originals do.
# Exits 77 (skipped) when Wine is not installed.
# Usage: tests/wine_repaint.sh GAUGE_DIR GAUGEHOST
set -euo pipefail
dir=${1:?usage: wine_repaint.sh GAUGE_DIR GAUGEHOST}
host=${2:?usage: wine_repaint.sh GAUGE_DIR GAUGEHOST}
here=$(dirname "$0")

if ! command -v wine >/dev/null 2>&1; then
  echo "wine is not installed: skipping the Windows loader smoke test of repainted modules"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/repainted"
cp "$dir/winhost.exe" "$work/repainted/"
for module in "$dir"/*.gau; do
  name=$(basename "$module" .gau)
  "$host" extract "$module" "$work/$name" >/dev/null
  for picture in "$work/$name"/*.png; do "$here/../script/recolour-png" "$picture"; done
  "$host" repaint "$module" "$work/$name" -o "$work/repainted/$name.gau"
done
"$here/wine_smoke.sh" "$work/repainted"
