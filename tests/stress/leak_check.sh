#!/usr/bin/env bash
# Leaks and descriptors of the wrapper (Linux, the linux preset, built first):
# 1. valgrind: a full job of three checkpointing tasks under zentu_mini_client, suspended and
#    resumed twice, with the wrapper under memcheck: no definite leak, no invalid access.
# 2. descriptors: a standalone job of TASKS short tasks (default 1000); the wrapper's open
#    descriptors are counted while four gate tasks from the tenth to the quarter and four of the
#    last quarter hold it, and the fewest of the last quarter must not exceed the fewest of the
#    earlier ones. The descriptors of /proc files are counted apart: the process walks keep
#    those of the last 8 processes they read open (a stat and a children file each, and the
#    wrapper's own children file), so their number comes and goes with the processes that the
#    walks met lately, and it must stay within that bound.
#   usage: tests/stress/leak_check.sh [TASKS]    (./test.sh runs it with 300)
set -u
cd "$(dirname "$0")/../.." || exit 1
tasks=${1:-1000}
command -v valgrind >/dev/null || { echo "leak_check: valgrind is not installed" >&2; exit 1; }
cmake --preset linux >/dev/null || exit 1
cmake --build --preset linux -j "${ZENTU_BUILD_JOBS:-6}" \
    --target zentu_wrapper zentu_mini_client job_step >/dev/null || exit 1
bin=$PWD/build/linux/bin
work=$(mktemp -d "${TMPDIR:-/tmp}/zentu_leaks.XXXXXX")
failed=0

# 1. valgrind over a full job with suspends and resumes.
{
    echo "<job_desc>"
    for n in 1 2 3; do
        echo "  <task><application>$bin/job_step</application><command_line>S$n --spin 4 --checkpoint cp.txt</command_line><checkpoint_filename>cp.txt</checkpoint_filename></task>"
    done
    echo "</job_desc>"
} >"$work/job.xml"
"$bin/zentu_mini_client" --slot "$work/vg" --file "$work/job.xml" --log "$work/vg_client.tsv" \
    --at 2:suspend --at 4:resume --at 7:suspend --at 9:resume -- \
    "$(command -v valgrind)" --quiet --leak-check=full --errors-for-leak-kinds=definite \
    --error-exitcode=99 --log-file="$work/valgrind.log" "$bin/zentu_wrapper" \
    >"$work/vg_client.out" 2>&1
rc=$?
suspends=$(grep -c 'control-sent.*suspend' "$work/vg_client.tsv")
definite=$(grep -c 'definitely lost' "$work/valgrind.log")
errors=$(grep -c '^==[0-9]*== [A-Z]' "$work/valgrind.log")
echo "leak_check: valgrind: exit $rc, $suspends suspensions sent, $errors reports (definite leaks: $definite)"
if [ "$rc" -ne 0 ] || [ "$errors" -ne 0 ] || [ "$suspends" -lt 2 ]; then
    cat "$work/valgrind.log" >&2
    failed=1
fi

# 2. descriptors across many short tasks. A job of true(1) runs through hundreds of tasks a
# second, faster than any sampler can look (on two cores it once gave no sample in a window), so
# a few tasks of each window are gates that hold the wrapper until the count has been read: a
# gate writes its parent's pid and waits for its go file. That parent is the wrapper's process
# of the job, the child of the guard that the started process stays as (wrapper/posix/
# job_guard.cpp); the guard's own descriptors say nothing of the job's.
cat >"$work/gate.sh" <<'GATE'
#!/bin/sh
echo $PPID >"$1.here"
while [ ! -e "$1.go" ]; do sleep 0.01; done
GATE
chmod +x "$work/gate.sh"
declare -A gates=()
for ((i = 0; i < 4; i++)); do
    gates[$((tasks / 10 + i * (tasks / 4 - tasks / 10) / 4))]=early
    gates[$((tasks * 3 / 4 + i * (tasks / 4) / 4))]=late
done
mkdir -p "$work/fd"
{
    echo "<job_desc>"
    for ((n = 0; n < tasks; n++)); do
        if [ -n "${gates[$n]:-}" ]; then
            echo "  <task><application>$work/gate.sh</application><command_line>$work/fd/gate_$n</command_line></task>"
        else
            echo "  <task><application>/bin/true</application></task>"
        fi
    done
    echo "</job_desc>"
} >"$work/fd/job.xml"
(cd "$work/fd" && ZENTU_TEST_TASK_PRIORITY=normal exec "$bin/zentu_wrapper") &
wrapper=$!
# The bound of one gate's wait, stretched like every bound of the tests.
bound=$(awk -v s="${ZENTU_TEST_TIME_SCALE:-1}" 'BEGIN { s += 0; printf "%d", 120 * (s > 0 ? s : 1) }')
: >"$work/fds.tsv"
for n in $(printf '%s\n' "${!gates[@]}" | sort -n); do
    began=$SECONDS
    while [ ! -e "$work/fd/gate_$n.here" ] && kill -0 $wrapper 2>/dev/null &&
        [ $((SECONDS - began)) -lt "$bound" ]; do
        sleep 0.01
    done
    if [ -e "$work/fd/gate_$n.here" ]; then
        # The fewest of a few looks: a pass of the wrapper may hold one more for a moment.
        fewest=
        most_kept=0
        job=
        read -r job <"$work/fd/gate_$n.here"
        for ((look = 0; look < 5; look++)); do
            # One listing gives both counts, so that a descriptor opened between two reads of
            # the directory cannot move one from the other count; nothing: the job has ended.
            others= kept=
            read -r others kept < <(find /proc/${job:-0}/fd -mindepth 1 -printf '%l\n' 2>/dev/null |
                awk '/^\/proc\// { k++; next } { o++ } END { if (NR) print o + 0, k + 0 }')
            if [ -n "$others" ]; then
                [ -z "$fewest" ] || [ "$others" -lt "$fewest" ] && fewest=$others
                [ "$kept" -gt "$most_kept" ] && most_kept=$kept
            fi
            sleep 0.02
        done
        [ -n "$fewest" ] && echo -e "${gates[$n]}\t$n\t$fewest\t$most_kept" >>"$work/fds.tsv"
    fi
    : >"$work/fd/gate_$n.go"
done
wait $wrapper
rc=$?
awk -v n="$tasks" -v rc="$rc" -v bound=17 '
    $1 == "early" { if (early == "" || $3 < early) early = $3 }
    $1 == "late" { if (late == "" || $3 < late) late = $3 }
    { if ($4 > kept) kept = $4 }
    END {
        printf "leak_check: descriptors: exit %d, %d tasks; fewest open %s from the tenth to the quarter, %s over the last quarter, besides at most %d of /proc files (bound %d)\n", rc, n, early, late, kept, bound
        exit rc != 0 || early == "" || late == "" || late > early || kept > bound
    }' "$work/fds.tsv" || failed=1
[ $failed -eq 0 ] && rm -rf "$work" || echo "leak_check: FAILED; files in $work" >&2
exit $failed
