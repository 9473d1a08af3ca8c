#!/usr/bin/env bash
# The call guard's tests (tests/guard_test.cpp) built for Windows, run under
# Wine: every fault, trap, hang and wrecked CPU state of the Linux table comes
# back as the same outcome through Windows's exception handling, and the
# watchdog stops a hang through SuspendThread and SetThreadContext.
# Exits 77 (skipped) when Wine is not installed.
# Usage: tests/wine_guard.sh GUARD_TEST_EXE
set -euo pipefail
program=${1:?usage: wine_guard.sh GUARD_TEST_EXE}

. "$(dirname "$0")/wine_prefix.sh"
wine_test wine_guard "$program" 'the Windows guard tests'
timeout 120 wine "$program" --gtest_brief=1
