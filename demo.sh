#!/usr/bin/env bash
# Runs the example job of examples/ (a checkpointed Monte Carlo estimate of pi, a report step and
# a heartbeat daemon) under zentu_wrapper, with zentu_mini_client playing the client, in a fresh
# slot directory that is kept afterwards. Installs the Debian packages the Linux build needs when
# run as root (otherwise prints the install line and stops), builds the `linux` preset, shows the
# job's progress (a progress line on a terminal) and prints the outcome; the client's log of
# events goes to a file beside the slot, named at the end.
#
# usage: ./demo.sh [--interrupt]
#   --interrupt  send the wrapper <quit/> after 8 s and start it again in the same slot, so the
#                estimate resumes from its checkpoint file (see pi_stdout.txt in the slot)
set -euo pipefail
cd "$(dirname "$0")"
top=$(pwd)

interrupt=0
for arg in "$@"; do
    case "$arg" in
    --interrupt) interrupt=1 ;;
    -h | --help)
        sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'
        exit 0
        ;;
    *)
        echo "demo.sh: unknown argument $arg (usage: ./demo.sh [--interrupt])" >&2
        exit 2
        ;;
    esac
done

# Only what the Linux build needs; test.sh installs the rest for the Windows target.
cmake/install-packages.sh demo.sh cmake ninja-build g++ libgtest-dev zlib1g-dev

echo "== building (preset linux)"
mkdir -p build
if ! cmake --preset linux >build/linux.configure.log 2>&1; then
    cat build/linux.configure.log >&2
    exit 1
fi
for source in wrapper/main.cpp tools/zentu_mini_client/main.cpp; do
    if [ ! -f "$source" ]; then
        echo "demo.sh: this tree has no $source yet, so there is nothing to run the job with" >&2
        exit 1
    fi
done
programs=(zentu_wrapper zentu_mini_client pi_estimate pi_report pi_monitor)
cmake --build --preset linux -j "$(nproc)" --target "${programs[@]}"
bin="$top/build/linux/bin"

# A fresh place for this run: the slot (which the client fills), the project directory, which
# holds the parameter file that job.xml reaches through $PROJECT_DIR, and the client's event log
# (one line per event with the raw messages: kept out of the terminal, which shows the progress).
run_dir=$(mktemp -d "${TMPDIR:-/tmp}/zentu_demo.XXXXXX")
slot="$run_dir/slot"
event_log="$run_dir/events.tsv"
project="$run_dir/project"
mkdir -p "$project"
cp examples/pi_params.txt "$project/"

# Up to four threads: enough to show $NTHREADS at work without taking over a small machine.
nthreads=$(nproc)
[ "$nthreads" -gt 4 ] && nthreads=4

client_args=(--slot "$slot" --project-dir "$project" --nthreads "$nthreads" --timeout 900
    --log "$event_log")
for f in examples/job.xml "$bin/pi_estimate" "$bin/pi_report" "$bin/pi_monitor"; do
    client_args+=(--file "$f")
done
if [ "$interrupt" -eq 1 ]; then
    client_args+=(--at 8:quit --restart 1)
fi

# Off a terminal the client draws no progress line; every 5 s a line from the last status
# report in the event log stands in for it.
follow_progress() {
    local tick=0
    while sleep 1; do
        tick=$((tick + 1))
        [ $((tick % 5)) -eq 0 ] && [ -s "$event_log" ] || continue
        awk -F'\t' '$2 == "status" { t = $1; c = $3; f = $5 }
            END { if (t != "") printf "   %6.1f s  %5.1f%% done  CPU time %.1f s\n", t, f * 100, c }' \
            "$event_log"
    done
}

echo "== running the example job with $nthreads threads in $slot"
follower=
if [ -t 1 ]; then
    echo "   (keys: s suspend, r resume, q quit, a abort)"
else
    follow_progress &
    follower=$!
fi
set +e
"$bin/zentu_mini_client" "${client_args[@]}" -- "$bin/zentu_wrapper" --nthreads "$nthreads"
code=$?
set -e
if [ -n "$follower" ]; then
    kill "$follower" 2>/dev/null || true
    wait "$follower" 2>/dev/null || true
fi

# The exit code as the client reads it. POSIX keeps 8 bits, so a negative code -N of the wrapper
# arrives as 256 - N.
case $code in
0)
    if [ -e "$slot/zentu_finish_called" ]; then
        meaning="the job is done"
    else
        meaning="the wrapper ended without finishing the job (quit, abort, lost client or temporary exit)"
    fi
    ;;
1) meaning="the checkpoint file did not match the job, or a configuration or archive error" ;;
2) meaning="the mini client refused its command line" ;;
3) meaning="the slot directory or the shared-memory segment could not be set up" ;;
124) meaning="timed out" ;;
127) meaning="zentu_wrapper could not be started" ;;
194) meaning="the job was aborted" ;;
195) meaning="a task ended with a non-zero exit status" ;;
148) meaning="-108: a file could not be opened (job.xml?)" ;;
144) meaning="-112: job.xml is not a valid job description" ;;
108) meaning="-148: a task could not be started" ;;
*)
    if [ "$code" -gt 128 ] && [ "$code" -lt 160 ]; then
        meaning="ended by signal $((code - 128))"
    else
        meaning="unexpected exit code"
    fi
    ;;
esac

echo
echo "== slot files"
ls -l "$slot"
for f in pi_report.txt pi_stdout.txt pi_stderr.txt; do
    if [ -s "$slot/$f" ]; then
        echo
        echo "== $f"
        cat "$slot/$f"
    fi
done
if [ -s "$slot/heartbeat.log" ]; then
    echo
    echo "== heartbeat.log: $(wc -l <"$slot/heartbeat.log") lines, the last:"
    tail -n 2 "$slot/heartbeat.log"
fi
echo
echo "== outcome: exit code $code: $meaning"
echo "   slot directory: $slot (kept)"
echo "   the event log is in $event_log"
exit "$code"
