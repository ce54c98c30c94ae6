#!/usr/bin/env bash
# Runs every fuzz target of tests/fuzz/ for SECONDS seconds each (default 60) on its committed
# corpus, a few targets at a time, and prints one line per target: executions, CPU seconds and
# the outcome. Builds the fuzz preset first. New inputs found are kept in
# build/fuzz/corpus/<target>/, failing ones in build/fuzz/artifacts/<target>/; a failing input
# belongs in tests/fuzz/corpus/<target>/ once its fault is mended, so every later run replays it.
# Inputs of faults whose mend is still open wait in tests/fuzz/open/<target>/ (see the README
# there); with --short (the form ./test.sh runs) such a target only replays its corpus, so that
# the suite holds until the mend lands, while the full form fuzzes every target.
#   usage: tools/fuzz.sh [--short] [SECONDS] [TARGET...]
#   environment: ZENTU_FUZZ_JOBS targets at a time (default 3), ZENTU_FUZZ_BUILD_JOBS.
set -u
cd "$(dirname "$0")/.." || exit 1
short=0
if [ "${1:-}" = --short ]; then
    short=1
    shift
fi
seconds=${1:-60}
shift $(($# > 0 ? 1 : 0))
jobs=${ZENTU_FUZZ_JOBS:-3}

cmake --preset fuzz >build/fuzz.configure.log 2>&1 || { cat build/fuzz.configure.log; exit 1; }
cmake --build --preset fuzz -j "${ZENTU_FUZZ_BUILD_JOBS:-6}" >build/fuzz.build.log 2>&1 ||
    { tail -50 build/fuzz.build.log; exit 1; }

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for src in tests/fuzz/*_fuzz.cpp; do
        t=$(basename "$src" _fuzz.cpp)
        targets+=("$t")
    done
fi

run_one() {  # target: runs it; its log and a line "target executions exit cpu_seconds" go
             # to build/fuzz/logs/
    # Absolute paths: some targets work in a scratch directory of their own.
    local t=$1 work=$PWD/build/fuzz/corpus/$1 art=$PWD/build/fuzz/artifacts/$1/
    local log=build/fuzz/logs/$1.log
    mkdir -p "$work" "$art"
    local TIMEFORMAT="%U %S" times runs mode=-max_total_time="$seconds"
    if [ "$short" = 1 ] && [ -n "$(ls -A "tests/fuzz/open/$t" 2>/dev/null)" ]; then
        mode=-runs=0
        echo "$t: replaying its corpus only: open faults in tests/fuzz/open/$t/"
    fi
    # The committed corpus is read, the work corpus grows. The timeout and memory limit are
    # backstops only: the targets' own checks (step budgets, bounded output) come first.
    times=$( { time { "build/fuzz/bin/fuzz_$t" "$mode" -timeout=60 \
        -rss_limit_mb=2560 -max_len=8192 -print_final_stats=1 -artifact_prefix="$art" \
        "$work" "$PWD/tests/fuzz/corpus/$t" >"$log" 2>&1; echo $? >"$log.rc"; }; } 2>&1)
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    echo "$t ${runs:-0} $(cat "$log.rc") $(echo "$times" | awk '{printf "%.1f", $1 + $2}')" \
        >"build/fuzz/logs/$t.result"
}

mkdir -p build/fuzz/logs
export -f run_one
export seconds short
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}'

failed=()
printf '%-14s %12s %10s  %s\n' target executions cpu_s outcome
for t in "${targets[@]}"; do
    read -r _ runs rc cpu <"build/fuzz/logs/$t.result"
    outcome=ok
    if [ "$rc" -ne 0 ]; then
        outcome="FAILED (exit $rc): see build/fuzz/logs/$t.log and build/fuzz/artifacts/$t/"
        failed+=("$t")
    fi
    printf '%-14s %12s %10s  %s\n' "$t" "$runs" "$cpu" "$outcome"
done
if [ ${#failed[@]} -gt 0 ]; then
    for t in "${failed[@]}"; do
        echo "== $t" >&2
        grep -E 'ERROR|FUZZ_CHECK|SUMMARY|Test unit written|Timeout|out-of-memory' "build/fuzz/logs/$t.log" | head -8 >&2
    done
    echo "fuzz.sh: FAILED: ${failed[*]}" >&2
    exit 1
fi
