#!/usr/bin/env bash
# Installs the Debian packages named on the command line that are not installed yet, when run as
# root; otherwise prints the exact install line and fails. Used by test.sh and demo.sh.
#   usage: cmake/install-packages.sh CALLER PACKAGE...
# While another package install (an automatic update, say) holds the package manager's lock, it
# waits for it with a message, up to ZENTU_APT_LOCK_WAIT_SECONDS (default 1800), instead of
# failing at once. ZENTU_APT_GET names the apt-get to run (the tests' stand-in).
set -u
caller=$1
shift
missing=()
for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
    echo "$caller: missing packages; as root run:" >&2
    echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
    exit 1
fi

apt_get=${ZENTU_APT_GET:-apt-get}
wait_limit=${ZENTU_APT_LOCK_WAIT_SECONDS:-1800}
poll=${ZENTU_APT_LOCK_POLL_SECONDS:-5}

# Runs apt-get with the arguments; while it fails because another process holds one of the
# package manager's locks, says so once and tries again every few seconds.
apt_waiting() {
    local started=$SECONDS waited said=0 out rc
    out=$(mktemp)
    while :; do
        "$apt_get" "$@" 2>"$out"
        rc=$?
        if [ $rc -eq 0 ] || ! grep -q -E 'Could not get lock|Unable to acquire the dpkg frontend lock|Unable to lock' "$out"; then
            cat "$out" >&2
            rm -f "$out"
            return $rc
        fi
        waited=$((SECONDS - started))
        if [ "$waited" -ge "$wait_limit" ]; then
            cat "$out" >&2
            echo "$caller: gave up after ${waited} s: another package install still holds the lock" >&2
            rm -f "$out"
            return $rc
        fi
        if [ $said -eq 0 ]; then
            echo "$caller: another package install holds the package manager's lock; waiting for it to finish (up to ${wait_limit} s)" >&2
            grep -m1 -E 'lock' "$out" | sed 's/^/  /' >&2
            said=1
        fi
        sleep "$poll"
    done
}

echo "== installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt_waiting update -q || exit 1
apt_waiting install -y -q "${missing[@]}" || exit 1
