#!/usr/bin/env bash
# Packs the release archive from GAUGE_DIR and checks it as a pilot gets it:
# Info-ZIP's unzip reads it, the entries come in their fixed order with one
# timestamp and mode 0644, every sum in SHA256SUMS holds, every module is
# the built one, the texts are CRLF plain text, the readme lists each
# module's own file version, and gaugehost draws panel.cfg.example from the
# unpacked modules alone; with Wine installed, so does the unpacked
# gaugehost.exe, finding the modules beside itself, to the same bytes. The
# modules are those of the build's list, modules.txt in the build folder
# (BUILD_DIR, default build).
# Usage: tests/release_archive.sh GAUGE_DIR GAUGEHOST GAUGEHOST_EXE
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: release_archive.sh GAUGE_DIR GAUGEHOST GAUGEHOST_EXE"; exit 2; }
gauges=$(realpath "$1")
gaugehost=$(realpath "$2")
program=$(realpath "$3")
root=$(cd "$(dirname "$0")/.." && pwd)
list=$(cd "$root" && realpath "${BUILD_DIR:-build}/modules.txt")
modules=()
while IFS=$'\t' read -r name _; do
  case $name in ''|'#'*) continue ;; esac
  modules+=("$name")
done <"$list"
[ ${#modules[@]} -gt 0 ] || { echo "$list lists no modules"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$root/script/release" "$gauges" "$program" "$work/out"
archive=$(echo "$work"/out/*.zip)
[ -f "$archive" ] || { echo "no archive was packed"; exit 1; }

status=0
problem() {
  echo "$(basename "$archive"): $*"
  status=1
}

unzip -tq "$archive" >/dev/null || problem "unzip finds it damaged"
want=$(printf '%s.gau\n' "${modules[@]}"; printf '%s\n' gaugehost.exe README.txt panel.cfg.example SHA256SUMS)
[ "$(zipinfo -1 "$archive")" = "$want" ] || problem "entries are $(zipinfo -1 "$archive" | tr '\n' ' ')"
# zipinfo -T -s: mode, version, system, size, type, method, yyyymmdd.hhmmss, name.
modes=$(zipinfo -T -s "$archive" | awk 'NF == 8 { print $1 }' | sort -u)
stamps=$(zipinfo -T -s "$archive" | awk 'NF == 8 { print $7 }' | sort -u)
[ "$modes" = "-rw-r--r--" ] || problem "entry modes are $(echo $modes)"
[ "$(echo "$stamps" | wc -l)" -eq 1 ] || problem "entries carry several timestamps: $(echo $stamps)"

unpacked=$work/unpacked
mkdir "$unpacked"
unzip -q "$archive" -d "$unpacked"
cd "$unpacked"

sha256sum --strict --quiet -c SHA256SUMS || problem "a sum in SHA256SUMS does not hold"
[ "$(awk '{ print $2 }' SHA256SUMS)" = "$(echo "$want" | grep -v -x SHA256SUMS)" ] ||
  problem "SHA256SUMS does not list every other entry"

for module in "${modules[@]}"; do
  cmp -s "$module.gau" "$gauges/$module.gau" || problem "$module.gau is not the built module"
done

cmp -s gaugehost.exe "$program" || problem "gaugehost.exe is not the built program"

for text in README.txt panel.cfg.example; do
  lines=$(wc -l <"$text")
  crlf=$(grep -c $'\r$' "$text" || true)
  [ "$lines" -gt 0 ] && [ "$crlf" -eq "$lines" ] || problem "$text: $crlf of $lines lines end in CRLF"
  [ "$(tail -c 2 "$text" | od -An -c | tr -d ' ')" = '\r\n' ] || problem "$text does not end with CRLF"
  ! LC_ALL=C grep -q -P '[^\t\r\n\x20-\x7e]' "$text" || problem "$text is not plain ASCII text"
done

# The file version as the module's own version strings give it.
for module in "${modules[@]}"; do
  version=$(strings -el "$module.gau" | grep -A1 -x FileVersion | tail -n 1)
  grep -q -E "^ +$module\.gau .* $version"$'\r$' README.txt ||
    problem "README.txt does not list $module.gau with its file version $version"
done

# panel.cfg.example names a gauge of every module, refers to no picture the
# archive lacks, and the gauges it names load and draw.
for module in "${modules[@]}"; do
  grep -q -E "^gauge[0-9]+=$module!" panel.cfg.example || problem "panel.cfg.example has no $module gauge"
done
for picture in $(tr -d '\r' <panel.cfg.example | sed -n 's/^file[0-9]*= *\([^ ;]*\).*/\1/p'); do
  [ -f "$picture" ] || problem "panel.cfg.example refers to $picture, which is not in the archive"
done
"$gaugehost" panel panel.cfg.example --gauges . -o "$work/panel.png" ||
  problem "gaugehost cannot draw panel.cfg.example from the unpacked modules"

# gaugehost.exe as a designer runs it from the unpacked folder: no --gauges.
if command -v wine >/dev/null 2>&1; then
  . "$root/tests/wine_prefix.sh"
  (
    wine_prefix release_archive
    wine ./gaugehost.exe panel panel.cfg.example -o panel-windows.png
  ) || problem "gaugehost.exe cannot draw panel.cfg.example beside the modules under Wine"
  cmp -s panel-windows.png "$work/panel.png" || problem "gaugehost.exe drew panel.cfg.example unlike gaugehost"
  rm -f panel-windows.png
else
  echo "wine is not installed: gaugehost.exe was not run"
fi

[ $status -eq 0 ] && echo "$(basename "$archive"): $(stat -c %s "$archive") bytes, every check holds"
exit $status
