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
# Seconds the copies of the output streams may take to end after the program has ended. A
# process that inherited the streams holds them open: a process the program left running (a
# fault of the program or its test), or Wine's background processes (services.exe and those it
# starts) when something ended them and this start launched them again. The copies are then
# ended, and the start fails with a line that names the processes, instead of holding CTest
# until its time limit.
copies_end_seconds=20

tmp=$(mktemp -d) || exec "$loader" "$@"
trap 'rm -rf "$tmp"' EXIT

# True while pid is a running child of this shell (a copy of an output stream); never true for
# a process that reused the id of an ended one.
copy_running() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    set -- $stat
    [ "$4" = "$BASHPID" ] && [ "$3" != Z ]
}

# The processes other than the copies that hold the input of a copy (pid) open, one a line.
stream_holders() {
    local stream f pid
    stream=$(readlink "/proc/$1/fd/0" 2>/dev/null) || return
    stream=${stream//[/\\[}
    stream=${stream//]/\\]}
    find /proc/[0-9]*/fd -maxdepth 1 -lname "$stream" 2>/dev/null | while read -r f; do
        pid=${f#/proc/}
        pid=${pid%%/*}
        [ "$pid" = "$out_pid" ] || [ "$pid" = "$err_pid" ] && continue
        echo "  $pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | cut -c1-120)"
    done
}

# One start with both output streams passed through as they come and copied, so that the
# output can be told apart from none; rc and seconds are set.
run_once() {
    : >"$tmp/out"
    : >"$tmp/err"
    local began=$SECONDS
    exec 4> >(exec tee -a "$tmp/out")
    out_pid=$!
    exec 5> >(exec tee -a "$tmp/err" >&2 4>&-)
    err_pid=$!
    "$loader" "$@" >&4 2>&5 4>&- 5>&-
    rc=$?
    seconds=$((SECONDS - began))
    exec 4>&- 5>&-
    local waited=0
    while copy_running "$out_pid" || copy_running "$err_pid"; do
        if [ "$waited" -ge $((copies_end_seconds * 10)) ]; then
            {
                echo "wine-run.sh: the program's output was still held open" \
                    "${copies_end_seconds} s after it ended (status $rc), by:"
                stream_holders "$out_pid"
                stream_holders "$err_pid"
            } | sort -u >&2
            local pid
            for pid in "$out_pid" "$err_pid"; do
                copy_running "$pid" && kill "$pid" 2>/dev/null
            done
            [ "$rc" -ne 0 ] || rc=1
            break
        fi
        sleep 0.1
        waited=$((waited + 1))
    done
    wait "$out_pid" "$err_pid" 2>/dev/null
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
