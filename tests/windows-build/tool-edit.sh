#!/usr/bin/env bash
# kvt-appinfo.exe edit under Wine, in place and with --output, on drive C: and on Z:, read
# back on the Linux side: pefile finds the file sound with the version given, wrestool
# finds the icon given; the input of --output is unchanged and no temporary is left.
#   tool-edit.sh RUNNER KIT DLLDIR TOOL FIXTURE_EXE ICON PE_TOOL PYTHON WRESTOOL
# (WINEPREFIX from ctest: the session's prefix.)
set -euo pipefail
runner=$1 kit=$2 dlldir=$3 tool=$4 fixture=$5 icon=$6 pe_tool=$7 python=$8 wrestool=$9
: "${WINEPREFIX:?the test has no Wine prefix}"
if [ ! -x "$python" ] || [ ! -x "$wrestool" ] || ! "$python" -c 'import pefile' 2>/dev/null; then
    echo "skipped: pefile (python3-pefile) or wrestool (icoutils) missing"
    exit 77
fi
zpath() { printf 'Z:%s' "$(realpath -m "$1" | sed 's|/|\\|g')"; }
zdir=$(mktemp -d /tmp/kvt-tool-edit.XXXXXX)
cname=kvt-tool-edit-$$
cdir=$WINEPREFIX/drive_c/$cname
cleanup() { rm -rf "$zdir" "$cdir"; }
trap cleanup EXIT
mkdir -p "$cdir"
cp "$icon" "$zdir/icon.ico"

version_of() {  # the fixed file version pefile reads
    "$python" - "$1" <<'EOF'
import sys, pefile
pe = pefile.PE(sys.argv[1])
f = pe.VS_FIXEDFILEINFO[0]
print("%d.%d.%d.%d" % (f.FileVersionMS >> 16, f.FileVersionMS & 0xffff,
                       f.FileVersionLS >> 16, f.FileVersionLS & 0xffff))
EOF
}
warnings_of() {  # pefile's structural warnings (its byte-frequency hint is about pixels)
    "$python" "$pe_tool" dump "$1" |
        "$python" -c 'import json,sys; print("\n".join(w for w in json.load(sys.stdin)["warnings"] if not w.startswith("Byte 0x")))'
}

failures=0
# row NAME DRIVE(c|z) MODE(in-place|output)
row() {
    local name=$1 drive=$2 mode=$3 dir win
    if [ "$drive" = c ]; then
        dir=$cdir win="C:\\$cname"
    else
        dir=$zdir win=$(zpath "$zdir")
    fi
    rm -f "$dir"/*.exe "$dir"/.kvt-*
    cp "$fixture" "$dir/in.exe"
    local before target args
    before=$(md5sum <"$dir/in.exe")
    args=(edit --icon "$(zpath "$zdir/icon.ico")" --file-version 1.2.3.4)
    target=$dir/in.exe
    if [ "$mode" = output ]; then
        args+=(--output "$win\\out.exe")
        target=$dir/out.exe
    fi
    args+=("$win\\in.exe")
    local rc=0 why=""
    (cd "$zdir" && bash "$runner" "$kit" "$dlldir" "$tool" "${args[@]}" \
        >"$zdir/out.txt" 2>"$zdir/err.txt" </dev/null) || rc=$?
    if [ "$rc" != 0 ]; then
        why="exit $rc: $(tr -d '\r' <"$zdir/err.txt")"
    elif [ ! -f "$target" ]; then
        why="no file written"
    elif [ "$(version_of "$target")" != 1.2.3.4 ]; then
        why="pefile reads file version $(version_of "$target")"
    elif [ -n "$(warnings_of "$target")" ]; then
        why="pefile warns: $(warnings_of "$target")"
    elif ! "$wrestool" -x --type=14 "$target" | head -c "$(stat -c %s "$zdir/icon.ico")" |
        cmp -s - "$zdir/icon.ico"; then
        why="wrestool finds another icon"
    elif [ "$mode" = output ] && [ "$(md5sum <"$dir/in.exe")" != "$before" ]; then
        why="the input changed"
    elif [ -n "$(ls -A "$dir" | grep '^\.kvt-' || true)" ]; then
        why="left: $(ls -A "$dir" | grep '^\.kvt-' | tr '\n' ' ')"
    fi
    if [ -n "$why" ]; then
        echo "FAIL: $name: $why"
        failures=$((failures + 1))
    else
        echo "PASS: $name"
    fi
}

row "in place on Z:" z in-place
row "in place on C:" c in-place
row "--output on Z:" z output
row "--output on C:" c output
exit $((failures > 0))
