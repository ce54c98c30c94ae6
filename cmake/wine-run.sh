#!/usr/bin/env bash
# Runs one Windows program under Wine in the prefix of the build tree that CTest runs from.
# ZENTU_WINEPREFIX may name the prefix; otherwise build/windows/wineprefix beside this script.
#
# Wine now and then fails to start a program at all under load: the loader gives up before the
# program has run and, with WINEDEBUG=-all, says nothing. Its statuses: 1 (seen on a loaded
# machine when many programs start at once, e.g. CTest listing the tests of every program), 53
# and 66 (a DLL that it could not map or initialise, 0xc0000135 and 0xc0000142). A test program
# always writes something before it ends, so such a start, and only such a one (one of those
# statuses, nothing on either output stream, within a few seconds), is tried once more; any
# other ending is the program's own and counts as it is. Each retried start is
# appended to the file ZENTU_WINE_RETRY_LOG names, when set, with the test it ran
# (--gtest_filter) and the status, for test.sh's summary.
here=$(cd "$(dirname "$0")" && pwd)
: "${WINEPREFIX:=${ZENTU_WINEPREFIX:-$here/../build/windows/wineprefix}}"
export WINEPREFIX
: "${WINEDEBUG:=-all}"
export WINEDEBUG
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
# Test-only: the tests of this script put a stand-in for Wine's loader here.
loader=${ZENTU_TEST_WINE_LOADER:-/usr/lib/wine/wine64}

start_failed_statuses=" 1 53 66 "
start_failure_seconds=5

tmp=$(mktemp -d) || exec "$loader" "$@"
trap 'rm -rf "$tmp"' EXIT

# One start with both output streams passed through as they come and copied, so that the
# output can be told apart from none; rc and seconds are set.
run_once() {
    : >"$tmp/out"
    : >"$tmp/err"
    local began=$SECONDS
    exec 4> >(exec tee -a "$tmp/out")
    local out_pid=$!
    exec 5> >(exec tee -a "$tmp/err" >&2)
    local err_pid=$!
    "$loader" "$@" >&4 2>&5 4>&- 5>&-
    rc=$?
    exec 4>&- 5>&-
    wait "$out_pid" "$err_pid" 2>/dev/null
    seconds=$((SECONDS - began))
}

start_failed() {
    [[ $start_failed_statuses == *" $rc "* ]] && [ ! -s "$tmp/out" ] && [ ! -s "$tmp/err" ] &&
        [ "$seconds" -le "$start_failure_seconds" ]
}

# The test a start runs: the --gtest_filter argument, else the program and its first argument.
test_name() {
    local a
    for a in "$@"; do
        case "$a" in --gtest_filter=*) echo "${a#--gtest_filter=}"; return ;; esac
    done
    echo "$(basename "${1:-?}") ${2:-}"
}

run_once "$@"
if start_failed; then
    if [ -n "${ZENTU_WINE_RETRY_LOG:-}" ]; then
        echo "$(test_name "$@") (status $rc)" >>"$ZENTU_WINE_RETRY_LOG"
    fi
    run_once "$@"
fi
exit "$rc"
