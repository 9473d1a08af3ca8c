#!/usr/bin/env bash
# gaugehost.exe under Wine over the hostile command lines that make sense on
# Windows, judged as the Linux build is: the exit code gaugehost gives, one
# line on stderr that says the same, nothing on stdout, and nothing left
# behind in the folder it was pointed at. Each case runs both programs on
# the same arguments; Wine maps the Unix paths to its Z: drive.
# Exits 77 (skipped) when Wine is not installed.
# Usage: tests/wine_cli.sh GAUGEHOST GAUGEHOST_EXE GAUGE_DIR
set -euo pipefail
linux=${1:?usage: wine_cli.sh GAUGEHOST GAUGEHOST_EXE GAUGE_DIR}
windows=${2:?usage: wine_cli.sh GAUGEHOST GAUGEHOST_EXE GAUGE_DIR}
gauges=${3:?usage: wine_cli.sh GAUGEHOST GAUGEHOST_EXE GAUGE_DIR}

. "$(dirname "$0")/wine_prefix.sh"
wine_test wine_cli "$windows" "gaugehost.exe's hostile command lines"
in=$work/in
mkdir -p "$in/a folder.gau" "$in/Ünïcødé"
cp "$gauges/Corvane.gau" "$in/Corvane.gau"
: >"$in/empty.gau"
head -c 300 "$gauges/Corvane.gau" >"$in/truncated.gau"
printf 'not a module at all\n' >"$in/text.gau"
printf '[Window00]\ngauge00=Corvane!Fuel, 10\n' >"$in/panel.cfg"
printf 'this is not a scenario\n' >"$in/bad.scenario"

status=0
count=0
# check LABEL ARGS...: both programs, the same judgement.
check() {
  local label=$1
  shift
  count=$((count + 1))
  local before after
  before=$(cd "$in" && find . | sort)
  set +e
  "$linux" "$@" >"$work/l.out" 2>"$work/l.err"
  local lrc=$?
  wine "$windows" "$@" >"$work/w.out" 2>"$work/w.err"
  local wrc=$?
  set -e
  tr -d '\r' <"$work/w.err" >"$work/w.err.lf"
  after=$(cd "$in" && find . | sort)
  local fail=""
  [ "$lrc" -ne 0 ] || fail="gaugehost took it ($lrc); "
  [ "$wrc" -eq "$lrc" ] || fail+="exit $wrc, gaugehost's is $lrc; "
  [ "$(wc -l <"$work/w.err.lf")" -eq 1 ] || fail+="$(wc -l <"$work/w.err.lf") lines on stderr; "
  cmp -s "$work/w.err.lf" "$work/l.err" || fail+="says \"$(head -c 200 "$work/w.err.lf")\", gaugehost \"$(head -c 200 "$work/l.err")\"; "
  [ ! -s "$work/w.out" ] || fail+="wrote to stdout; "
  [ "$before" = "$after" ] || fail+="left $(comm -13 <(echo "$before") <(echo "$after") | tr '\n' ' ')behind; "
  if [ -n "$fail" ]; then
    echo "wine_cli: $label: $fail"
    status=1
  fi
}

check "no such module"          render "$in/missing.gau" -o "$in/out.png"
check "a folder as the module"  render "$in/a folder.gau" -o "$in/out.png"
check "an empty module"         render "$in/empty.gau" -o "$in/out.png"
check "a truncated module"      render "$in/truncated.gau" -o "$in/out.png"
check "a text file as module"   inspect "$in/text.gau"
check "an unknown option"       render "$in/Corvane.gau" --frobnicate -o "$in/out.png"
check "an unknown subcommand"   paint "$in/Corvane.gau"
check "a token that is no number" render "$in/Corvane.gau" --set 138=lots -o "$in/out.png"
check "a watchdog below zero"   render "$in/Corvane.gau" --watchdog -1 -o "$in/out.png"
check "output into no folder"   render "$in/Corvane.gau" -o "$in/missing/out.png"
check "output onto a folder"    render "$in/Corvane.gau" -o "$in/a folder.gau"
check "a gauge it lacks"        render "$in/Corvane.gau" --gauge Nothing -o "$in/out.png"
check "a malformed panel.cfg"   panel "$in/panel.cfg" --gauges "$in" -o "$in/out.png"
check "a malformed scenario"    run "$in/bad.scenario" --gauges "$in" -o "$in/out.png"
check "a name beyond ASCII that is missing" render "$in/Ünïcødé/nothing.gau" -o "$in/Ünïcødé/out.png"

[ $status -eq 0 ] && echo "wine_cli: all $count hostile command lines judged as gaugehost judges them"
exit $status
