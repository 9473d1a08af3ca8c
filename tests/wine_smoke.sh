#!/usr/bin/env bash
# Loads every built gauge module with Wine's loader through winhost.exe, which
# checks the exports and drives one full lifecycle through its own services
# table, once at the module's preferred base and once rebased. Wine gets a null ALSA device, so a module that plays sound opens a
# real DirectSound device; its trace must show every buffer and the device
# released again. Exits 77 (skipped) when Wine is not installed.
# Usage: tests/wine_smoke.sh GAUGE_DIR
set -euo pipefail
dir=${1:?usage: wine_smoke.sh GAUGE_DIR}

if ! command -v wine >/dev/null 2>&1; then
  echo "wine is not installed: skipping the Windows loader smoke test"
  exit 77
fi

host=$dir/winhost.exe
[ -f "$host" ] || { echo "wine_smoke: $host was not built"; exit 1; }
shopt -s nullglob
modules=("$dir"/*.gau)
[ ${#modules[@]} -gt 0 ] || { echo "wine_smoke: no .gau module in $dir"; exit 1; }

. "$(dirname "$0")/wine_prefix.sh"
. "$(dirname "$0")/dsound_trace.sh"
wine_prefix wine_smoke
echo 'pcm.!default { type null }' >"$HOME/.asoundrc"

status=0
for module in "${modules[@]}"; do
  name=$(basename "$module")
  out=$work/$name.out
  log=$work/$name.log
  if ! WINEDEBUG=-all,+dsound timeout 60 wine "$host" "$module" </dev/null >"$out" 2>"$log"; then
    tr -d '\r' <"$out"
    grep -v -E '^[0-9a-f]{4}:(trace|warn|fixme|err):' "$log" | tr -d '\r' || true
    echo "$name: winhost failed or timed out"
    status=1
    continue
  fi
  tr -d '\r' <"$out"
  # The same lifecycle with the preferred range taken: relocations applied.
  if ! timeout 60 wine "$host" --rebase "$module" </dev/null 2>&1 | tr -d '\r'; then
    echo "$name: winhost --rebase failed or timed out"
    status=1
  fi
  dsound_counts "$log"
  [ "$devices" -gt 0 ] || continue
  echo "$name: DirectSound under Wine: devices $devices, buffers $created, plays $plays"
  if [ "$created" -eq 0 ]; then
    echo "$name: opened a DirectSound device but created no sound buffer"
    status=1
  fi
  dsound_released "$name" || status=1
done
exit $status
