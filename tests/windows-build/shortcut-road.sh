#!/usr/bin/env bash
# An installed program whose user may not write its folder (Program Files without
# elevation), under Wine as that user: the host asks for the icon and the shortcut change;
# the executable keeps its icon, and every shortcut to it the user may write (the desktop,
# a Start-menu subfolder, a taskbar pin, the Public desktop) names the stored icon, read
# back through IShellLinkW; the shared Start menu's read-only one is named in one kvt.apply
# line; both requests stay pending. A second change leaves no shortcut naming a missing
# file. With the folder writable again, kvt-appinfo apply writes the executable and points
# the shortcuts at it.
#   shortcut-road.sh KIT DLLDIR SELFHOST TOOL LNKTOOL PICTURE1 PICTURE2
# Runs as nobody through setpriv, so it needs root; it says so and passes otherwise.
set -euo pipefail
kit=$1 dlldir=$2 selfhost=$3 tool=$4 lnktool=$5 picture1=$6 picture2=$7
if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null || ! id nobody >/dev/null 2>&1; then
    echo "skipped: needs root, setpriv and the user nobody"
    exit 77
fi
unixpath() {  # a Windows path a link names, on this side: Z: is /, C: the prefix's drive
    local p=${1//\\//}
    case ${p,,} in
        z:*) printf '%s' "${p:2}" ;;
        c:*) printf '%s' "$top/home/prefix/drive_c${p:2}" ;;
        *) printf '%s' "$p" ;;
    esac
}
top=$(mktemp -d /tmp/kvt-shortcut-road.XXXXXX)
chmod 755 "$top"
. "$(dirname "$0")/../wine/as-nobody.sh"
trap cleanup EXIT
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND"' ERR
mkdir -p "$top/home" "$top/work" "$top/App"
chown nobody:nogroup "$top/home" "$top/work"
cp "$picture1" "$top/work/picture1.ico"
cp "$picture2" "$top/work/picture2.ico"
cp "$selfhost" "$top/App/app.exe"
chmod 755 "$top/App" "$top/App/app.exe"
start_prefix

c=$top/home/prefix/drive_c
roaming=$c/users/nobody/AppData/Roaming
declare -A links=(
    [desktop]="$c/users/nobody/Desktop/App.lnk"
    [start menu subfolder]="$roaming/Microsoft/Windows/Start Menu/Programs/Vendor/App.lnk"
    [taskbar pin]="$roaming/Microsoft/Internet Explorer/Quick Launch/User Pinned/TaskBar/App.lnk"
    [public desktop]="$c/users/Public/Desktop/App.lnk"
)
shared="$c/ProgramData/Microsoft/Windows/Start Menu/Programs/App.lnk"
exe_win=$(winpath "$top/App/app.exe")
for link in "${links[@]}" "$shared"; do
    setpriv --reuid=nobody --regid=nogroup --clear-groups mkdir -p "$(dirname "$link")"
    as_nobody "$lnktool" create "$(winpath "$link")" "$exe_win" "$exe_win" >/dev/null
done
# The shared Start menu is the administrators': this user may read its shortcut only.
chown root:root "$(dirname "$shared")" "$shared"
chmod 755 "$(dirname "$shared")"
chmod 644 "$shared"

failures=0
check() {  # check NAME WHY...: WHY empty is a pass
    if [ -n "$2" ]; then
        echo "FAIL: $1: $2"
        failures=$((failures + 1))
    else
        echo "PASS: $1"
    fi
}
icon_of() {  # the icon location a link names, through IShellLinkW
    as_nobody "$lnktool" read "$(winpath "$1")" | tr -d '\r' | sed -n 's/^icon=//p'
}
same() { [ "${1,,}" = "${2,,}" ]; }
before=$(md5sum <"$top/App/app.exe")
shared_before=$(md5sum <"$shared")

for change in 1 2; do
    out=$(as_nobody "$(winpath "$top/App/app.exe")" --links \
        "$(winpath "$top/work/picture$change.ico")" 2>"$top/err") || true
    report=$(grep 'kvt.apply' "$top/err" || true)
    stored=$(sed -n 's/^icon //p' <<<"$out" | tr -d '\r')
    why=""
    grep -q '^done' <<<"$out" || why="the host did not finish: $out $(cat "$top/err")"
    [ "$(md5sum <"$top/App/app.exe")" = "$before" ] || why="the executable changed"
    grep -q '^flag 1' <<<"$out" || why="the icon request was not kept: $out"
    grep -q '^link 1' <<<"$out" || why="the shortcut request was not kept: $out"
    check "change $change: both requests stay pending" "$why"
    for name in "${!links[@]}"; do
        icon=$(icon_of "${links[$name]}")
        why=""
        same "$icon" "$stored" || why="names '$icon', not the stored icon '$stored'"
        [ -f "$(unixpath "$icon")" ] || why="$why; names a missing file '$icon'"
        check "change $change: the $name shortcut shows the stored icon" "$why"
    done
    why=""
    [ "$(md5sum <"$shared")" = "$shared_before" ] || why="changed"
    [ "$(grep -c 'App.lnk' <<<"$report")" = 1 ] || why="not named in one line: $report"
    grep 'App.lnk' <<<"$report" | grep -qi 'ProgramData.*in the shared Start menu' ||
        why="not the shared one: $report"
    [ "$(grep -c . <<<"$report")" = 2 ] || why="not two kvt.apply lines: $report"
    check "change $change: the read-only shared shortcut is named in the report" "$why"
    if [ "$change" = 1 ]; then
        first=$stored
    else
        why=""
        [ -f "$(unixpath "$first")" ] || why="removed while the shortcuts named it"
        check "change 2: the store kept the icon the shortcuts showed" "$why"
    fi
done

# An elevated apply (here: the folder handed to the user) carries the change out, and
# renames the shortcuts as asked, but for the taskbar's pin, which the taskbar knows by its
# file.
chown -R nobody:nogroup "$top/App"
as_nobody "$(winpath "$tool")" set-link-name "My App" >/dev/null
out=$(as_nobody "$(winpath "$tool")" apply 2>"$top/err") && rc=0 || rc=$?
why=""
[ "$(md5sum <"$top/App/app.exe")" != "$before" ] || why="the executable was not written: $out $(cat "$top/err")"
grep -q 'now carries the icon' <<<"$out" || why="$why; not said: $out"
[ "$rc" = 1 ] || why="$why; exit code $rc, though the shared shortcut could not be changed"
grep -q 'cannot change the shortcut' "$top/err" || why="$why; the shared shortcut not named"
check "apply writes the executable once it may" "$why"
why=""
[ ! -e "$(unixpath "$first")" ] || why="the first icon stays, though no shortcut names it"
check "apply removes the older icon nothing names" "$why"
for name in "${!links[@]}"; do
    link=${links[$name]}
    [ "$name" = "taskbar pin" ] || link="$(dirname "$link")/My App.lnk"
    icon=$(icon_of "$link")
    why=""
    [ -f "$link" ] || why="not at $link: $(ls "$(dirname "$link")")"
    same "$icon" "$exe_win" || why="$why; names '$icon', not the executable"
    check "apply: the $name shortcut shows the executable's icon" "$why"
done
exit $((failures > 0))
