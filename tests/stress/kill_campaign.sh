#!/usr/bin/env bash
# The kill campaign by hand: RUNS runs (default 100) of the kill campaign test program of the
# given preset (linux by default; windows runs it under Wine, several times slower), every
# count required to be 0. Builds the preset first. Prints each run that went wrong and the
# counts; the exit status is the test program's.
#   usage: tests/stress/kill_campaign.sh [RUNS] [linux|windows] [FIRST_SEED]
set -u
cd "$(dirname "$0")/../.." || exit 1
top=$PWD
runs=${1:-100}
preset=${2:-linux}
export ZENTU_KILL_CAMPAIGN_RUNS=$runs ZENTU_KILL_CAMPAIGN_SEED=${3:-1} ZENTU_KILL_CAMPAIGN_OPEN=
cmake --preset "$preset" >/dev/null || exit 1
cmake --build --preset "$preset" -j "${ZENTU_BUILD_JOBS:-6}" >/dev/null || exit 1
cd "build/$preset/tests" || exit 1
if [ "$preset" = windows ]; then
    export WINEPREFIX=${WINEPREFIX:-$top/build/windows/wineprefix} WINEDEBUG=-all
    "$top/cmake/wine-prefix.sh" start "$WINEPREFIX" || exit 1
    trap '"$top/cmake/wine-prefix.sh" stop "$WINEPREFIX"' EXIT
    "$top/cmake/wine-run.sh" ../bin/test_stress_kill_campaign.exe
else
    ../bin/test_stress_kill_campaign
fi
