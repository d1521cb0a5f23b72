#!/usr/bin/env bash
# A host run by a user who may not write its executable's folder (as Program Files without
# elevation), under Wine as that user: the write fails with one kvt.apply line that says
# so and nothing changes; only the default build updates a free executable that user may
# write in place.
# Started with that folder as its working folder, the host keeps the chosen icon in the
# user's per-user place, where the tool finds it.
#   unprivileged-folder.sh KIT DLLDIR SELFHOST PICTURE FIXTURE_EXE WIN32_UPDATE(ON|OFF) TOOL
# Runs as nobody through setpriv, so it needs root; it says so and passes otherwise.
set -euo pipefail
kit=$1 dlldir=$2 selfhost=$3 picture=$4 fixture=$5 win32=$6 tool=$7
if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null || ! id nobody >/dev/null 2>&1; then
    echo "skipped: needs root, setpriv and the user nobody"
    exit 77
fi
top=$(mktemp -d /tmp/kvt-unprivileged.XXXXXX)
chmod 755 "$top"
. "$(dirname "$0")/../wine/as-nobody.sh"
trap cleanup EXIT
mkdir -p "$top/home" "$top/work"
chown nobody:nogroup "$top/home" "$top/work"
cp "$picture" "$top/work/picture.ico"
start_prefix

failures=0
verdict() {  # verdict NAME WHY: a row passes when nothing went wrong (WHY empty)
    if [ -n "$2" ]; then
        echo "FAIL: $1: $2"
        failures=$((failures + 1))
    else
        echo "PASS: $1"
    fi
}
# row NAME HOST TARGET LANDS: HOST (run from the root-owned folder when it is the target)
# writes PICTURE into TARGET, an executable owned by nobody in a folder only root may write.
row() {
    local name=$1 host=$2 target=$3 lands=$4
    rm -rf "$top/App" "$top/work/icon" "$top/work/AppInfo.ini"
    mkdir -p "$top/App"
    chmod 755 "$top/App"
    cp "$fixture" "$top/App/other.exe"
    cp "$selfhost" "$top/App/app.exe"
    cp "$selfhost" "$top/work/host.exe"
    chown nobody:nogroup "$top/App/other.exe" "$top/App/app.exe" "$top/work/host.exe"
    local before out err
    before=$(md5sum <"$target")
    out=$(as_nobody "$(winpath "$host")" "$(winpath "$top/work/picture.ico")" \
        "$(winpath "$target")" 2>"$top/err") || true
    err=$(grep 'kvt.apply' "$top/err" || true)
    local why=""
    if ! grep -q '^done' <<<"$out"; then
        why="the host did not finish: $out $(cat "$top/err")"
    elif [ "$lands" = yes ]; then
        [ "$(md5sum <"$target")" != "$before" ] || why="not written"
        [ -z "$err" ] || why="logged: $err"
        grep -q '^notified 1' <<<"$out" || why="the shell was not told"
    else
        [ "$(md5sum <"$target")" = "$before" ] || why="changed"
        [ "$(grep -c . <<<"$err")" = 1 ] || why="not one kvt.apply line: $err"
        grep -q 'this user may not write that folder' <<<"$err" || why="the folder not named: $err"
        grep -q '^notified 0' <<<"$out" || why="the shell was told"
    fi
    local beside
    beside=$(ls -A "$top/App" | grep -vxF -e other.exe -e app.exe || true)
    [ -z "$beside" ] || why="left beside: $beside"
    verdict "$name" "$why"
}

row "its own running file" "$top/App/app.exe" "$top/App/app.exe" no
if [ "$win32" = ON ]; then
    row "a free executable it may write, by the system's update in place" \
        "$top/work/host.exe" "$top/App/other.exe" yes
else
    row "a free executable it may write, which our writer cannot replace" \
        "$top/work/host.exe" "$top/App/other.exe" no
fi
# The host run from its own folder, as a shortcut whose "Start in" is the install folder
# starts it: the settings and the icon go to nobody's %LOCALAPPDATA%, nothing into the
# folder, and the tool run there (or with -C) finds the icon where the host says it is.
start_in_install_folder() {
    local name="started in its install folder" why=""
    rm -rf "$top/App" "$top/work/icon" "$top/work/AppInfo.ini"
    mkdir -p "$top/App"
    chmod 755 "$top/App"
    cp "$selfhost" "$top/App/app.exe"
    chown nobody:nogroup "$top/App/app.exe"
    local out icon shown stored file
    out=$(as_nobody_in "$top/App" "$(winpath "$top/App/app.exe")" \
        "$(winpath "$top/work/picture.ico")" 2>"$top/err") || true
    icon=$(sed -n 's/^icon //p' <<<"$out" | tr -d '\r' | tr '\\' /)
    for where in "$top/App" "$top/work"; do
        shown=$(as_nobody_in "$where" "$(winpath "$tool")" -C "$(winpath "$top/App")" show \
            2>&1 | tr -d '\r')
        stored=$(sed -n 's/^icon_path=//p' <<<"$shown")
        [ "${stored,,}" = "${icon,,}" ] || why="the tool in $where names the icon '$stored', the host '$icon'"
        grep -qx 'per_user=true' <<<"$shown" || why="not the per-user place: $shown"
    done
    file="$top/home/prefix/drive_c/${icon#[Cc]:/}"
    if ! grep -q '^done' <<<"$out"; then
        why="the host did not finish: $out $(cat "$top/err")"
    elif ! grep -qi '^c:/users/nobody/AppData/Local/KVT_ModifyAppInfoBase/App-[0-9a-f]*/icon/' <<<"$icon"; then
        why="the icon is not in the per-user place: $icon"
    elif [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' ')" != 00000100 ]; then
        why="no icon file at $file"
    fi
    local beside
    beside=$(ls -A "$top/App" | grep -vxF app.exe || true)
    [ -z "$beside" ] || why="left in the install folder: $beside"
    verdict "$name" "$why"
}
start_in_install_folder
exit $((failures > 0))
