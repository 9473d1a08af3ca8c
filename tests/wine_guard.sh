#!/usr/bin/env bash
# The call guard's tests (tests/guard_test.cpp) built for Windows, run under
# Wine: every fault, trap, hang and wrecked CPU state of the Linux table comes
# back as the same outcome through Windows's exception handling, and the
# watchdog stops a hang through SuspendThread and SetThreadContext.
# Exits 77 (skipped) when Wine is not installed.
# Usage: tests/wine_guard.sh GUARD_TEST_EXE
set -euo pipefail
program=${1:?usage: wine_guard.sh GUARD_TEST_EXE}

if ! command -v wine >/dev/null 2>&1; then
  echo "wine is not installed: skipping the Windows guard tests"
  exit 77
fi
[ -f "$program" ] || { echo "wine_guard: $program was not built"; exit 1; }

. "$(dirname "$0")/wine_prefix.sh"
wine_prefix wine_guard
timeout 120 wine "$program" --gtest_brief=1
