#!/usr/bin/env bash
# Tests of cmake/wine-run.sh with a stand-in for Wine's loader: only a start that ends at once
# with Wine's start-failure status and no output is tried again, at most once, and each retried
# start is logged with its test's name; every other ending counts as it is.
#   usage: wine_run_test.sh PATH/TO/wine-run.sh
set -u
wine_run=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failed=0 passed=0

# The stand-in: each start takes the next line of plan ("STATUS OUTPUT"), OUTPUT being none,
# out or err, and records its arguments.
cat >"$dir/loader" <<'LOADER'
#!/usr/bin/env bash
n=$(($(cat "$PLAN.count" 2>/dev/null || echo 0) + 1))
echo "$n" >"$PLAN.count"
echo "$*" >>"$PLAN.args"
read -r status output < <(sed -n "${n}p" "$PLAN")
case "$output" in
out) echo "program output" ;;
err) echo "program error" >&2 ;;
esac
exit "${status:-0}"
LOADER
chmod +x "$dir/loader"

# check NAME "PLAN LINES" EXPECTED_STATUS EXPECTED_STARTS EXPECTED_LOG_LINES
check() {
    local name=$1 plan=$2 want_status=$3 want_starts=$4 want_log=$5
    local case_dir="$dir/$name"
    mkdir -p "$case_dir"
    printf '%s\n' "$plan" >"$case_dir/plan"
    PLAN="$case_dir/plan" ZENTU_TEST_WINE_LOADER="$dir/loader" WINEPREFIX="$case_dir" \
        ZENTU_WINE_RETRY_LOG="$case_dir/retries" \
        bash "$wine_run" prog.exe --gtest_filter=Suite.Case >"$case_dir/stdout" 2>"$case_dir/stderr"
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

# The log names the test and the status; the program's output passes through as it was.
if grep -qx "Suite.Case (status 66)" "$dir/start_failure_then_run/retries" &&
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
