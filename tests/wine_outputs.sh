#!/usr/bin/env bash
# gaugehost.exe under Wine draws every preview picture (render, panel, run,
# extract and repaint, as script/previews makes them) and plays an example's
# sound byte for byte as the Linux build does. Given OPTION (--system-loader),
# gaugehost.exe runs every command with it. Exits 77 (skipped) when Wine is
# not installed.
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

# The sound too: the decision height warning of an example, with the files
# named as a designer on Windows names them, with a drive and backslashes.
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
"$linux" run "$root/examples/dh_approach.scenario" --gauges "$gauges" -o "$work/dh_linux.png" \
  --wav "$work/dh_linux.wav" >/dev/null 2>&1
WINEDEBUG=-all wine "$windows" run $option "$(windows_path "$root/examples/dh_approach.scenario")" --gauges "$(windows_path "$gauges")" \
  -o "$(windows_path "$work/dh_windows.png")" --wav "$(windows_path "$work/dh_windows.wav")" >/dev/null 2>&1
for output in png wav; do
  if ! cmp -s "$work/dh_linux.$output" "$work/dh_windows.$output"; then
    echo "wine_outputs: dh_approach's $output differs between gaugehost and gaugehost.exe"
    status=1
  fi
done

[ $status -eq 0 ] && echo "wine_outputs: all $count previews and dh_approach's sound are byte for byte the same${option:+ with $option}"
exit $status
