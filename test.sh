#!/usr/bin/env bash
# Builds both targets and runs every test: Linux natively under AddressSanitizer and
# UndefinedBehaviorSanitizer, 64-bit Windows under Wine. Installs the Debian packages that are
# missing when run as root. Exits non-zero on any failure, naming the target that failed.
set -u
cd "$(dirname "$0")" || exit 1
top=$(pwd)

cmake/install-packages.sh test.sh cmake ninja-build g++ libgtest-dev googletest zlib1g-dev \
    g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 zip unzip clang libclang-rt-14-dev \
    valgrind libunwind-dev libdw-dev librsvg2-bin libxml2-utils clang-tidy binutils \
    binutils-mingw-w64-x86-64 || exit 1

jobs=$(nproc)
failed=()

run_target() {  # preset [test preset [ctest options...]]
    local preset=$1 test_preset=${2:-$1}
    shift $(($# < 2 ? $# : 2))
    echo "== $preset: configure and build"
    cmake --preset "$preset" >"build/$preset.configure.log" 2>&1 ||
        { cat "build/$preset.configure.log"; return 1; }
    cmake --build --preset "$preset" -j "$jobs" || return 1
    echo "== $test_preset: tests"
    ctest --preset "$test_preset" -j "$jobs" "$@"
}

mkdir -p build

# Wine: one prefix inside the build tree and one Wine server for the whole run, started and
# stopped here by that prefix alone.
export WINEPREFIX="$top/build/windows/wineprefix"
export WINEDEBUG=-all
trap 'cmake/wine-prefix.sh stop "$WINEPREFIX"' EXIT

run_target linux-asan || failed+=(linux-asan)
# Every fuzz target a few seconds on its corpus (tools/fuzz.sh without --short for campaigns).
echo "== fuzz: short runs"
ZENTU_FUZZ_JOBS=$((jobs > 4 ? 4 : jobs)) ZENTU_FUZZ_BUILD_JOBS=$jobs tools/fuzz.sh --short 5 ||
    failed+=(fuzz)
# The wrapper under valgrind, its descriptors across 200 short tasks, a full disk and an
# unwritable checkpoint (tests/stress/; the kill campaign's short form runs with the tests).
echo "== stress: leaks, descriptors, full disk, limits"
ZENTU_BUILD_JOBS=$jobs tests/stress/leak_check.sh 300 || failed+=(leak-check)
ZENTU_BUILD_JOBS=$jobs tests/stress/full_disk.sh || failed+=(full-disk)
# Short of descriptors, processes and memory: done, a temporary exit or a named error, never worse.
ZENTU_BUILD_JOBS=$jobs tests/stress/limits_campaign.sh --short || failed+=(limits)
ZENTU_BUILD_JOBS=$jobs tests/batch/slurm_test.sh || failed+=(slurm)
# The runtime's two threads under ThreadSanitizer.
run_target linux-tsan linux-tsan-runtime || failed+=(linux-tsan)

echo "== windows: starting Wine"
cmake/wine-prefix.sh start "$WINEPREFIX" || failed+=(wine)
# Wine now and then fails to start a program at all; cmake/wine-run.sh recognises that start
# failure alone and tries it once more, logging each retried start here. Every other failure of
# a Windows test counts at once.
export ZENTU_WINE_RETRY_LOG="$top/build/windows/wine-retries.log"
mkdir -p "$top/build/windows" && : >"$ZENTU_WINE_RETRY_LOG"
run_target windows || failed+=(windows)
if [ -s "$ZENTU_WINE_RETRY_LOG" ]; then
    echo "== windows: starts that Wine failed and that were tried once more:"
    sed 's/^/   /' "$ZENTU_WINE_RETRY_LOG"
else
    echo "== windows: no start failed in Wine"
fi

# No function of the product over 100 lines, on either target (.clang-tidy lists the exceptions).
echo "== function size"
cmake/function-size.sh "$jobs" build/linux-asan build/windows || failed+=(function-size)

# The release packages of both targets, and the example job run from the unpacked Linux one.
echo "== packages"
cmake/check-packages.sh "$jobs" || failed+=(packages)

if [ ${#failed[@]} -gt 0 ]; then
    echo "test.sh: FAILED: ${failed[*]}" >&2
    exit 1
fi
echo "test.sh: all targets passed"
