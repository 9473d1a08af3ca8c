#!/usr/bin/env bash
# Loads every built gauge module with Wine's loader through winhost.exe, which
# checks the exports and drives one full lifecycle through its own services
# table. Exits 77 (skipped) when Wine is not installed.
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

export WINEPREFIX
WINEPREFIX=$(mktemp -d)
export WINEDEBUG=-all WINEARCH=win32 WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

# A fresh prefix takes most of the time; make it once, before the modules.
if ! timeout 180 wineboot --init >/dev/null 2>&1; then
  echo "wine_smoke: wineboot could not create a prefix in $WINEPREFIX"
  exit 1
fi

status=0
for module in "${modules[@]}"; do
  if ! timeout 60 wine "$host" "$module" </dev/null 2>&1 | tr -d '\r'; then
    echo "$(basename "$module"): winhost failed or timed out"
    status=1
  fi
done
exit $status
