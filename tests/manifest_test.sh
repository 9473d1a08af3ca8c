#!/usr/bin/env bash
# The module manifest's reader (gauges/manifest.cmake) on small folders of
# module.cmake files: a good set gives modules.txt in folder order, with a
# gauge name that holds spaces, a module of two gauges and a labelled token
# the page offers over its default range; each malformed
# declaration stops the configure step with the message that names the fault.
# Usage: tests/manifest_test.sh (CMAKE names the cmake to run, default cmake)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/read.cmake" <<EOF
cmake_minimum_required(VERSION 3.25)
include($root/gauges/manifest.cmake)
read_gauge_modules(\${GAUGES})
write_gauge_modules_list(\${OUT})
EOF

# make_module FOLDER BODY: gauges/FOLDER/module.cmake holding BODY, with the
# files a declaration names.
make_module() {
  mkdir -p "$gauges/$1"
  touch "$gauges/$1/$1.cpp" "$gauges/$1/$1.rc" "$gauges/$1/art.cpp"
  printf '%s\n' "$2" >"$gauges/$1/module.cmake"
}
# module NAME FOLDER GAUGES...: a well-formed gauge_module() call.
module() {
  local name=$1 folder=$2
  shift 2
  printf 'gauge_module(NAME %s VERSION 1.0.0.0 DESCRIPTION "A gauge module" GAUGES %s\n  SOURCES %s.cpp RESOURCES %s.rc ART art.cpp RECIPE draw_%s)' \
    "$name" "$*" "$folder" "$folder" "$folder"
}

status=0
# run LABEL WANT: reads $gauges; WANT is the message it must stop with, or
# empty for success.
run() {
  local label=$1 want=$2 out
  if out=$("${CMAKE:-cmake}" -DGAUGES="$gauges" -DOUT="$work/modules.txt" -P "$work/read.cmake" 2>&1); then
    if [ -n "$want" ]; then echo "$label: accepted, want \"$want\""; status=1; fi
  elif [ -z "$want" ]; then
    echo "$label: refused: $out"; status=1
  elif ! grep -q -F -- "$want" <<<"$(tr -s ' \n' ' ' <<<"$out")"; then
    echo "$label: want \"$want\", got: $out"; status=1
  fi
}

gauges=$work/good
make_module beta "$(module Beta beta '"Two words" Second')
gauge_sweep(GAUGE Second TOKEN 7 FROM 0 TO 3 WHOLE)
gauge_token(GAUGE \"Two words\" TOKEN 7 LABEL \"the level, 0 to 2\" CHOICES off low high)
gauge_token(GAUGE Second TOKEN 8 LABEL \"lit while above 0\" FLAG)
gauge_token(GAUGE Second TOKEN 9 LABEL \"bound, never read\")"
make_module alpha "$(module Alpha alpha One)"
run "a good set" ""
want=$(printf '%s\n' $'Alpha\t1.0.0.0\tOne' $'Beta\t1.0.0.0\tTwo words\tSecond')
if [ "$(grep -v '^#' "$work/modules.txt")" != "$want" ]; then
  echo "a good set: modules.txt is"; cat "$work/modules.txt"; status=1
fi

# check LABEL WANT A [B]: folder a holds A (and folder b holds B); reading
# them must stop with WANT.
check() {
  gauges=$work/case
  rm -rf "$gauges"
  make_module a "$3"
  [ $# -lt 4 ] || make_module b "$4"
  run "$1" "$2"
}
one="$(module A a One)"$'\n'
check "no gauge_module" "gauge_sweep() before gauge_module()" "gauge_sweep(GAUGE A TOKEN 1 FROM 0 TO 1)"
check "a folder without one" "declares no gauge_module()" "# nothing"
check "a sweep of another gauge" "names gauge \"Onee\", which is not among the module's GAUGES" \
  "${one}gauge_sweep(GAUGE Onee TOKEN 1 FROM 0 TO 1)"
check "an unknown keyword" "gauge_token() does not know \"CONTINOUS\"" \
  "${one}gauge_token(GAUGE One TOKEN 1 LABEL x CONTINOUS LOW 0 HIGH 1)"
check "a token without a label" "gauge_token() needs LABEL" "${one}gauge_token(GAUGE One TOKEN 1 FLAG)"
check "an empty label" "gauge_token() needs LABEL" "${one}gauge_token(GAUGE One TOKEN 1 LABEL \"\" FLAG)"
check "a semicolon in a label" "label of token 1" "${one}gauge_token(GAUGE One TOKEN 1 LABEL \"on; off\" FLAG)"
check "a range of no kind" "token 1: LOW and HIGH go with CONTINUOUS or WHOLE only" \
  "${one}gauge_token(GAUGE One TOKEN 1 LABEL x LOW 0 HIGH 1)"
check "a token of two kinds" "token 1 takes only one of CONTINUOUS, WHOLE, FLAG or CHOICES" \
  "${one}gauge_token(GAUGE One TOKEN 1 LABEL x FLAG CHOICES a b)"
check "a token twice" "token 1 of gauge \"One\" is declared twice" \
  "${one}gauge_token(GAUGE One TOKEN 1 LABEL x FLAG)"$'\n'"gauge_token(GAUGE One TOKEN 1 LABEL y)"
check "a token out of range" "token \"4294967296\" is not a whole number from 0 to 4294967295" \
  "${one}gauge_token(GAUGE One TOKEN 4294967296 LABEL x FLAG)"
check "a value that is no number" "TO \"1e3\" is not a number" "${one}gauge_sweep(GAUGE One TOKEN 1 FROM 0 TO 1e3)"
check "a short version" "version \"1.0.0\" is not of the form a.b.c.d" \
  "gauge_module(NAME A VERSION 1.0.0 DESCRIPTION d GAUGES One SOURCES a.cpp RESOURCES a.rc ART art.cpp RECIPE f)"
check "a missing source" "source gone.cpp is missing" \
  "gauge_module(NAME A VERSION 1.0.0.0 DESCRIPTION d GAUGES One SOURCES gone.cpp RESOURCES a.rc ART art.cpp RECIPE f)"
check "a quote in a gauge name" "gauge name \"Say\"hi\"\" must be printable ASCII" "$(module A a '"Say\"hi\""')"
check "one name, two cases" "a second module named same" "$(module Same a One)" "$(module same b Two)"
check "one gauge, two modules" "gauge \"One\" is declared by a second module" "$one" "$(module B b One)"

[ $status -eq 0 ] && echo "the module manifest takes the good set and names every fault"
exit $status
