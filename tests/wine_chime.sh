#!/usr/bin/env bash
# Plays the DH lamp's warning chime through Wine's own DirectSound and checks
# what came out. winhost.exe makes the simulator's main window, loads
# Halvex.gau with Wine's loader and runs it in real time, the lamp dark and
# lit on a fixed schedule; once with FS98's window, once with Combat Flight
# Simulator's. Wine mixes into ALSA, whose file device writes the mix to disk,
# and tests/chime_capture.py measures the chimes in it. The +dsound trace must
# show the module's device set up on that window and everything released.
# Exits 77 (skipped) when Wine or Xvfb is not installed.
# Usage: tests/wine_chime.sh GAUGE_DIR
set -euo pipefail
dir=${1:?usage: wine_chime.sh GAUGE_DIR}
here=$(cd "$(dirname "$0")" && pwd)

for tool in wine xvfb-run xauth; do
  if ! command -v $tool >/dev/null 2>&1; then
    echo "$tool is not installed: skipping the chime under Wine's DirectSound (script/bootstrap wine installs it)"
    exit 77
  fi
done
python=/usr/bin/python3
[ -x $python ] || { echo "wine_chime: $python is missing (script/bootstrap installs it)"; exit 1; }
alsa_conf=/usr/share/alsa/alsa.conf
[ -f $alsa_conf ] || { echo "wine_chime: $alsa_conf is missing (it comes with libasound2-data)"; exit 1; }

host=$dir/winhost.exe
module=$dir/Halvex.gau
for f in "$host" "$module"; do
  [ -f "$f" ] || { echo "wine_chime: $f was not built"; exit 1; }
done

. "$here/wine_prefix.sh"
. "$here/dsound_trace.sh"
wine_prefix wine_chime
# Wine's desktop process binds to the display of the run that starts it: let
# it end before each run gets a display of its own.
wineserver -w

status=0
for kind in fs98 combat; do
  capture=$work/$kind.raw
  out=$work/$kind.out
  log=$work/$kind.log
  # The system's ALSA set-up, with the default device replaced by a file.
  printf 'pcm.!default { type file slave.pcm "null" file "%s" format "raw" }\n' "$capture" >"$work/$kind.asound"
  echo "== Halvex.gau under the $kind window"
  if ! ALSA_CONFIG_PATH=$alsa_conf:$work/$kind.asound WINEDEBUG=-all,+dsound \
       timeout 120 xvfb-run -a wine "$host" --chime $kind "$module" </dev/null >"$out" 2>"$log"; then
    tr -d '\r' <"$out"
    grep -v -E '^[0-9a-f]{4}:(trace|warn|fixme|err):' "$log" | tr -d '\r' || true
    echo "$kind: winhost --chime failed or timed out"
    status=1
    continue
  fi
  wineserver -w
  tr -d '\r' <"$out"

  window=$(tr -d '\r' <"$out" | sed -n 's/^window .* is \([0-9A-Fa-f]*\)$/\1/p')
  if [ -z "$window" ] || ! grep -q -i -E "SetCooperativeLevel \([0-9A-F]+,$window," "$log"; then
    echo "$kind: the module did not set up DirectSound on the simulator's window ${window:-(none printed)}"
    status=1
  fi
  dsound_counts "$log"
  echo "$kind: DirectSound under Wine: devices $devices, buffers $created, plays $plays"
  if [ "$devices" -ne 1 ] || [ "$created" -ne 1 ] || [ "$plays" -ne 2 ]; then
    echo "$kind: want 1 device, 1 buffer and 2 plays"
    status=1
  fi
  dsound_released "$kind" || status=1
  [ -s "$capture" ] || { echo "$kind: ALSA's file device wrote no capture"; status=1; continue; }
  $python "$here/chime_capture.py" "$capture" "$log" || status=1
done
exit $status
