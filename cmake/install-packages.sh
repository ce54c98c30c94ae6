#!/usr/bin/env bash
# Installs the Debian packages named on the command line that are not installed yet, when run as
# root; otherwise prints the exact install line and fails. Used by test.sh and demo.sh.
#   usage: cmake/install-packages.sh CALLER PACKAGE...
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
echo "== installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q || exit 1
apt-get install -y -q "${missing[@]}" || exit 1
