#!/usr/bin/env bash
# The wrapper short of descriptors, processes and memory (Linux, the linux preset, built first:
# AddressSanitizer does not run under a memory limit). One job with a daemon, an input archive,
# two tasks and an output archive runs standalone under each setting of
#   ulimit -n 6 ... 32            (descriptors)
#   ulimit -u COUNT+1 ... COUNT+12 (processes and threads of an unprivileged user, COUNT being
#                                  what that user runs already; as root only, since root is not
#                                  held to the limit; the wrapper runs as that user)
#   ulimit -v 16 MB ... 256 MB    (address space)
# Each setting runs up to 5 times in a row in one slot: a temporary exit (exit 75 and the
# marker) starts it again, as a client or a batch system would. Every run must end done, with
# the temporary exit or with a named error; never a crash, a hang, a task run twice, or "done"
# with the work not done. The last line counts the settings by how they ended; a setting under
# which the job never got done is listed with the last thing the wrapper said.
#   usage: tests/stress/limits_campaign.sh [--short]   (./test.sh runs --short)
set -u
cd "$(dirname "$0")/../.." || exit 1
top=$PWD
short=0
[ "${1:-}" = --short ] && short=1
cmake --preset linux >/dev/null || exit 1
cmake --build --preset linux -j "${ZENTU_BUILD_JOBS:-6}" --target zentu_wrapper zentu_zip \
    >/dev/null || exit 1

work=$(mktemp -d "${TMPDIR:-/tmp}/zentu_limits.XXXXXX")
chmod 755 "$work"
# A copy of the wrapper that an unprivileged user may run wherever the tree is.
cp "$top/build/linux/bin/zentu_wrapper" "$work/zentu_wrapper"
echo "the input of the job" >"$work/in.txt"
"$top/build/linux/bin/zentu_zip" zip -jq "$work/in.zip" "$work/in.txt" || exit 1

RUNS=5
RUN_SECONDS=60
TEMPORARY=75
MARKER=zentu_temporary_exit
CRASH_CODES="132 133 134 135 136 139" # 128 + SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV
failed=0
done_count=0 never_count=0
never_list=()

# The job: a daemon for the whole job, the input unpacked, two tasks of shell builtins alone (no
# fork of their own, so a process limit meets the wrapper, not the task's shell) that each append
# a line to runs.txt, and the output packed. The daemon is the job's own: it runs in the slot.
write_job() {  # slot
    cat >"$1/job.xml" <<'JOB'
<job_desc>
  <unzip_input><zipfilename>in.zip</zipfilename></unzip_input>
  <task><application>/bin/sleep</application><command_line>3600</command_line><daemon/></task>
  <task><application>/bin/sh</application><command_line>-c 'read l &lt;in.txt; echo "$l" &gt;out1.txt; echo one &gt;&gt;runs.txt'</command_line></task>
  <task><application>/bin/sh</application><command_line>-c 'read l &lt;out1.txt; echo "$l again" &gt;out2.txt; echo two &gt;&gt;runs.txt'</command_line></task>
  <zip_output><zipfilename>result.zip</zipfilename><filename>^out[12]\.txt$</filename></zip_output>
</job_desc>
JOB
}

# Why the wrapper ended, the time prefix left out: the last line of its inherited standard
# error, else of stderr.txt, that says something failed (the standalone notice is not a
# failure); else the last line it wrote.
last_words() {  # slot
    local said f
    for f in "$1/wrapper.err" "$1/stderr.txt"; do
        said=$(grep -i -e "can't" -e 'fail' -e 'error' -e 'exiting' -e 'temporar' "$f" 2>/dev/null |
            grep -v 'running in standalone mode' | tail -n 1)
        [ -n "$said" ] || said=$(grep -v -e '^$' -e 'called zentu_finish' "$f" 2>/dev/null | tail -n 1)
        [ -n "$said" ] && break
    done
    said=$(sed 's/^[0-9:]* ([0-9]*): //' <<<"$said")
    echo "${said:-nothing}"
}

# A process of the slot's job still running (the daemon or a task: their working directory).
leftover() {  # slot
    local p
    for p in /proc/[0-9]*; do
        [ "$(readlink "$p/cwd" 2>/dev/null)" = "$1" ] && { echo "${p#/proc/}"; return 0; }
    done
    return 1
}

fail() {  # setting what
    echo "limits_campaign: FAILED: $1: $2" >&2
    failed=1
}

# Runs one setting: the limit command for a shell, and who runs the wrapper ("" or a user id).
run_setting() {  # name limit-command user
    local name=$1 limit=$2 user=$3 slot run rc said runs
    slot="$work/slot_${name//[^A-Za-z0-9]/_}"
    mkdir -p "$slot" && cp "$work/in.zip" "$slot/" && write_job "$slot"
    if [ -n "$user" ]; then
        chown -R "$user:$user" "$slot"
    fi
    for ((run = 1; run <= RUNS; run++)); do
        rm -f "$slot/$MARKER"
        if [ -n "$user" ]; then
            (cd "$slot" && $limit && exec timeout -s KILL "$RUN_SECONDS" setpriv --reuid="$user" \
                --regid="$user" --clear-groups "$work/zentu_wrapper") \
                >"$slot/wrapper.err" 2>&1 </dev/null
        else
            (cd "$slot" && $limit && exec timeout -s KILL "$RUN_SECONDS" "$work/zentu_wrapper") \
                >"$slot/wrapper.err" 2>&1 </dev/null
        fi
        rc=$?
        said=$(last_words "$slot")
        runs=$(grep -c . "$slot/runs.txt" 2>/dev/null) || runs=0
        local pid
        if pid=$(leftover "$slot"); then
            fail "$name" "run $run left process $pid of the job running"
            kill -9 "$pid" 2>/dev/null
        fi
        if [ "$runs" -gt 2 ] || { [ "$runs" -eq 2 ] && [ "$(sort -u "$slot/runs.txt" | wc -l)" -ne 2 ]; }; then
            fail "$name" "a task ran twice ($(tr '\n' ' ' <"$slot/runs.txt"))"
            return
        fi
        if [ "$rc" -eq 137 ]; then
            fail "$name" "run $run hung (killed after $RUN_SECONDS s); last: $said"
            return
        fi
        # A death by a fault signal (the wrapper's own codes include 148 and 144, which are not);
        # the crash monitor's report says so either way.
        if [[ " $CRASH_CODES " == *" $rc "* ]] || grep -q 'Unhandled Exception' "$slot/stderr.txt" 2>/dev/null; then
            fail "$name" "run $run crashed (exit $rc); last: $said"
            return
        fi
        if [ "$rc" -eq 0 ] && grep -q 'did not start fully' "$slot/stderr.txt" 2>/dev/null; then
            fail "$name" "run $run ran the job without the client runtime: $(grep -m1 'did not start' "$slot/stderr.txt")"
            return
        fi
        if [ "$rc" -eq 0 ]; then
            if [ "$runs" -ne 2 ] || [ ! -s "$slot/result.zip" ] || [ -e "$slot/$MARKER" ]; then
                fail "$name" "run $run said done with the work not done (tasks run: $runs)"
                return
            fi
            echo "limits_campaign: ok: $name: done after $run run(s)"
            done_count=$((done_count + 1))
            return
        fi
        if [ "$rc" -eq "$TEMPORARY" ] || [ -e "$slot/$MARKER" ]; then
            if [ "$rc" -ne "$TEMPORARY" ] || [ ! -e "$slot/$MARKER" ]; then
                fail "$name" "run $run: a temporary exit needs exit $TEMPORARY and the marker (exit $rc)"
                return
            fi
            continue
        fi
        # Any other code is a failure of the job, and the wrapper must have said why.
        if [ "$said" = nothing ]; then
            fail "$name" "run $run ended with $rc and said nothing"
            return
        fi
        echo "limits_campaign: ok: $name: not done, exit $rc: $said"
        never_count=$((never_count + 1))
        never_list+=("$name: exit $rc: $said")
        return
    done
    echo "limits_campaign: ok: $name: not done in $RUNS runs, each a temporary exit: $said"
    never_count=$((never_count + 1))
    never_list+=("$name: $RUNS temporary exits: $said")
}

if [ "$short" -eq 1 ]; then
    files="6 8 10 14 20" procs="1 3 6 10" memory="16 24 48 128"
else
    files=$(seq 6 32) procs=$(seq 1 12) memory="16 20 24 28 32 40 48 64 96 128 192 256"
fi
for n in $files; do
    run_setting "ulimit -n $n" "ulimit -n $n" ""
done
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
    user=65534
    chmod 755 "$work"
    for k in $procs; do
        count=$(ps -L -u "$user" -o lwp= 2>/dev/null | wc -l)
        run_setting "ulimit -u $count+$k" "ulimit -u $((count + k))" "$user"
    done
else
    echo "limits_campaign: SKIPPED the process limits: not root (root is not held to them)"
fi
for mb in $memory; do
    run_setting "ulimit -v ${mb}M" "ulimit -v $((mb * 1024))" ""
done

echo "limits_campaign: $done_count settings done, $never_count never done"
for line in "${never_list[@]}"; do
    echo "limits_campaign:   never done: $line"
done
[ $failed -eq 0 ] && rm -rf "$work" || echo "limits_campaign: files in $work" >&2
exit $failed
