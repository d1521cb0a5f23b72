# SPDX-License-Identifier: MIT
# Sourced by the scripts that run Windows programs under Wine as the user nobody (through
# setpriv, so as root), each in a folder of its own: winpath, as_nobody(_in) and cleanup (trap
# it on EXIT). Needs top (that folder; the prefix goes in $top/home, programs run in
# $top/work), kit (the Qt kit) and dlldir (the folder of the library's DLL).
winpath() { printf 'Z:%s' "$(realpath -m "$1" | sed 's|/|\\|g')"; }
as_nobody() {  # as_nobody PROGRAM ARGS...: a Windows program run by nobody in its own prefix
    as_nobody_in "$top/work" "$@"
}
as_nobody_in() {  # as_nobody_in FOLDER PROGRAM ARGS...: the same, with FOLDER as working folder
    local dir=$1
    shift
    (cd "$dir" && setpriv --reuid=nobody --regid=nogroup --clear-groups env \
        HOME="$top/home" WINEPREFIX="$top/home/prefix" WINEDEBUG=-all \
        WINEDLLOVERRIDES='winemenubuilder.exe=d;mscoree=d;mshtml=d' \
        WINEPATH="$(winpath "$kit/bin");$(winpath "$kit/mingw-runtime");$(winpath "$dlldir")" \
        WINEQT_QPA_PLATFORM=offscreen WINEQT_FORCE_STDERR_LOGGING=1 \
        /usr/lib/wine/wine64 "$@" </dev/null)
}
cleanup() {
    setpriv --reuid=nobody --regid=nogroup --clear-groups env WINEPREFIX="$top/home/prefix" \
        /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
    rm -rf "$top"
}
start_prefix() {  # makes nobody's prefix; a failed start is said and tried once more
    local said
    said=$(as_nobody wineboot --init 2>&1) && return 0
    echo "wineboot failed, trying once more: $(tail -n 3 <<<"$said")"
    setpriv --reuid=nobody --regid=nogroup --clear-groups env WINEPREFIX="$top/home/prefix" \
        /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
    said=$(as_nobody wineboot --init 2>&1) || { echo "wineboot failed: $said"; return 1; }
}
