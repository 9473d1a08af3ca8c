#!/usr/bin/env bash
# The unit tests that need nothing of POSIX (windows/CMakeLists.txt lists
# them), built for Windows and run under Wine. Left out here, each for its
# reason:
#   BaseFolder.WritesByNameNeverThroughALinkAndKeepWhatIsThere
#       makes symlinks, which Wine cannot;
#   BaseFiles.FindsNamesInAFolderWithoutRegardToCase,
#   Background.ThatCannotBeUsedIsOneLineNamingTheFileAndTheWindow
#       expect a path joined with "/", where Windows joins with "\";
#   BaseFiles.KnowsTheProgramsOwnFile
#       expects the Linux program's name and root;
#   Seeds/IncrementalWalk.*
#       take about 100 s under Wine; wine_outputs compares the pictures.
#   PanelCli.*
#       runs the Linux gaugehost through sh; wine_cli runs gaugehost.exe.
# Exits 77 (skipped) when Wine is not installed.
# Usage: tests/wine_unit.sh HOST_TESTS_EXE
set -euo pipefail
program=${1:?usage: wine_unit.sh HOST_TESTS_EXE}

. "$(dirname "$0")/wine_prefix.sh"
wine_test wine_unit "$program" 'the Windows unit tests'
left_out=BaseFolder.WritesByNameNeverThroughALinkAndKeepWhatIsThere
left_out+=:BaseFiles.FindsNamesInAFolderWithoutRegardToCase
left_out+=:Background.ThatCannotBeUsedIsOneLineNamingTheFileAndTheWindow
left_out+=:BaseFiles.KnowsTheProgramsOwnFile
left_out+=:Seeds/IncrementalWalk.*
left_out+=:PanelCli.*
timeout 280 wine "$program" --gtest_brief=1 "--gtest_filter=-$left_out"
