#!/usr/bin/env bash
# Plays the DH lamp's warning chime through Wine's own DirectSound and checks
# what came out. winhost.exe makes the simulator's main window, loads
# Halvex.gau with Wine's loader and runs it in real time, the lamp dark and
# lit on a fixed schedule; once with FS98's window, once with Combat Flight
# Simulator's. Wine mixes into ALSA, whose file device writes the mix to disk,
# and tests/chime_capture.py measures the chimes in it. The +dsound trace must
# show the module's device set up on that window and everything released.
#
# Given GAUGEHOST_EXE, the same chime comes from gaugehost.exe instead, with
# --system-sound (Halvex's dsound.dll imports bound to Wine's DirectSound)
# and the lamp on the same schedule through --set, once with gaugehost's own
# loader and once with --system-loader; the window is the one gaugehost's
# user32 stand-in gives for FS98's class.
# Exits 77 (skipped) when Wine or Xvfb is not installed.
# Usage: tests/wine_chime.sh GAUGE_DIR [GAUGEHOST_EXE]
set -euo pipefail
dir=${1:?usage: wine_chime.sh GAUGE_DIR [GAUGEHOST_EXE]}
gaugehost=${2:-}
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

host=${gaugehost:-$dir/winhost.exe}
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

# The lamp's schedule in cycles at 18 a second, as winhost's: 0.5 s dark,
# 2 s lit, 1 s dark, 2 s lit, 1 s dark (token 73 at 50 is dark, 10 lit).
lamp_schedule=(--rate 18 --cycles 117 --set 73=50 --set 73=10@9 --set 73=50@45 --set 73=10@63 --set 73=50@99)
# The handle gaugehost's user32 gives FS98's main window.
stand_in_window=$(sed -n 's/.*kFs98Window *= *0x\([0-9A-Fa-f]*\);.*/\1/p' "$here/../host/platform/user32.h")
if [ -n "$gaugehost" ]; then kinds="system-sound system-sound+system-loader"; else kinds="fs98 combat"; fi

status=0
# With --system-sound, the options that act on gaugehost's own DirectSound
# are refused: exit 2, one line, no capture left behind.
if [ -n "$gaugehost" ]; then
  for refused in "--wav $work/refused.wav" "--sound-fault no-device"; do
    set +e
    # shellcheck disable=SC2086
    wine "$host" render "$module" -o "$work/refused.png" --system-sound $refused >/dev/null 2>"$work/refused.err"
    rc=$?
    set -e
    lines=$(tr -d '\r' <"$work/refused.err" | grep -v '^ALSA lib' | wc -l)
    if [ $rc -ne 2 ] || [ "$lines" -ne 1 ] || ! grep -q "^gaugehost: --system-sound: ${refused%% *} " "$work/refused.err" ||
       [ -e "$work/refused.wav" ] || [ -e "$work/refused.png" ]; then
      echo "--system-sound $refused: exit $rc, $lines lines: $(head -c 200 "$work/refused.err")"
      status=1
    fi
  done
fi
for kind in $kinds; do
  capture=$work/$kind.raw
  out=$work/$kind.out
  log=$work/$kind.log
  # The system's ALSA set-up, with the default device replaced by a file.
  printf 'pcm.!default { type file slave.pcm "null" file "%s" format "raw" }\n' "$capture" >"$work/$kind.asound"
  echo "== Halvex.gau under the $kind window"
  case $kind in
    fs98|combat) command=(--chime $kind "$module") ;;
    system-sound) command=(render "$module" "${lamp_schedule[@]}" -o "$work/$kind.png" --system-sound) ;;
    *) command=(render "$module" "${lamp_schedule[@]}" -o "$work/$kind.png" --system-sound --system-loader) ;;
  esac
  if ! ALSA_CONFIG_PATH=$alsa_conf:$work/$kind.asound WINEDEBUG=-all,+dsound \
       timeout 120 xvfb-run -a wine "$host" "${command[@]}" </dev/null >"$out" 2>"$log"; then
    tr -d '\r' <"$out"
    grep -v -E '^[0-9a-f]{4}:(trace|warn|fixme|err):' "$log" | tr -d '\r' || true
    echo "$kind: winhost --chime failed or timed out"
    status=1
    continue
  fi
  wineserver -w
  tr -d '\r' <"$out"

  if [ -n "$gaugehost" ]; then
    window=$stand_in_window
    if ! grep -q '^gaugehost: --system-sound: .*fault injection and capture are off' "$log"; then
      echo "$kind: gaugehost.exe did not say that fault injection and capture are off"
      status=1
    fi
  else
    window=$(tr -d '\r' <"$out" | sed -n 's/^window .* is \([0-9A-Fa-f]*\)$/\1/p')
  fi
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
