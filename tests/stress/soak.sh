#!/usr/bin/env bash
# The soak, by hand (not in the suite): one task that sleeps for MINUTES minutes (default 60)
# under zentu_mini_client, suspended for 20 s and resumed every minute. Every 10 s the
# wrapper's resident memory and CPU time are sampled into soak.tsv of the kept slot. At the end
# it prints the memory at the second minute and at the end, the peak, the wrapper's CPU
# seconds per minute after the first, and the suspensions seen taking hold; it fails when the
# memory grew by more than 64 KiB after the second minute, when the CPU per minute exceeds
# 0.06 s, or when a suspension did not hold.
#   usage: tests/stress/soak.sh [MINUTES]    (the linux preset, built first)
set -u
cd "$(dirname "$0")/../.." || exit 1
minutes=${1:-60}
seconds=$((minutes * 60))
cmake --preset linux >/dev/null || exit 1
cmake --build --preset linux -j "${ZENTU_BUILD_JOBS:-6}" --target zentu_wrapper zentu_mini_client \
    >/dev/null || exit 1
bin=$PWD/build/linux/bin
work=$(mktemp -d "${TMPDIR:-/tmp}/zentu_soak.XXXXXX")
slot=$work/slot
cat >"$work/job.xml" <<JOB
<job_desc>
  <task><application>/bin/sleep</application><command_line>$seconds</command_line></task>
</job_desc>
JOB
ats=()
for ((m = 1; m < minutes; m++)); do
    ats+=(--at "$((m * 60)):suspend" --at "$((m * 60 + 20)):resume")
done
"$bin/zentu_mini_client" --slot "$slot" --file "$work/job.xml" --log "$work/client.tsv" \
    "${ats[@]}" -- "$bin/zentu_wrapper" >"$work/client.out" 2>&1 &
client=$!

child_of() {  # parent name: the first child process of parent with that command name
    local pid
    for pid in $(cat "/proc/$1/task/$1/children" 2>/dev/null); do
        [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$2" ] && { echo "$pid"; return; }
    done
}
wrapper=
while [ -z "$wrapper" ] && kill -0 $client 2>/dev/null; do
    sleep 0.2
    wrapper=$(child_of $client zentu_wrapper)
done
tick=$(getconf CLK_TCK)
echo -e "elapsed\trss_kib\tcpu_s\ttask_state" >"$work/soak.tsv"
start=$(date +%s)
held=0 checked=0
while kill -0 "$wrapper" 2>/dev/null; do
    now=$(($(date +%s) - start))
    rss=$(awk '/^VmRSS/ {print $2}' "/proc/$wrapper/status" 2>/dev/null)
    cpu=$(awk -v t="$tick" '{printf "%.2f", ($14 + $15) / t}' "/proc/$wrapper/stat" 2>/dev/null)
    task=$(child_of "$wrapper" sleep)
    state=$( [ -n "$task" ] && awk '{print $3}' "/proc/$task/stat" 2>/dev/null)
    # In the middle of each suspension window the task must be stopped.
    within=$((now % 60))
    if [ "$now" -ge 60 ] && [ "$within" -ge 8 ] && [ "$within" -le 16 ] && [ -n "$state" ]; then
        checked=$((checked + 1))
        [ "$state" = T ] && held=$((held + 1))
    fi
    [ -n "$rss" ] && echo -e "$now\t$rss\t$cpu\t${state:--}" >>"$work/soak.tsv"
    sleep 2
done
wait $client
rc=$?
awk -v minutes="$minutes" -v held="$held" -v checked="$checked" -v rc="$rc" '
    NR > 1 { t = $1; rss[NR] = $2; time[NR] = t; cpu[NR] = $3; if ($2 > peak) peak = $2
             if (t >= 120 && base == "") { base = $2; base_cpu = $3; base_t = t }
             last = $2; last_cpu = $3; last_t = t }
    END {
        per_minute = (last_t > base_t) ? (last_cpu - base_cpu) / ((last_t - base_t) / 60) : 0
        printf "soak: %d minutes, exit %d; resident memory %d KiB at 2 min, %d KiB at the end, peak %d KiB; wrapper CPU %.3f s per minute; suspensions held %d of %d checks\n",
               minutes, rc, base, last, peak, per_minute, held, checked
        bad = rc != 0 || last - base > 64 || per_minute > 0.06 || held != checked
        exit bad
    }' "$work/soak.tsv"
status=$?
echo "soak: samples in $work/soak.tsv, the client's log in $work/client.tsv"
exit $status
