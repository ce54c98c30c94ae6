#!/usr/bin/env bash
# Leaks and descriptors of the wrapper (Linux, the linux preset, built first):
# 1. valgrind: a full job of three checkpointing tasks under zentu_mini_client, suspended and
#    resumed twice, with the wrapper under memcheck: no definite leak, no invalid access.
# 2. descriptors: a standalone job of TASKS short tasks (default 1000); the wrapper's open
#    descriptors are sampled with the number of finished tasks, and the fewest seen over the
#    last tenth of the tasks must not exceed the fewest seen over the second tenth.
#   usage: tests/stress/leak_check.sh [TASKS]    (./test.sh runs it with 200)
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

# 2. descriptors across many short tasks.
{
    echo "<job_desc>"
    for ((n = 0; n < tasks; n++)); do
        echo "  <task><application>/bin/true</application></task>"
    done
    echo "</job_desc>"
} >"$work/fd_job.xml"
mkdir -p "$work/fd"
cp "$work/fd_job.xml" "$work/fd/job.xml"
(cd "$work/fd" && exec "$bin/zentu_wrapper") &
wrapper=$!
: >"$work/fds.tsv"
while kill -0 $wrapper 2>/dev/null; do
    done_tasks=$(awk '{print $1}' "$work/fd/wrapper_checkpoint.txt" 2>/dev/null)
    fds=$(ls "/proc/$wrapper/fd" 2>/dev/null | wc -l)
    [ -n "$done_tasks" ] && [ "$fds" -gt 0 ] && echo -e "$done_tasks\t$fds" >>"$work/fds.tsv"
    sleep 0.05
done
wait $wrapper
rc=$?
awk -v n="$tasks" -v rc="$rc" '
    $1 >= n / 10 && $1 < n / 5 { if (early == "" || $2 < early) early = $2 }
    $1 >= n * 9 / 10 { if (late == "" || $2 < late) late = $2 }
    END {
        printf "leak_check: descriptors: exit %d, %d tasks; fewest open %s over the second tenth, %s over the last\n", rc, n, early, late
        exit rc != 0 || early == "" || late == "" || late > early
    }' "$work/fds.tsv" || failed=1
[ $failed -eq 0 ] && rm -rf "$work" || echo "leak_check: FAILED; files in $work" >&2
exit $failed
