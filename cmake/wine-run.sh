#!/bin/sh
# Runs one Windows program under Wine in the prefix of the build tree that CTest runs from.
# ZENTU_WINEPREFIX may name the prefix; otherwise build/windows/wineprefix beside this script.
here=$(cd "$(dirname "$0")" && pwd)
: "${WINEPREFIX:=${ZENTU_WINEPREFIX:-$here/../build/windows/wineprefix}}"
export WINEPREFIX
: "${WINEDEBUG:=-all}"
export WINEDEBUG
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
exec /usr/lib/wine/wine64 "$@"
