#!/usr/bin/env bash
# Seeds for pe_image from a build: every built module, the loader test
# fixture, and cuts of them at the header and section boundaries.
# Usage: pe_image.sh <corpus dir>, from the build folder (BUILD_DIR, default build).
set -euo pipefail
corpus=$(realpath "$1")
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build}
for f in "$build"/modules/*.gau "$build"/tests/fixtures/LoaderFixture.dll; do
  [ -f "$f" ] || continue
  name=$(basename "$f")
  cp "$f" "$corpus/$name"
  for cut in 64 256 512 1024 1536; do
    head -c "$cut" "$f" > "$corpus/$name.cut$cut"
  done
done
