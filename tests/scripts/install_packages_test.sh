#!/usr/bin/env bash
# cmake/install-packages.sh while another package install holds the package manager's lock: it
# says it waits, tries again, and goes on once the lock is free; an error of another kind ends
# it at once. A stand-in for apt-get plays the busy package manager.
set -u
script="$1/cmake/install-packages.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

if [ "$(id -u)" -ne 0 ]; then
    echo "not root: the script stops before it runs apt-get; nothing to show here"
    exit 0
fi

# The stand-in fails with apt's lock message the first BUSY calls, then succeeds.
cat >"$work/apt-get" <<'STANDIN'
#!/usr/bin/env bash
n=$(cat "$STANDIN_DIR/calls" 2>/dev/null || echo 0)
echo $((n + 1)) >"$STANDIN_DIR/calls"
echo "$*" >>"$STANDIN_DIR/args"
if [ "$n" -lt "$BUSY" ]; then
    echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4711 (unattended-upgr)" >&2
    exit 100
fi
[ -n "${OTHER_ERROR:-}" ] && { echo "E: Unable to locate package zentu-no-such-package" >&2; exit 100; }
exit 0
STANDIN
chmod +x "$work/apt-get"
export STANDIN_DIR=$work ZENTU_APT_GET=$work/apt-get ZENTU_APT_LOCK_POLL_SECONDS=0.2

# Held for three calls: the script waits, then updates and installs.
BUSY=3 bash "$script" test zentu-no-such-package 2>"$work/err" >/dev/null
rc=$?
[ $rc -eq 0 ] || fail "exit $rc while the lock became free: $(cat "$work/err")"
grep -q "another package install holds the package manager's lock; waiting" "$work/err" ||
    fail "no waiting message: $(cat "$work/err")"
[ "$(grep -c waiting "$work/err")" -eq 1 ] || fail "the message is repeated: $(cat "$work/err")"
[ "$(cat "$work/calls")" -eq 5 ] || fail "expected 3 busy calls, update, install; got $(cat "$work/calls")"
tail -n 1 "$work/args" | grep -q "install -y -q zentu-no-such-package" || fail "install not run"

# Another error is not waited for.
rm -f "$work/calls" "$work/args"
BUSY=0 OTHER_ERROR=1 bash "$script" test zentu-no-such-package 2>"$work/err" >/dev/null
[ $? -ne 0 ] || fail "an apt error passed as success"
[ "$(cat "$work/calls")" -eq 1 ] || fail "an error that is not the lock was tried again"

# A lock that stays held ends the wait at its limit, as a failure.
rm -f "$work/calls"
BUSY=1000 ZENTU_APT_LOCK_WAIT_SECONDS=1 bash "$script" test zentu-no-such-package 2>"$work/err" >/dev/null
[ $? -ne 0 ] || fail "a lock held for good passed as success"
grep -q "gave up after" "$work/err" || fail "no give-up message: $(cat "$work/err")"
echo "install-packages.sh waits for the lock"
