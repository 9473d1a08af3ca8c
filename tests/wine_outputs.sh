#!/usr/bin/env bash
# gaugehost.exe under Wine draws every preview picture (render, panel, run,
# extract and repaint, as script/previews makes them) byte for byte as the
# Linux build draws it. Exits 77 (skipped) when Wine is not installed.
# Usage: tests/wine_outputs.sh GAUGEHOST GAUGEHOST_EXE GAUGE_DIR
set -euo pipefail
linux=${1:?usage: wine_outputs.sh GAUGEHOST GAUGEHOST_EXE GAUGE_DIR}
windows=${2:?usage: wine_outputs.sh GAUGEHOST GAUGEHOST_EXE GAUGE_DIR}
gauges=${3:?usage: wine_outputs.sh GAUGEHOST GAUGEHOST_EXE GAUGE_DIR}
root=$(cd "$(dirname "$0")/.." && pwd)

. "$(dirname "$0")/wine_prefix.sh"
wine_test wine_outputs "$windows" 'the comparison with gaugehost.exe'

# Two dist folders for script/previews: one with the Linux program, one whose
# gaugehost runs gaugehost.exe under Wine.
for side in linux windows; do
  mkdir -p "$work/$side/bin" "$work/$side/gauges"
  cp "$gauges"/*.gau "$work/$side/gauges/"
done
cp "$linux" "$work/linux/bin/gaugehost"
cp "$windows" "$work/windows/bin/gaugehost.exe"
printf '#!/bin/sh\nexec wine "%s" "$@"\n' "$work/windows/bin/gaugehost.exe" >"$work/windows/bin/gaugehost"
chmod +x "$work/windows/bin/gaugehost"

for side in linux windows; do
  if ! BUILD_DIR="$work/none" "$root/script/previews" "$work/$side" >"$work/$side.log" 2>&1; then
    echo "wine_outputs: script/previews failed with the $side program:"
    cat "$work/$side.log"
    exit 1
  fi
done

status=0
count=0
for picture in "$work"/linux/previews/*.png; do
  name=$(basename "$picture")
  count=$((count + 1))
  if ! cmp -s "$picture" "$work/windows/previews/$name"; then
    echo "wine_outputs: $name differs between gaugehost and gaugehost.exe"
    status=1
  fi
done
[ "$count" -gt 0 ] || { echo "wine_outputs: no preview was drawn"; exit 1; }
[ "$(ls "$work"/windows/previews | wc -l)" -eq "$count" ] || { echo "wine_outputs: the two programs drew different sets of pictures"; exit 1; }
[ $status -eq 0 ] && echo "wine_outputs: all $count previews are byte for byte the same"
exit $status
