#!/usr/bin/env bash
# The Windows build's test session: one Xvfb (when installed) and one Wine prefix for the
# whole ctest run, each stopped by what started it.
#   wine-session.sh start|stop       (WINEPREFIX, KVT_WINE, KVT_WINESERVER from ctest)
set -euo pipefail
session=$(dirname "$WINEPREFIX")
mkdir -p "$session" "$WINEPREFIX" "${HOME:?}"
stop_x() {
    if [ -f "$session/xvfb.pid" ]; then
        kill "$(cat "$session/xvfb.pid")" 2>/dev/null || true
        rm -f "$session/xvfb.pid" "$session/display" "$session/display.n"
    fi
}
case ${1:-} in
start)
    "$KVT_WINESERVER" -k >/dev/null 2>&1 </dev/null || true
    "$KVT_WINESERVER" -w >/dev/null 2>&1 </dev/null || true
    stop_x
    if command -v Xvfb >/dev/null; then
        # Xvfb picks a free display itself and writes its number to fd 3 once it accepts
        # clients: no race with other runs probing for a free one.
        rm -f "$session/display.n"
        Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$session/display.n" \
            >"$session/xvfb.log" 2>&1 </dev/null &
        echo $! >"$session/xvfb.pid"
        for _ in $(seq 100); do
            [ -s "$session/display.n" ] && break
            kill -0 "$(cat "$session/xvfb.pid")" 2>/dev/null || break
            sleep 0.1
        done
        [ -s "$session/display.n" ] || { echo "wine-session.sh: Xvfb did not start" >&2; exit 1; }
        d=$(head -n1 "$session/display.n")
        echo ":$d" >"$session/display"
        export DISPLAY=:$d
    else
        unset DISPLAY
    fi
    # The first program after the server starts fixes Wine's display driver: start it
    # with the display every test will have.
    "$KVT_WINESERVER" -p >/dev/null 2>&1 </dev/null
    if [ ! -d "$WINEPREFIX/drive_c/windows/system32" ]; then
        "$KVT_WINE" wineboot --init >/dev/null 2>&1 </dev/null
    fi
    "$KVT_WINE" cmd /c exit 0 >/dev/null 2>&1 </dev/null || true
    ;;
stop)
    "$KVT_WINESERVER" -k >/dev/null 2>&1 </dev/null || true
    stop_x
    ;;
*)
    echo "usage: wine-session.sh start|stop" >&2
    exit 2
    ;;
esac
