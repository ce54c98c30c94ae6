#!/usr/bin/env bash
# A real Slurm runs the Slurm script of docs/batch-systems.md, taken from the page as it stands,
# with the example job (Linux, as root: slurmd starts jobs as their users). Skips with the reason
# where it is not root or the packages cannot be installed. Two single-node clusters run side by
# side, one with proctrack/linuxproc and one with proctrack/pgid, each started here in a
# temporary folder on free ports, with one munged for both, and each runs these cases at once:
# 1. requeue: `scontrol requeue` mid-run, as preemption does: Slurm ends and requeues the job,
#    which resumes and completes;
# 2. warning: `--time=2 --signal=B:USR1@60`: the script quits the wrapper on the time limit's
#    warning and requeues the job itself, which resumes and completes. Slurm sends the warning
#    up to a minute early, so the test waits for it, not for a fixed time, and allows a warning
#    in a later run too (a few requeues);
# 3. cancel: `scancel`: the job ends CANCELLED and stays so past the requeue delay;
# 4. kill: SIGKILL to the batch script's process group, sent by the test (kill -KILL -- -PGID),
#    as Slurm does when KillWait runs out. Slurm itself would send SIGKILL only to a job whose
#    wrapper outlived KillWait after SIGTERM, which the example job never does. The job ends
#    FAILED; the test requeues it by hand, and it resumes and completes.
# Each case checks the job's end state, that the next run resumed from the estimate's
# checkpoint (its "resuming at chunk K" line, K above 0), that the result equals a run without
# interruption, and that no process of any run is left: none with the slot as its working
# directory, none of the processes seen there during the runs, none whose parent is 1 that runs
# one of the job's programs in this job of the cluster. The first run spreads its chunks over ten
# minutes (min_seconds), so it is still running when it is interrupted, however busy the
# machine; once it has read its parameters, the test takes that line out of the slot's copy,
# and the later runs go at full speed. Every daemon is stopped by its process id.
#   usage: tests/batch/slurm_test.sh [CASE...]    (all four by default; ./test.sh runs it as root)
set -u
cd "$(dirname "$0")/../.." || exit 1
top=$PWD
started_at=$SECONDS
scale=${ZENTU_TEST_TIME_SCALE:-1}
scaled() { awk -v s="$scale" -v t="$1" 'BEGIN { printf "%d", t * (s < 1 ? 1 : s) }'; }

skip() {
    echo "slurm_test: SKIPPED: $1"
    exit 0
}
[ "$(id -u)" -eq 0 ] || skip "not root (slurmd must be root to start jobs)"
if ! install_log=$(cmake/install-packages.sh slurm_test slurmctld slurmd slurm-client munge 2>&1); then
    skip "the packages slurmctld, slurmd, slurm-client and munge cannot be installed: $(echo "$install_log" | tail -1)"
fi
cmake --preset linux >/dev/null || exit 1
cmake --build --preset linux -j "${ZENTU_BUILD_JOBS:-6}" \
    --target zentu_wrapper pi_estimate pi_report pi_monitor >/dev/null || exit 1
bin=$top/build/linux/bin

work=$(mktemp -d "${TMPDIR:-/tmp}/zentu_slurm.XXXXXX") || exit 1
chmod 0755 "$work"
script=$work/job.sh
awk '/^## Slurm/ { in_section = 1 } in_section && /^```bash$/ { in_block = 1; next }
     in_block && /^```$/ { exit } in_block' docs/batch-systems.md >"$script"
grep -q 'PROJECT_DIR=${PROJECT_DIR:-' "$script" && grep -q 'ZENTU_SLOTS=${ZENTU_SLOTS:-' "$script" || {
    echo "slurm_test: FAILED: no Slurm script with PROJECT_DIR and ZENTU_SLOTS in docs/batch-systems.md" >&2
    exit 1
}

# ---- Daemons ----

daemons=()  # "pid name" of every daemon started here
clusters=()
# Sets port to a TCP port that nothing listens on, nor was handed out here before.
used_ports=" "
pick_port() {
    while :; do
        port=$((20000 + RANDOM % 40000))
        [[ "$used_ports" == *" $port "* ]] && continue
        [ -z "$(ss -Htan "sport = :$port")" ] && break
    done
    used_ports+="$port "
}
wait_for() {  # seconds command...: true once the command succeeds within the time
    local until=$((SECONDS + $(scaled "$1")))
    shift
    until "$@"; do
        [ $SECONDS -lt $until ] || return 1
        sleep 0.5
    done
}
start_munge() {
    mkdir -m 0711 "$work/munge" && head -c 1024 /dev/urandom >"$work/munge/munge.key" &&
        chmod 0400 "$work/munge/munge.key" || return 1
    munged --foreground --force --key-file="$work/munge/munge.key" --socket="$work/munge/socket" \
        --pid-file="$work/munge/munged.pid" --seed-file="$work/munge/munged.seed" \
        >"$work/munge/munged.log" 2>&1 &
    daemons+=("$! munged")
    wait_for 20 test -S "$work/munge/socket"
}
write_slurm_conf() {  # cluster proctrack controller-port node-port
    local dir=$work/$1
    cat <<EOF
ClusterName=$1
SlurmctldHost=$(hostname -s)(127.0.0.1)
SlurmctldPort=$3
SlurmdPort=$4
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
# A requeued job waits cred_expire before it starts again (120 s by default), and the main
# scheduling pass comes every sched_interval (60 s by default).
AuthInfo=socket=$work/munge/socket,cred_expire=5
SchedulerType=sched/builtin
SchedulerParameters=sched_interval=2
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/$2
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
MailProg=/bin/true
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
# Four jobs of four CPUs at once: the paced runs use next to none.
SlurmdParameters=config_overrides
ReturnToService=2
KillWait=5
MinJobAge=600
NodeName=zentu_node NodeHostname=$(hostname -s) NodeAddr=127.0.0.1 CPUs=16 State=UNKNOWN
PartitionName=zentu Nodes=zentu_node Default=YES MaxTime=INFINITE State=UP
EOF
}
node_idle() { [ "$(sinfo -h -o %t 2>/dev/null)" = idle ]; }
start_cluster() {  # cluster proctrack
    local dir=$work/$1
    local controller_port
    mkdir -p "$dir/state" "$dir/spool" || return 1
    pick_port
    controller_port=$port
    pick_port
    write_slurm_conf "$1" "$2" "$controller_port" "$port" >"$dir/slurm.conf"
    export SLURM_CONF=$dir/slurm.conf
    slurmctld -D -f "$SLURM_CONF" >"$dir/slurmctld.out" 2>&1 &
    daemons+=("$! slurmctld($1)")
    slurmd -D -N zentu_node -f "$SLURM_CONF" >"$dir/slurmd.out" 2>&1 &
    daemons+=("$! slurmd($1)")
    clusters+=("$1")
    wait_for 60 node_idle || { echo "slurm_test: cluster $1 did not come up" >&2; return 1; }
}
# Cancels what is left of the clusters' jobs, then stops every daemon, newest first, by its id,
# and ends any process of the jobs that is still there.
stop_all() {
    local c pid start i
    for c in "${clusters[@]}"; do
        (export SLURM_CONF=$work/$c/slurm.conf && scancel --quiet --user=root && wait_for 30 jobs_gone)
    done
    for ((i = ${#daemons[@]} - 1; i >= 0; i--)); do
        pid=${daemons[$i]%% *}
        kill -TERM "$pid" 2>/dev/null
        for _ in $(seq 1 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.2
        done
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    cat "$work"/*/*/seen.txt 2>/dev/null | while read -r pid start _; do
        still_there "$pid" "$start" && kill -KILL "$pid"
    done
}
jobs_gone() { [ -z "$(squeue -h 2>/dev/null)" ]; }
trap stop_all EXIT

# ---- The job's processes ----

# Field N of /proc/PID/stat, counted after the command name.
stat_field() { sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f"$(($2 - 2))"; }
still_there() { [ -n "$1" ] && [ "$(stat_field "$1" 22)" = "$2" ]; }  # pid start-time
# The processes whose working directory is the slot, added to seen.txt as "pid start-time
# command", each once.
note_processes() {  # slot seen-file
    local p pid
    {
        for p in /proc/[0-9]*; do
            [ "$(readlink "$p/cwd" 2>/dev/null)" = "$1" ] || continue
            pid=${p#/proc/}
            echo "$pid $(stat_field "$pid" 22) $(cat "$p/comm" 2>/dev/null)"
        done
        cat "$2"
    } | sort -u -o "$2"
}
# What is left of the job, a line "pid command why" each: the processes seen in the slot, those
# whose parent is 1 that run a program of the job in this job of the cluster, and with in-slot
# also every process whose working directory is the slot.
left_processes() {  # cluster slot seen-file [in-slot]
    local p pid start comm
    while read -r pid start comm; do
        still_there "$pid" "$start" && echo "$pid $comm seen in the slot"
    done <"$3"
    for p in /proc/[0-9]*; do
        pid=${p#/proc/}
        [ -n "${4:-}" ] && [ "$(readlink "$p/cwd" 2>/dev/null)" = "$2" ] &&
            echo "$pid $(cat "$p/comm" 2>/dev/null) in the slot"
        comm=$(cat "$p/comm" 2>/dev/null)
        case $comm in zentu_wrapper | pi_estimate | pi_monitor | pi_report) ;; *) continue ;; esac
        [ "$(stat_field "$pid" 4)" = 1 ] && [ "$({ tr '\0' '\n' <"$p/environ"; } 2>/dev/null |
            grep -cx -e "SLURM_CLUSTER_NAME=$1" -e "SLURM_JOB_ID=$job")" -eq 2 ] &&
            echo "$pid $comm orphaned"
    done | sort -u
}
nothing_left() { [ -z "$(left_processes "$@")" ]; }
# Says what is left and ends it, so that the case goes on.
report_left() {
    local pid comm why
    left_processes "$cluster" "$slot" seen.txt in-slot | while read -r pid comm why; do
        echo "slurm_test: $what: left: $pid $comm ($why)" >&2
        kill -KILL "$pid"
    done
}
# The processes of the interrupted run end with it: within KillWait of its SIGTERM, or with the
# wrapper on a SIGKILL. A later run may be in the slot by then, so only the processes seen so
# far count, and the orphans.
check_interrupted_run_ended() {
    check "no process of the interrupted run is left" wait_for 20 nothing_left "$cluster" "$slot" seen.txt
    report_left
}
lacks() { ! grep -q "$1" "$2"; }

# ---- One case ----

job_field() { scontrol -o show job "$1" 2>/dev/null | grep -o "$2=[^ ]*" | cut -d= -f2; }
chunks_done() { sed -n 's/^chunks_done //p' "$1/pi_checkpoint.txt" 2>/dev/null; }
# True once the first run has made a checkpoint, with its processes noted.
checkpointed() {
    [ "$(chunks_done "$slot")" -gt 0 ] 2>/dev/null || return 1
    note_processes "$slot" "$dir/seen.txt"
    grep -q ' zentu_wrapper$' "$dir/seen.txt"
}
warned() { note_processes "$slot" "$dir/seen.txt"; grep -q 'the time limit is near' "$out" 2>/dev/null; }
in_state() { note_processes "$slot" "$dir/seen.txt"; [[ " $* " == *" $(job_field "$job" JobState) "* ]]; }

# Runs one case on one cluster; its lines go to standard output, and its status is 1 on any
# failure.
run_case() {  # cluster case
    local cluster=$1 kind=$2 failed=0 extra=() job slot out submitted dir=$work/$1/$2 what=$1/$2
    export SLURM_CONF=$work/$cluster/slurm.conf
    check() {  # description condition...
        local about=$1
        shift
        if "$@"; then
            echo "slurm_test: ok: $what: $about"
        else
            echo "slurm_test: FAILED: $what: $about" >&2
            failed=1
        fi
    }
    mkdir -p "$dir/project" "$dir/slots" && cd "$dir" || return 1
    cp "$bin/pi_estimate" "$bin/pi_report" "$bin/pi_monitor" project/ &&
        sed 's/--samples 12000000000 /--samples 20000000 /' "$top/examples/job.xml" >project/job.xml &&
        grep -q -- '--samples 20000000 ' project/job.xml &&
        { cat "$work/params.txt"; echo "min_seconds = 600"; } >project/pi_params.txt ||
        { echo "slurm_test: FAILED: $what: the project (examples/job.xml)" >&2; return 1; }
    : >seen.txt
    [ "$kind" = warning ] && extra=(--time=2 --signal=B:USR1@60)
    job=$(PROJECT_DIR=$dir/project ZENTU_SLOTS=$dir/slots sbatch --parsable "${extra[@]}" "$script") ||
        { echo "slurm_test: FAILED: $what: sbatch" >&2; return 1; }
    slot=$dir/slots/$job
    out=$dir/slurm-$job.out
    submitted=$SECONDS
    if ! wait_for 120 checkpointed; then
        echo "slurm_test: FAILED: $what: no checkpoint of the first run (state $(job_field "$job" JobState))" >&2
        tell_files
        return 1
    fi
    cp "$work/params.txt" "$slot/pi_params.txt"  # read at the first run's start: later runs at full speed
    local done_before
    done_before=$(chunks_done "$slot")
    interrupt_"$kind"
    finish_"$kind"
    check "no process of the job is left at its end" wait_for 20 nothing_left "$cluster" "$slot" seen.txt in-slot
    report_left
    [ "$failed" -eq 0 ] || tell_files
    return "$failed"
}
tell_files() {
    {
        echo "--- $what: slurm-$job.out"
        cat "$out"
        echo "--- $what: stderr.txt"
        cat "$slot/stderr.txt"
    } >&2 2>/dev/null
}

interrupt_requeue() {
    scontrol requeue "$job"
    check_interrupted_run_ended
}
interrupt_warning() {
    check "the time limit's warning came" wait_for 180 warned
    echo "slurm_test: $what: the warning came $((SECONDS - submitted)) s after the submission"
    check_interrupted_run_ended
}
interrupt_cancel() {
    scancel "$job"
    check_interrupted_run_ended
}
interrupt_kill() {
    local wrapper pgid
    wrapper=$(awk '$3 == "zentu_wrapper" { print $1; exit }' seen.txt)
    pgid=$(stat_field "$wrapper" 5)
    check "the wrapper runs in the batch script's process group ($pgid)" \
        test "$(cat "/proc/$pgid/comm" 2>/dev/null)" = slurm_script
    kill -KILL -- "-$pgid"
    check_interrupted_run_ended
    check "the killed job ends FAILED" wait_for 60 in_state FAILED
    scontrol requeue "$job"
}

# The job completes after its restarts, resumed from the estimate's checkpoint, with the result
# of a run without interruption.
finish_completed() {  # most restarts
    check "the job completes" wait_for 120 in_state COMPLETED
    local restarts resumed
    restarts=$(job_field "$job" Restarts)
    check "it was started again, at most $1 times ($restarts)" test "${restarts:-0}" -ge 1 -a "${restarts:-0}" -le "$1"
    resumed=$(sed -n 's/^resuming at chunk \([0-9]*\) of 2000$/\1/p' "$slot/pi_stdout.txt" | tail -1)
    check "it resumed from its checkpoint (chunk ${resumed:-none}, ${done_before} before the interruption)" \
        test "${resumed:-0}" -ge "$done_before"
    check "the result is that of a run without interruption" cmp -s "$slot/pi_result.txt" "$work/reference.txt"
    check "the report was written" test -s "$slot/pi_report.txt"
}
finish_requeue() {
    finish_completed 1
    check "the script left the requeue to Slurm" lacks 'zentu: requeued' "$out"
}
finish_warning() {
    finish_completed 4
    check "the script requeued the job" grep -q 'zentu: requeued' "$out"
}
finish_kill() { finish_completed 1; }
# Cancelled for good: the state stays, and no run follows, past the requeue delay.
finish_cancel() {
    check "the job ends CANCELLED" wait_for 60 in_state CANCELLED
    sleep "$(scaled 15)"
    check "it is still CANCELLED after the requeue delay" in_state CANCELLED
    check "it was never started again" test "$(job_field "$job" Restarts)" = 0
    check "the script did not requeue it" lacks 'zentu: requeued' "$out"
    check "the wrapper ran once" test "$(grep -c 'zentu: the wrapper exited' "$out")" -eq 1
    check "no result" test ! -e "$slot/pi_result.txt"
}

# ---- The run ----

printf 'seed = 11\nchunk_samples = 10000\ncheckpoint_seconds = 0.2\n' >"$work/params.txt"
(cd "$work" && "$bin/pi_estimate" --samples 20000000 --threads 4 --params params.txt \
    --checkpoint reference.ckpt --fraction reference.fraction --result reference.txt >/dev/null) || exit 1
export PATH=$bin:$PATH
export ZENTU_TEST_TASK_PRIORITY=normal  # the paced runs beside the machine's other load
start_munge || { echo "slurm_test: FAILED: munged did not start" >&2; cat "$work/munge/munged.log" >&2; exit 1; }
failed=0
for proctrack in linuxproc pgid; do
    start_cluster "zentu_$proctrack" "$proctrack" || failed=1
done
unset SLURM_CONF
case_pids=()
if [ "$failed" -eq 0 ]; then
    for cluster in "${clusters[@]}"; do
        for kind in ${*:-requeue warning cancel kill}; do
            run_case "$cluster" "$kind" >"$work/$cluster.$kind.log" 2>&1 &
            case_pids+=("$!")
        done
    done
fi
for pid in "${case_pids[@]}"; do
    wait "$pid" || failed=1
done
cat "$work"/*.log 2>/dev/null
stop_all
trap - EXIT
echo "slurm_test: wall time $((SECONDS - started_at)) s"
if [ "$failed" -ne 0 ]; then
    echo "slurm_test: FAILED; files in $work" >&2
    exit 1
fi
rm -rf "$work"
echo "slurm_test: all cases passed"
