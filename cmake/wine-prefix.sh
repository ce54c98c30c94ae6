#!/usr/bin/env bash
# Prepares or stops the Wine prefix of a build tree: wine-prefix.sh start|stop [PREFIX]
# (default build/windows/wineprefix of this checkout). "start" creates the prefix if needed,
# keeps one Wine server running for it, and starts Wine's background processes with their
# output on /dev/null, so that they never hold a test's output pipe open. "stop" ends that
# prefix's server and nothing else.
here=$(cd "$(dirname "$0")" && pwd)
export WINEPREFIX="${2:-${ZENTU_WINEPREFIX:-$here/../build/windows/wineprefix}}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
case "${1:-}" in
start)
    mkdir -p "$WINEPREFIX" || exit 1
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        /usr/lib/wine/wine64 wineboot -i </dev/null >"$WINEPREFIX.boot.log" 2>&1
        # The server that the creation started is not persistent, and while it runs the one
        # below is not started: wait for it to end.
        /usr/lib/wine/wineserver -w </dev/null >/dev/null 2>&1
    fi
    /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1
    /usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1
    ;;
stop)
    /usr/lib/wine/wineserver -k </dev/null >/dev/null 2>&1
    exit 0
    ;;
*)
    echo "usage: wine-prefix.sh start|stop [PREFIX]" >&2
    exit 2
    ;;
esac
