#!/usr/bin/env bash
# gaugehost.exe under Wine draws every preview picture (render, panel, run,
# extract and repaint, as script/previews makes them) byte for byte as the
# Linux build draws it. Given OPTION (--system-loader), gaugehost.exe runs
# every command with it. Exits 77 (skipped) when Wine is not installed.
# Usage: tests/wine_outputs.sh GAUGEHOST GAUGEHOST_EXE GAUGE_DIR [OPTION]
set -euo pipefail
linux=${1:?usage: wine_outputs.sh GAUGEHOST GAUGEHOST_EXE GAUGE_DIR [OPTION]}
windows=${2:?usage: wine_outputs.sh GAUGEHOST GAUGEHOST_EXE GAUGE_DIR [OPTION]}
gauges=${3:?usage: wine_outputs.sh GAUGEHOST GAUGEHOST_EXE GAUGE_DIR [OPTION]}
option=${4:-}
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
# The option goes after the subcommand, which every command of
# script/previews names first. With --system-loader, Wine's loader reports
# each module it maps, so the log shows that the option took effect.
debug=-all
[ "$option" = --system-loader ] && debug=-all,+loaddll
printf '#!/bin/sh\ncommand=$1; shift\nWINEDEBUG=%s exec wine "%s" "$command" %s "$@"\n' "$debug" \
  "$work/windows/bin/gaugehost.exe" "$option" >"$work/windows/bin/gaugehost"
chmod +x "$work/windows/bin/gaugehost"

for side in linux windows; do
  if ! BUILD_DIR="$work/none" "$root/script/previews" "$work/$side" >"$work/$side.log" 2>&1; then
    echo "wine_outputs: script/previews failed with the $side program:"
    cat "$work/$side.log"
    exit 1
  fi
done

if [ "$option" = --system-loader ] && ! grep -q 'loaddll:.*Loaded .*Corvane\.gau' "$work/windows.log"; then
  echo "wine_outputs: Wine's loader did not map the modules with $option"
  exit 1
fi

status=0
count=0
for picture in "$work"/linux/previews/*.png; do
  name=$(basename "$picture")
  count=$((count + 1))
  if ! cmp -s "$picture" "$work/windows/previews/$name"; then
    echo "wine_outputs: $name differs between gaugehost and gaugehost.exe $option"
    status=1
  fi
done
[ "$count" -gt 0 ] || { echo "wine_outputs: no preview was drawn"; exit 1; }
[ "$(ls "$work"/windows/previews | wc -l)" -eq "$count" ] || { echo "wine_outputs: the two programs drew different sets of pictures"; exit 1; }
[ $status -eq 0 ] && echo "wine_outputs: all $count previews are byte for byte the same${option:+ with $option}"
exit $status
