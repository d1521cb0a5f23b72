#!/usr/bin/env bash
# ctest's emulator for the Windows build: runs one Windows program under Wine with the
# Qt kit's environment, inside the prefix and display that wine-session.sh started.
#   wine-run.sh KIT DLLDIR PROGRAM.exe [ARGS...]
set -euo pipefail
kit=$1 dlldir=$2
shift 2
: "${WINEPREFIX:?the test has no Wine prefix}"
# Either kit's environment script (the Qt 6 kit's also defines the qt5kit_* names).
export QT5_MINGW_KIT=$kit QT6_MINGW_KIT=$kit
# shellcheck source=/dev/null
. "$kit/wine-env.sh"
WINEPATH="$WINEPATH;$(qt5kit_winpath "$dlldir")"
# Wine hands Unix variables named QT_* to no Windows program: pass them as WINEQT_*.
for v in $(compgen -e); do
    case $v in
    QT_*) export "WINE$v=${!v}"; unset "$v" ;;
    esac
done
session=$(dirname "$WINEPREFIX")
if [ -f "$session/display" ]; then
    DISPLAY=$(cat "$session/display")
    export DISPLAY
fi
exec "$WINELOADER" "$@"
