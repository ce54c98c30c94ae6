#!/usr/bin/env bash
# Measures the wrapper on the Linux build and prints one table:
#   - overhead: the wrapper process's own CPU seconds and peak resident memory (VmHWM) while one
#     task sleeps 60 s (10 s with --quick), once as the machine is and once with 2,000 more idle
#     processes on it (started and ended by the benchmark), the rate per minute from the
#     scheduler's nanoseconds where the kernel keeps them, beside a bare program that only waits
#     on a 100 ms periodic timer in the same seconds (the goal is the ratio of the two, and the
#     wake-ups of both are shown); the wrapper's CPU time and its /proc
#     reads per launch over a job of 200 tiny tasks; and the wall time of a job of 20 tasks of
#     0.1 s against the same 20 tasks run one after another directly;
#   - CPU accounting: a task that burns a known amount of CPU in itself and in a child process at
#     once; the CPU time of the driver's last status report and of the runtime's final one (the
#     mini client's log) against the kernel's account of the same two processes; the checkpoint
#     CPU time of a shell task whose burner has ended before the shell touches its checkpoint
#     file; and the fraction done of the last report the client sees of a finished job;
#   - suspend latency: from <suspend/> going into control_in (the mini client's control-sent
#     event) to the task being stopped with its CPU time standing still, and the same for resume;
#   - quit latency: from SIGTERM to the wrapper of a sleeping task to the wrapper's exit.
# Every figure is a median over several runs (or over several suspensions within one run). The
# table's head says how loaded the machine was (load average, processes) while it ran.
#
# usage: bench/wrapper_bench.sh [--quick] [--idle] [--keep]
#   --quick  shorter tasks and fewer runs (a minute instead of about six)
#   --idle   only the overhead of a sleeping task, as the machine is and with the crowd
#   --keep   keep the working directory with the slots and logs
set -euo pipefail
export LC_ALL=C # decimal points in EPOCHREALTIME and awk
cd "$(dirname "$0")/.."
top=$(pwd)

quick=0
keep=0
idle_only=0
for arg in "$@"; do
    case "$arg" in
    --quick) quick=1 ;;
    --idle) idle_only=1 ;;
    --keep) keep=1 ;;
    *)
        echo "usage: bench/wrapper_bench.sh [--quick] [--idle] [--keep]" >&2
        exit 2
        ;;
    esac
done
if [ "$quick" -eq 1 ]; then
    mode=quick idle_seconds=10 idle_runs=2 short_runs=3 burn_seconds=3 burn_runs=2 pairs=3
    launch_tasks=50 shell_runs=2 end_runs=5
else
    mode=full idle_seconds=60 idle_runs=3 short_runs=5 burn_seconds=10 burn_runs=3 pairs=6
    launch_tasks=200 shell_runs=3 end_runs=20
fi
crowd_size=2000

bin="$top/build/linux/bin"
if [ ! -f wrapper/main.cpp ] || [ ! -f tools/zentu_mini_client/main.cpp ]; then
    echo "wrapper_bench.sh: this tree has no zentu_wrapper or zentu_mini_client yet" >&2
    exit 1
fi
echo "== building (preset linux)" >&2
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)" --target zentu_wrapper zentu_mini_client bench_burn \
    bench_idle_crowd bench_periodic_waiter >&2
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
procs_before=$(ls /proc | grep -c '^[0-9]')

work=$(mktemp -d "${TMPDIR:-/tmp}/zentu_bench.XXXXXX")
client_pid=
crowd_pid=
cleanup() {
    # The crowd ends its idle processes when its standard input closes; killing it kills them.
    if [ -n "$crowd_pid" ] && kill -0 "$crowd_pid" 2>/dev/null; then
        kill "$crowd_pid" 2>/dev/null || true
        wait "$crowd_pid" 2>/dev/null || true
    fi
    # Only the mini client this script started; it ends the wrapper and the tasks below it.
    if [ -n "$client_pid" ] && kill -0 "$client_pid" 2>/dev/null; then
        kill "$client_pid" 2>/dev/null || true
        wait "$client_pid" 2>/dev/null || true
    fi
    if [ "$keep" -eq 1 ]; then
        echo "working directory kept: $work" >&2
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT

ticks_per_second=$(getconf CLK_TCK)
mkfifo "$work/pause"
exec {pause_fd}<>"$work/pause"
pause() { read -r -t "$1" -u "$pause_fd" _ || true; } # sleeps without starting a process

# Process ids of the children of $1 (every thread's list).
children_of() {
    cat /proc/"$1"/task/*/children 2>/dev/null || true
}

# Waits up to $2 seconds for a child of $1 named $3; prints its id.
wait_child() {
    local parent=$1 deadline=$((SECONDS + $2)) name=$3 pid comm
    while [ $SECONDS -le $deadline ]; do
        for pid in $(children_of "$parent"); do
            comm=$(cat /proc/"$pid"/comm 2>/dev/null || true)
            if [ "$comm" = "$name" ]; then
                echo "$pid"
                return 0
            fi
        done
        pause 0.01
    done
    echo "wrapper_bench.sh: no $name below process $parent after $2 s" >&2
    return 1
}

# "STATE TICKS" of a process from /proc/<pid>/stat (TICKS: user plus system clock ticks).
stat_of() {
    local line rest
    read -r line 2>/dev/null <"/proc/$1/stat" || return 1
    rest=${line##*) }
    # shellcheck disable=SC2086
    set -- $rest
    echo "$1 $((${12} + ${13}))"
}

# The wrapper below process $1 (the client, or a shell): the job's guard that the client starts,
# and the wrapper that the guard forks to run the job. Prints "GUARD WRAPPER" (the same id twice
# where there is no guard).
find_wrapper() {
    local guard inner
    guard=$(wait_child "$1" 30 zentu_wrapper) || return 1
    inner=$(wait_child "$guard" 10 zentu_wrapper 2>/dev/null) || inner=$guard
    echo "$guard $inner"
}

# Nanoseconds that the threads of process $1 have run: the scheduler's own account
# (/proc/<pid>/task/<tid>/schedstat), which the clock ticks of stat round to 10 ms. 0 once the
# process has gone.
threads_ns() {
    local total=0 f run rest
    for f in /proc/"$1"/task/*/schedstat; do
        read -r run rest 2>/dev/null <"$f" || continue
        total=$((total + run))
    done
    echo "$total"
}
have_schedstat=0
[ -r /proc/self/schedstat ] && have_schedstat=1

# Voluntary context switches of the threads of process $1 (their wake-ups from a wait).
threads_switches() {
    local total=0 f key value
    for f in /proc/"$1"/task/*/status; do
        while read -r key value; do
            [ "$key" = "voluntary_ctxt_switches:" ] && total=$((total + value))
        done 2>/dev/null <"$f"
    done
    echo "$total"
}

# Own CPU ticks of the guard and the wrapper together; fails once the wrapper has gone.
pair_ticks() {
    local a b
    a=$(stat_of "$2") || return 1
    b=$(stat_of "$1") || b="x 0"
    [ "$1" = "$2" ] && b="x 0"
    echo $((${a#* } + ${b#* }))
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# A job.xml into $1 from task lines "APPLICATION|COMMAND_LINE".
write_job() {
    local dir=$1 app args
    shift
    {
        echo "<job_desc>"
        for t in "$@"; do
            app=${t%%|*} args=${t#*|}
            echo "  <task><application>$app</application><command_line>$args</command_line></task>"
        done
        echo "</job_desc>"
    } >"$dir/job.xml"
}

# Starts the mini client in the background on slot $1 with job $2/job.xml and options $3...;
# its log goes to $1.tsv. Sets client_pid.
start_client() {
    local slot=$1 jobdir=$2
    shift 2
    "$bin/zentu_mini_client" --slot "$slot" --file "$jobdir/job.xml" --file "$bin/bench_burn" \
        --log "$slot.tsv" --timeout 900 "$@" -- "$bin/zentu_wrapper" >"$slot.out" 2>&1 &
    client_pid=$!
}

# The one task $2 ("APPLICATION|COMMAND_LINE") as the job of a new directory $1, run by the mini
# client on slot $1/slot with options $3... Sets client_pid.
start_job() {
    local dir=$1 task=$2
    shift 2
    mkdir -p "$dir"
    write_job "$dir" "$task"
    start_client "$dir/slot" "$dir" "$@"
}

finish_client() {
    local code=0
    wait "$client_pid" || code=$?
    client_pid=
    if [ "$code" -ne 0 ]; then
        echo "wrapper_bench.sh: the job in $1 ended with exit code $code:" >&2
        tail -n 5 "$1.out" >&2
        return 1
    fi
}

# The wrapper alone in slot $1 without init data, running the tasks of the array named $2: it runs
# standalone, with no client's heartbeat period in the way. The command after them starts it in
# the background, so that its process can be watched. Sets wrapper, and started to the time of
# the start (after the slot is ready).
start_standalone() {
    local slot=$1
    local -n job_tasks=$2
    shift 2
    mkdir -p "$slot"
    write_job "$slot" "${job_tasks[@]}"
    cp "$bin/bench_burn" "$slot/"
    started=$EPOCHREALTIME
    (cd "$slot" && exec "$@" >"$slot.out" 2>&1) &
    wrapper=$!
}

# The CPU time of the driver's last status report in a mini client log. The driver's reports
# never go down, so it is their largest value; the runtime's closing report that follows them
# carries the wrapper process's own CPU time instead and is left out.
last_report_cpu() {
    awk -F'\t' '$2 == "status" && $3 != "" && $3 + 0 > cpu + 0 { cpu = $3 } END { print cpu }' "$1"
}

results=() # "what|value|goal|met"
add_result() { results+=("$1|$2|$3|$4"); }
verdict() { awk -v v="$1" -v g="$2" 'BEGIN { print (v < g) ? "yes" : "no" }'; }

# --- wrapper overhead while one task sleeps ---------------------------------------------------
# Runs the sleeping task $2 times under tag $1; fills cpu_list, rate_list and hwm_list. Beside
# each run a bare program waits on a 100 ms periodic timer (bench_periodic_waiter), measured over
# the same seconds: bare_list, ratio_list, and the wake-ups per minute of both in
# wakes_list / bare_wakes_list (scheduler figures only).
measure_idle() {
    local tag=$1 runs=$2 run dir guard wrapper run_start ticks hwm steady_ticks steady_start now h
    local last_seen t ns steady_ns last_ns bare bare_ns steady_bare last_bare sw steady_sw last_sw
    local bare_sw steady_bare_sw last_bare_sw last_ticks
    cpu_list=() hwm_list=() rate_list=() bare_list=() ratio_list=() wakes_list=() bare_wakes_list=()
    for run in $(seq "$runs"); do
        dir="$work/$tag$run"
        "$bin/bench_periodic_waiter" $((idle_seconds + 60)) &
        bare=$!
        start_job "$dir" "bench_burn|--sleep $idle_seconds"
        read -r guard wrapper < <(find_wrapper "$client_pid")
        run_start=$SECONDS
        ticks=0 hwm=0 steady_ticks= steady_start= steady_ns= last_ns=
        # The last sample before the wrapper ends holds nearly all of its CPU time (the guard's
        # included: it is the wrapper's process too).
        while t=$(pair_ticks "$guard" "$wrapper"); do
            ticks=$t
            now=$EPOCHREALTIME
            ns=$(threads_ns "$wrapper")
            [ "$ns" -gt 0 ] || break # it ended between the two reads
            [ "$guard" = "$wrapper" ] || ns=$((ns + $(threads_ns "$guard")))
            sw=$(threads_switches "$wrapper")
            [ "$guard" = "$wrapper" ] || sw=$((sw + $(threads_switches "$guard")))
            bare_ns=$(threads_ns "$bare")
            bare_sw=$(threads_switches "$bare")
            # The loop's own rate, from the third second on (start-up is over by then).
            if [ -z "$steady_start" ] && [ "$SECONDS" -ge $((run_start + 3)) ]; then
                steady_start=$now steady_ticks=$ticks steady_ns=$ns steady_sw=$sw
                steady_bare=$bare_ns steady_bare_sw=$bare_sw
            fi
            # Up to a second before the task ends: the job's end (its reports, the final wait)
            # is not the loop's cost.
            if [ "$SECONDS" -lt $((run_start + idle_seconds - 1)) ]; then
                last_seen=$now last_ns=$ns last_sw=$sw last_bare=$bare_ns last_bare_sw=$bare_sw
                last_ticks=$ticks
            fi
            h=$(awk '/^VmHWM:/ { print $2 }' /proc/"$wrapper"/status 2>/dev/null || true)
            if [ -n "$h" ] && [ "$h" -gt "$hwm" ]; then hwm=$h; fi
            pause 0.2
        done
        finish_client "$dir/slot"
        kill "$bare" 2>/dev/null || true
        wait "$bare" 2>/dev/null || true
        cpu_list+=("$(awk -v t="$ticks" -v hz="$ticks_per_second" 'BEGIN { printf "%.3f", t / hz }')")
        # The rate from the scheduler's nanoseconds where the kernel keeps them: at the ticks'
        # resolution one tick more or less in the minute moves the figure by 0.01 s.
        if [ "$have_schedstat" -eq 1 ]; then
            rate_list+=("$(awk -v a="$steady_ns" -v b="$last_ns" -v t0="$steady_start" -v t1="$last_seen" \
                'BEGIN { printf "%.4f", (b - a) / 1e9 / (t1 - t0) * 60 }')")
            bare_list+=("$(awk -v a="$steady_bare" -v b="$last_bare" -v t0="$steady_start" -v t1="$last_seen" \
                'BEGIN { printf "%.4f", (b - a) / 1e9 / (t1 - t0) * 60 }')")
            ratio_list+=("$(awk -v a="$steady_ns" -v b="$last_ns" -v c="$steady_bare" -v d="$last_bare" \
                'BEGIN { printf "%.2f", (d > c) ? (b - a) / (d - c) : 0 }')")
            wakes_list+=("$(awk -v a="$steady_sw" -v b="$last_sw" -v t0="$steady_start" -v t1="$last_seen" \
                'BEGIN { printf "%.0f", (b - a) / (t1 - t0) * 60 }')")
            bare_wakes_list+=("$(awk -v a="$steady_bare_sw" -v b="$last_bare_sw" -v t0="$steady_start" \
                -v t1="$last_seen" 'BEGIN { printf "%.0f", (b - a) / (t1 - t0) * 60 }')")
        else
            rate_list+=("$(awk -v a="$steady_ticks" -v b="$last_ticks" -v t0="$steady_start" -v t1="$last_seen" \
                -v hz="$ticks_per_second" 'BEGIN { printf "%.3f", (b - a) / hz / (t1 - t0) * 60 }')")
        fi
        hwm_list+=("$(awk -v k="$hwm" 'BEGIN { printf "%.2f", k / 1024 }')")
    done
}

machine_procs() { ls /proc | grep -c '^[0-9]'; }

echo "== overhead: a task that sleeps ${idle_seconds} s, $idle_runs runs" >&2
procs=$(machine_procs)
measure_idle idle "$idle_runs"
cpu=$(printf '%s\n' "${cpu_list[@]}" | median)
hwm=$(printf '%s\n' "${hwm_list[@]}" | median)
add_result "wrapper CPU while a task runs ${idle_seconds} s (s)" "$cpu (runs: ${cpu_list[*]})" \
    "< 0.05" "$(verdict "$cpu" 0.05)"
# The idle goal is the ratio to a bare 100 ms periodic waiter measured in the same seconds: the
# floor of a design that must look at the client's slots every tick.
add_idle_rates() { # what-suffix
    local rate bare ratio wakes bare_wakes
    rate=$(printf '%s\n' "${rate_list[@]}" | median)
    add_result "  of which per minute of the poll loop, after start-up, $1 (s)" \
        "$rate (runs: ${rate_list[*]})" "-" "-"
    [ "$have_schedstat" -eq 1 ] || return 0
    bare=$(printf '%s\n' "${bare_list[@]}" | median)
    ratio=$(printf '%s\n' "${ratio_list[@]}" | median)
    wakes=$(printf '%s\n' "${wakes_list[@]}" | median)
    bare_wakes=$(printf '%s\n' "${bare_wakes_list[@]}" | median)
    add_result "  a bare 100 ms periodic waiter in the same seconds, per minute (s)" \
        "$bare (runs: ${bare_list[*]})" "-" "-"
    add_result "  the wrapper's CPU over the bare waiter's" "$ratio (runs: ${ratio_list[*]})" \
        "<= 1.5" "$(verdict "$ratio" 1.5001)"
    add_result "  wake-ups per minute (voluntary switches), wrapper / bare waiter" \
        "$wakes / $bare_wakes" "-" "-"
}
add_idle_rates "$procs processes on the machine"
add_result "wrapper peak resident memory, VmHWM (MiB)" "$hwm (runs: ${hwm_list[*]})" "< 8" \
    "$(verdict "$hwm" 8)"

echo "== overhead: the same with $crowd_size more idle processes on the machine" >&2
# The crowd ends its processes when the write end of its input, held here, closes.
mkfifo "$work/crowd_in"
"$bin/bench_idle_crowd" "$crowd_size" <"$work/crowd_in" >"$work/crowd.out" &
crowd_pid=$!
exec {crowd_in}>"$work/crowd_in"
until grep -q '^ready' "$work/crowd.out" 2>/dev/null; do
    kill -0 "$crowd_pid" 2>/dev/null || { echo "wrapper_bench.sh: bench_idle_crowd failed" >&2; exit 1; }
    pause 0.05
done
procs=$(machine_procs)
measure_idle crowd "$idle_runs"
exec {crowd_in}>&-
wait "$crowd_pid" || true
crowd_pid=
add_idle_rates "with $crowd_size more idle processes, $procs on the machine"

print_table() {
    echo
    echo "Wrapper benchmarks ($mode mode, linux preset, $(nproc) CPUs, $(date -u '+%Y-%m-%d %H:%M UTC'))"
    echo "Machine load: load average $load_before at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end;"
    echo "$procs_before processes at the start, $(ls /proc | grep -c '^[0-9]') at the end."
    echo
    printf '| %s | %s | %s | %s |\n' "measure" "value" "goal" "met"
    printf '|---|---|---|---|\n'
    for r in "${results[@]}"; do
        IFS='|' read -r what value goal met <<<"$r"
        printf '| %s | %s | %s | %s |\n' "$what" "$value" "$goal" "$met"
    done
}
if [ "$idle_only" -eq 1 ]; then
    print_table
    exit 0
fi

# --- the cost of one launch ----------------------------------------------------------------------
echo "== overhead: a job of $launch_tasks tiny tasks, standalone" >&2
tiny_tasks=()
for i in $(seq "$launch_tasks"); do tiny_tasks+=("bench_burn|--sleep 0"); done
# The wrapper's own CPU ticks (its guard's too, not its tasks'), sampled until it ends.
slot="$work/launch_cpu"
start_standalone "$slot" tiny_tasks "$bin/zentu_wrapper"
guard=$wrapper
inner=$(wait_child "$guard" 10 zentu_wrapper 2>/dev/null) || inner=$guard
ticks=0
while t=$(pair_ticks "$guard" "$inner"); do
    ticks=$t
    pause 0.05
done
wait "$wrapper" || true
if [ "$(cut -d' ' -f1 "$slot/wrapper_checkpoint.txt" 2>/dev/null)" != "$launch_tasks" ]; then
    echo "wrapper_bench.sh: the job of tiny tasks failed, see $slot" >&2
    exit 1
fi
launch_cpu=$(awk -v t="$ticks" -v hz="$ticks_per_second" -v n="$launch_tasks" \
    'BEGIN { printf "%.2f", t / hz / n * 1000 }')
add_result "wrapper CPU per task launch, a job of $launch_tasks tiny tasks (ms)" "$launch_cpu" "" ""
if command -v strace >/dev/null; then
    slot="$work/launch_strace"
    # The guard and the wrapper, not the tasks: a process that runs execve after its start is a
    # task, and its lines are left out.
    start_standalone "$slot" tiny_tasks strace -f -qq -o "$slot.strace" -e trace=openat,execve \
        "$bin/zentu_wrapper"
    wait "$wrapper" || true
    read -r scans opens all < <(awk -v n="$launch_tasks" '
        { pid = $1; line[NR] = $0; owner[NR] = pid; if (first == "") first = pid }
        /execve\(/ && pid != first { task[pid] = 1 }
        END {
            for (i = 1; i <= NR; i++) {
                if (owner[i] in task || line[i] !~ /openat\(/) continue
                all++
                if (line[i] ~ /openat\(.*"\/proc"/) scans++
                if (line[i] ~ /openat\(.*"\/proc\//) opens++
            }
            printf "%.2f %.1f %d\n", scans / n, opens / n, all
        }' "$slot.strace")
    add_result "whole /proc scans per task launch (strace, $launch_tasks tasks)" \
        "$scans ($opens /proc files opened per task; $all openat in all)" "0" \
        "$(awk -v v="$scans" 'BEGIN { print (v == 0) ? "yes" : "no" }')"
else
    add_result "whole /proc scans per task launch" "not measured: strace is not installed" "0" ""
fi

# --- 20 short tasks through the wrapper against the same tasks run directly -------------------
echo "== overhead: 20 tasks of 0.1 s, $short_runs runs each way" >&2
tasks=()
for i in $(seq 20); do tasks+=("bench_burn|--sleep 0.1"); done
wrapped_list=() marker_list=() direct_list=()
for run in $(seq "$short_runs"); do
    slot="$work/short$run"
    start_standalone "$slot" tasks "$bin/zentu_wrapper"
    start=$started
    # The tasks are done when the wrapper's checkpoint counts all 20; the process ends after
    # the runtime's finishing pause, which the second figure includes.
    done_count=0
    until [ "$done_count" = 20 ] || ! kill -0 "$wrapper" 2>/dev/null; do
        pause 0.002
        read -r done_count _ 2>/dev/null <"$slot/wrapper_checkpoint.txt" || true
    done
    marker=$EPOCHREALTIME
    code=0
    wait "$wrapper" || code=$?
    end=$EPOCHREALTIME
    if [ "$code" -ne 0 ] || [ ! -e "$slot/zentu_finish_called" ]; then
        echo "wrapper_bench.sh: the 20-task job failed (exit code $code), see $slot" >&2
        exit 1
    fi
    marker_list+=("$(awk -v a="$start" -v b="$marker" 'BEGIN { printf "%.3f", b - a }')")
    wrapped_list+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')")

    start=$EPOCHREALTIME
    for i in $(seq 20); do "$bin/bench_burn" --sleep 0.1; done
    end=$EPOCHREALTIME
    direct_list+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')")
done
wrapped=$(printf '%s\n' "${wrapped_list[@]}" | median)
marked=$(printf '%s\n' "${marker_list[@]}" | median)
direct=$(printf '%s\n' "${direct_list[@]}" | median)
ratio=$(awk -v a="$marked" -v b="$direct" 'BEGIN { printf "%.2f", a / b }')
add_result "20 tasks of 0.1 s: wrapped (to the last task's checkpoint) / direct wall time" \
    "$ratio ($marked s / $direct s)" "< 1.5" "$(verdict "$ratio" 1.5)"
ratio=$(awk -v a="$wrapped" -v b="$direct" 'BEGIN { printf "%.2f", a / b }')
add_result "20 tasks of 0.1 s: wrapped (to the wrapper's exit) / direct wall time" \
    "$ratio ($wrapped s / $direct s)" "<= 1.3" "$(verdict "$ratio" 1.3001)"

# --- CPU accounting of a task with a child on two cores ---------------------------------------
echo "== CPU accounting: ${burn_seconds} s of CPU in a task and in its child, $burn_runs runs" >&2
# Deviation in % of reported $1 from kernel $2.
deviation_of() { awk -v r="$1" -v k="$2" 'BEGIN { d = (r - k) / k * 100; printf "%.2f", d < 0 ? -d : d }'; }
deviation_list=() pairs_text=() final_list=() final_text=()
for run in $(seq "$burn_runs"); do
    dir="$work/burn$run"
    start_job "$dir" "bench_burn|--cpu $burn_seconds --child --report burn_cpu.txt"
    finish_client "$dir/slot"
    reported=$(last_report_cpu "$dir/slot.tsv")
    final=$(awk -F'\t' '$2 == "status" && $3 != "" { cpu = $3 } END { print cpu }' "$dir/slot.tsv")
    kernel=$(awk '{ s += $1 } END { printf "%.3f", s }' "$dir/slot/burn_cpu.txt")
    deviation_list+=("$(deviation_of "$reported" "$kernel")")
    pairs_text+=("$reported/$kernel")
    final_list+=("$(deviation_of "$final" "$kernel")")
    final_text+=("$final/$kernel")
done
deviation=$(printf '%s\n' "${deviation_list[@]}" | median)
worst=$(printf '%s\n' "${deviation_list[@]}" | sort -g | tail -n 1)
add_result "CPU of the driver's last report against the kernel's (difference in %)" \
    "$deviation, worst $worst (reported/kernel s: ${pairs_text[*]})" "< 1" "$(verdict "$deviation" 1)"
worst=$(printf '%s\n' "${final_list[@]}" | sort -g | tail -n 1)
add_result "CPU of the final status report against the kernel's, worst run (difference in %)" \
    "$worst (reported/kernel s: ${final_text[*]})" "< 1" "$(verdict "$worst" 1)"

# --- CPU accounting of a task whose children end early ------------------------------------------
echo "== CPU accounting: a shell whose 2.2 s burner ends before its checkpoint, $shell_runs runs" >&2
shell_list=() shell_text=()
for run in $(seq "$shell_runs"); do
    dir="$work/shell$run"
    mkdir -p "$dir/slot"
    # The shell waits until the wrapper has recorded the checkpoint and keeps that line.
    script="./bench_burn --cpu 2.2 --report burner_cpu.txt; touch shell_ck.txt;"
    script+=" while [ ! -s wrapper_checkpoint.txt ]; do sleep 0.1; done;"
    script+=" cp wrapper_checkpoint.txt seen.txt"
    cat >"$dir/job.xml" <<JOB
<job_desc>
  <task><application>/bin/sh</application><command_line>-c "$script"</command_line>
    <checkpoint_filename>shell_ck.txt</checkpoint_filename></task>
</job_desc>
JOB
    echo before >"$dir/slot/shell_ck.txt" # there at the launch: the touch is the checkpoint
    start_client "$dir/slot" "$dir"
    finish_client "$dir/slot"
    reported=$(awk '{ print $2 }' "$dir/slot/seen.txt")
    kernel=$(awk '{ s += $1 } END { printf "%.3f", s }' "$dir/slot/burner_cpu.txt")
    shell_list+=("$(deviation_of "$reported" "$kernel")")
    shell_text+=("$reported/$kernel")
done
worst=$(printf '%s\n' "${shell_list[@]}" | sort -g | tail -n 1)
add_result "checkpoint CPU of a shell task whose burner has ended, worst run (difference in %)" \
    "$worst (checkpoint/kernel s: ${shell_text[*]})" "< 1" "$(verdict "$worst" 1)"

# --- the last report of a finished job ----------------------------------------------------------
echo "== the last fraction done of a finished job, $end_runs runs" >&2
complete=0 fractions=()
for run in $(seq "$end_runs"); do
    dir="$work/end$run"
    start_job "$dir" "bench_burn|--sleep 0.3"
    finish_client "$dir/slot"
    f=$(awk -F'\t' '$2 == "status" && $5 != "" { f = $5 } END { print f }' "$dir/slot.tsv")
    fractions+=("$f")
    if awk -v f="$f" 'BEGIN { exit !(f + 0 == 1) }'; then complete=$((complete + 1)); fi
done
add_result "runs of a finished job whose last report says fraction done 1" \
    "$complete of $end_runs (last fractions: $(printf '%s\n' "${fractions[@]}" | sort | uniq -c | awk '{ printf "%s%s x%s", sep, $2, $1; sep = ", " }'))" \
    "all" "$([ "$complete" = "$end_runs" ] && echo yes || echo no)"

# --- suspend and resume latency ----------------------------------------------------------------
echo "== suspend latency: $pairs suspensions of a burning task" >&2
dir="$work/suspend"
schedule=()
for k in $(seq 0 $((pairs - 1))); do
    schedule+=(--at "$((4 + 5 * k)).3:suspend" --at "$((6 + 5 * k)).7:resume")
done
end_at=$((4 + 5 * pairs + 1))
schedule+=(--at "$end_at:quit")
start_job "$dir" "bench_burn|--cpu 3600" "${schedule[@]}"
read -r guard wrapper < <(find_wrapper "$client_pid")
task=$(wait_child "$wrapper" 30 bench_burn)
records="$dir/records"
: >"$records"
until [ -f "$dir/slot.tsv" ]; do pause 0.01; done
exec {log_fd}<"$dir/slot.tsv"
partial= last=
# Raw records, evaluated afterwards: "L seen_time log_line" for each line of the client's log,
# "S time state ticks" for each change of the task's state or CPU ticks.
while kill -0 "$client_pid" 2>/dev/null; do
    now=$EPOCHREALTIME
    if s=$(stat_of "$task"); then
        if [ "$s" != "$last" ]; then
            echo "S $now $s" >>"$records"
            last=$s
        fi
    fi
    while IFS= read -r -u "$log_fd" line; do
        echo "L $now $partial$line" >>"$records"
        partial=
    done
    partial+=$line # a line still being written
    line=
    pause 0.002
done
exec {log_fd}<&-
finish_client "$dir/slot" || true
# The client's elapsed times are on its own clock; its origin on this clock is the smallest
# (seen - elapsed) over all its lines, which the frequent status lines pin down closely.
latencies=$(awk '
    $1 == "L" { split($0, f, "\t"); split(f[1], head, " "); el = head[3]; if (el !~ /^[0-9.]+$/) next
                seen = $2; d = seen - el; if (origin == "" || d < origin) origin = d
                if (f[2] == "control-sent" && f[7] ~ /suspend|resume/) { n++; kind[n] = f[7]; at[n] = el } }
    $1 == "S" { m++; st_t[m] = $2; st[m] = $3; tk[m] = $4 }
    END {
        for (i = 1; i <= n; i++) {
            sent = origin + at[i]; want_stop = (kind[i] ~ /suspend/)
            for (j = 1; j <= m; j++) {
                if (st_t[j] < sent) continue
                if (want_stop && st[j] == "T") { printf "suspend %.3f %d\n", st_t[j] - sent, tk[j]; break }
                if (!want_stop && st[j] != "T") { printf "resume %.3f %d\n", st_t[j] - sent, tk[j]; break }
            }
        }
        # CPU standing still: the ticks never change while the task is stopped.
        moved = 0
        for (j = 2; j <= m; j++) if (st[j] == "T" && st[j - 1] == "T" && tk[j] != tk[j - 1]) moved++
        printf "moved %d 0\n", moved
    }' "$records")
suspend_list=$(awk '$1 == "suspend" { print $2 }' <<<"$latencies")
resume_list=$(awk '$1 == "resume" { print $2 }' <<<"$latencies")
moved=$(awk '$1 == "moved" { print $2 }' <<<"$latencies")
suspend_median=$(median <<<"$suspend_list")
resume_median=$(median <<<"$resume_list")
add_result "suspend latency, control_in to stopped (s)" \
    "$suspend_median (of $(wc -w <<<"$suspend_list"): $(echo $suspend_list))" "<= 0.2" \
    "$(verdict "$suspend_median" 0.2001)"
add_result "resume latency, control_in to running (s)" \
    "$resume_median (of $(wc -w <<<"$resume_list"): $(echo $resume_list))" "<= 0.2" \
    "$(verdict "$resume_median" 0.2001)"
add_result "CPU ticks counted while the task stood suspended" "$moved" "0" \
    "$([ "$moved" = 0 ] && echo yes || echo no)"

# --- quit latency --------------------------------------------------------------------------------
echo "== quit latency: SIGTERM to the wrapper of a sleeping task, $pairs runs" >&2
quit_list=()
for run in $(seq "$pairs"); do
    dir="$work/quit$run"
    start_job "$dir" "bench_burn|--sleep 600"
    read -r guard wrapper < <(find_wrapper "$client_pid")
    wait_child "$wrapper" 30 bench_burn >/dev/null
    # In the poll loop: its first report has reached the client. Then a point in the pass that
    # changes from run to run.
    until grep -q $'\tstatus\t' "$dir/slot.tsv" 2>/dev/null; do pause 0.01; done
    pause "0.$((RANDOM % 10))"
    sent=$EPOCHREALTIME
    kill -TERM "$wrapper"
    finish_client "$dir/slot" || true
    quit_list+=("$(awk -v a="$sent" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }')")
done
quit_median=$(printf '%s\n' "${quit_list[@]}" | median)
add_result "quit latency, SIGTERM to the wrapper's exit, a sleeping task (s)" \
    "$quit_median (of ${#quit_list[@]}: ${quit_list[*]})" "" ""

# --- the table ----------------------------------------------------------------------------------
print_table
