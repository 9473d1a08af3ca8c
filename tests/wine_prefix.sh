# Sourced by the Wine tests: a fresh 32-bit Wine prefix of the test's own in
# a scratch folder, with the debug channels off and no display, stopped and
# removed again when the test exits.
# wine_test is the start they share: skipped without Wine, failed without the
# program, then the prefix.

# wine_prefix NAME: sets work to the scratch folder (HOME and WINEPREFIX lie
# in it) and makes the prefix; exits 1 with a line naming NAME when wineboot
# cannot. A fresh prefix takes most of a test's time, so it is made once.
wine_prefix() {
  work=$(mktemp -d)
  export WINEPREFIX=$work/prefix HOME=$work/home
  export WINEDEBUG=-all WINEARCH=win32 WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  mkdir -p "$HOME"
  trap wine_prefix_remove EXIT
  if ! timeout 180 wineboot --init >/dev/null 2>&1; then
    echo "$1: wineboot could not create a prefix in $WINEPREFIX"
    exit 1
  fi
}

wine_prefix_remove() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}

# wine_test NAME PROGRAM WHAT: the start of a test that runs PROGRAM, a
# Windows program of the build, under Wine: exits 77 (skipped), saying it
# skips WHAT, when Wine is not installed, and 1 when PROGRAM was not built;
# then makes the prefix (wine_prefix NAME).
wine_test() {
  if ! command -v wine >/dev/null 2>&1; then
    echo "wine is not installed: skipping $3"
    exit 77
  fi
  [ -f "$2" ] || { echo "$1: $2 was not built"; exit 1; }
  wine_prefix "$1"
}
