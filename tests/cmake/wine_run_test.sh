#!/usr/bin/env bash
# Tests of cmake/wine-run.sh with a stand-in for Wine's loader: only a start that ends at once
# with Wine's start-failure status and no output is tried again, at most once, and each retried
# start is logged with its test's name; every other ending counts as it is.
#   usage: wine_run_test.sh PATH/TO/wine-run.sh
set -u
wine_run=$1
dir=$(mktemp -d)
trap 'cat "$dir"/*/plan.held 2>/dev/null | xargs -r kill 2>/dev/null; rm -rf "$dir"' EXIT
failed=0 passed=0

# The stand-in: each start takes the next line of plan ("STATUS OUTPUT [SECONDS]"), OUTPUT
# being none, out, err or held (output, and a process left behind that holds both streams
# open, as a background process of Wine's that the start launched does), SECONDS how long it
# runs before it ends, and records its arguments.
cat >"$dir/loader" <<'LOADER'
#!/usr/bin/env bash
n=$(($(cat "$PLAN.count" 2>/dev/null || echo 0) + 1))
echo "$n" >"$PLAN.count"
echo "$*" >>"$PLAN.args"
read -r status output seconds < <(sed -n "${n}p" "$PLAN")
[ -n "$seconds" ] && sleep "$seconds"
case "$output" in
out) echo "program output" ;;
err) echo "program error" >&2 ;;
held)
    echo "program output"
    sleep 120 &
    echo $! >>"$PLAN.held"
    ;;
esac
exit "${status:-0}"
LOADER
chmod +x "$dir/loader"

# check NAME "PLAN LINES" EXPECTED_STATUS EXPECTED_STARTS EXPECTED_LOG_LINES [ARGUMENTS...]
# (the arguments after the program; by default one test's filter)
check() {
    local name=$1 plan=$2 want_status=$3 want_starts=$4 want_log=$5
    shift 5
    local args=("$@")
    [ ${#args[@]} -gt 0 ] || args=(--gtest_filter=Suite.Case)
    local case_dir="$dir/$name"
    mkdir -p "$case_dir"
    printf '%s\n' "$plan" >"$case_dir/plan"
    PLAN="$case_dir/plan" ZENTU_TEST_WINE_LOADER="$dir/loader" WINEPREFIX="$case_dir" \
        ZENTU_WINE_RETRY_LOG="$case_dir/retries" \
        bash "$wine_run" prog.exe "${args[@]}" >"$case_dir/stdout" 2>"$case_dir/stderr"
    local status=$? starts log_lines
    starts=$(cat "$case_dir/plan.count" 2>/dev/null || echo 0)
    log_lines=$(cat "$case_dir/retries" 2>/dev/null | wc -l)
    if [ "$status" = "$want_status" ] && [ "$starts" = "$want_starts" ] &&
        [ "$log_lines" = "$want_log" ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAILED $name: status $status (want $want_status), starts $starts" \
            "(want $want_starts), logged retries $log_lines (want $want_log)"
    fi
}

check start_failure_then_run $'66 none\n0 out' 0 2 1
check dll_not_found_then_run $'53 none\n0 out' 0 2 1
check start_failure_twice $'66 none\n66 none' 66 2 1
check failure_with_output $'66 out\n0 out' 66 1 0
check failure_with_error_output $'53 err\n0 out' 53 1 0
check start_failure_status_one $'1 none\n0 out' 0 2 1
check other_status_without_output $'2 none\n0 out' 2 1 0
check crash_status_without_output $'5 none\n0 out' 5 1 0
check success $'0 out' 0 1 0
# CTest lists a program's tests through the same script when it runs them.
check listing_start_failure $'1 none\n0 out' 0 2 1 --gtest_list_tests
# A program that ends silently with the status only after it has run for a while is not a
# start that failed.
check silent_status_one_after_a_while $'1 none 7\n0 out' 1 1 0

# A process that holds the output open after the program has ended is not waited for without
# bound: the start fails (with the program's status, or 1 for 0) and names the holder.
began=$SECONDS
check output_held_open $'0 held' 1 1 0
if [ $((SECONDS - began)) -le 60 ] &&
    grep -q "still held open" "$dir/output_held_open/stderr" &&
    grep -q "sleep 120" "$dir/output_held_open/stderr" &&
    grep -qx "program output" "$dir/output_held_open/stdout"; then
    passed=$((passed + 1))
else
    failed=$((failed + 1))
    echo "FAILED output held open: $((SECONDS - began)) s, stderr: $(cat "$dir/output_held_open/stderr")"
fi

# The log names the test and the status; the program's output passes through as it was.
if grep -qx "Suite.Case (status 66)" "$dir/start_failure_then_run/retries" &&
    grep -qx "prog.exe --gtest_list_tests (status 1)" "$dir/listing_start_failure/retries" &&
    grep -qx "program output" "$dir/start_failure_then_run/stdout" &&
    grep -qx "program error" "$dir/failure_with_error_output/stderr" &&
    grep -q "prog.exe --gtest_filter=Suite.Case" "$dir/success/plan.args"; then
    passed=$((passed + 1))
else
    failed=$((failed + 1))
    echo "FAILED log and output: $(cat "$dir/start_failure_then_run/retries" 2>/dev/null)"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
