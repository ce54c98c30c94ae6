#!/usr/bin/env bash
# The wrapper of the windows build under Wine, without a client: a quit leaves the job for a
# later start and exits with 75, and the next start finishes the job and exits with 0. The quit
# is the console's Ctrl-C, which Wine raises in a program with a console when its process gets
# SIGINT: the test runner's Windows programs cannot send it, a shell can. Needs the Wine prefix
# started (cmake/wine-prefix.sh).
#   usage: tests/scripts/standalone_quit_test.sh BIN_DIR SOURCE_DIR
set -u
bin=$1
top=$2
export WINEPREFIX=${WINEPREFIX:-${ZENTU_WINEPREFIX:-$top/build/windows/wineprefix}}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export ZENTU_TEST_TASK_PRIORITY=normal
loader=/usr/lib/wine/wine64
scale=${ZENTU_TEST_TIME_SCALE:-1}
deadline=$(awk -v s="$scale" 'BEGIN { printf "%d", 120 * (s < 1 ? 1 : s) }')

work=$(mktemp -d "${TMPDIR:-/tmp}/zentu_standalone_quit.XXXXXX") || exit 1
slot=$work/slot
pid=
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$slot" && cp "$bin/job_step.exe" "$slot/" || exit 1
cat >"$slot/job.xml" <<'EOF'
<job_desc>
    <task><application>job_step.exe</application><command_line>one --spin 0</command_line></task>
    <task><application>job_step.exe</application><command_line>two --pid-file two.pid --wait-for go</command_line></task>
</job_desc>
EOF

failed=0
check() {  # description condition...
    local what=$1
    shift
    if "$@"; then
        echo "standalone_quit: ok: $what"
    else
        echo "standalone_quit: FAILED: $what" >&2
        failed=1
    fi
}
# Starts the wrapper in the slot as a batch script would; pid is its process, which is the
# Windows program's own under Wine.
start_wrapper() {
    (cd "$slot" && exec "$loader" "$bin/zentu_wrapper.exe" </dev/null >>"$work/wrapper.out" 2>&1) &
    pid=$!
    started=$SECONDS
    said=$(stat -c %s "$slot/stderr.txt" 2>/dev/null || echo 0)
}
# Waits for the wrapper to end; rc is its exit code.
wait_wrapper() {
    wait "$pid"
    rc=$?
    pid=
}
# Wine's failure to start a program at all (cmake/wine-run.sh): one of its statuses within a
# few seconds, before the program wrote anything. Such a start is tried once more.
start_failed() {
    case " 1 53 66 " in *" $rc "*) [ $((SECONDS - started)) -lt 5 ] &&
        [ "$(stat -c %s "$slot/stderr.txt" 2>/dev/null || echo 0)" -eq "$said" ] ;; *) false ;; esac
}
note_retry() {
    echo "standalone_quit: Wine failed to start the wrapper (status $rc); trying once more"
    [ -n "${ZENTU_WINE_RETRY_LOG:-}" ] &&
        echo "StandaloneQuit.Exits75ThenTheJobEndsWith0 zentu_wrapper.exe status $rc" >>"$ZENTU_WINE_RETRY_LOG"
}
wait_for_file() {  # file: true once it exists, while the wrapper runs
    while [ ! -s "$1" ]; do
        kill -0 "$pid" 2>/dev/null || return 1
        [ $((SECONDS - started)) -lt "$deadline" ] || return 1
        sleep 0.2
    done
}

start_wrapper
if ! wait_for_file "$slot/two.pid"; then
    wait_wrapper
    start_failed || { echo "standalone_quit: FAILED: the second task never started ($rc)" >&2; cat "$slot/stderr.txt" "$work/wrapper.out" >&2; exit 1; }
    note_retry
    start_wrapper
    wait_for_file "$slot/two.pid" || { echo "standalone_quit: FAILED: the second task never started" >&2; exit 1; }
fi
kill -INT "$pid"
wait_wrapper
check "a quit before the job is done exits with 75 ($rc)" [ "$rc" -eq 75 ]
check "no finish marker after the quit" [ ! -e "$slot/zentu_finish_called" ]
check "the checkpoint counts the first task" grep -q '^1 ' "$slot/wrapper_checkpoint.txt"

: >"$slot/go"
start_wrapper
wait_wrapper
if start_failed; then
    note_retry
    start_wrapper
    wait_wrapper
fi
check "the finished job exits with 0 ($rc)" [ "$rc" -eq 0 ]
check "the finish marker is written" [ -e "$slot/zentu_finish_called" ]
check "the second task ran to its end" grep -q '^two end' "$slot/journal.txt"
check "the first task did not run again" [ "$(grep -c '^one start' "$slot/journal.txt")" -eq 1 ]
[ "$failed" -eq 0 ] || { cat "$slot/stderr.txt" >&2; exit 1; }
