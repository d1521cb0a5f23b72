#!/usr/bin/env bash
# Installs the built library, builds examples/icon-host against it with CMAKE_PREFIX_PATH
# (as docs/host.md shows), then runs the host's window test on an X server of its own.
# Only the screenshots stay, in OUT.
#   check-icon-host.sh BUILD EXAMPLE OUT QT_MAJOR XVFB [WINDOWS_EXE]
set -euo pipefail
build=$1 example=$2 out=$3 qt=$4 xvfb=$5 exe=${6:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -f "$out"/icon-host-*.png
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$example" -B "$work/icon-host" -DCMAKE_PREFIX_PATH="$work/prefix" -DICON_HOST_QT="$qt" \
    -DICON_HOST_TESTS=ON >/dev/null
cmake --build "$work/icon-host" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }

# Xvfb picks a free display and writes its number to fd 3 once it accepts clients.
displayfile=$work/display
"$xvfb" -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$displayfile" 2>/dev/null &
xpid=$!
trap 'kill "$xpid" 2>/dev/null; wait "$xpid" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do
    [ -s "$displayfile" ] && break
    kill -0 "$xpid" 2>/dev/null || { echo "Xvfb did not start"; exit 1; }
    sleep 0.1
done
display=:$(head -n1 "$displayfile")

mkdir "$work/run"
cd "$work/run"
env -u QT_QPA_PLATFORMTHEME DISPLAY="$display" QT_QPA_PLATFORM=xcb ICON_HOST_SHOTS="$out" \
    ICON_HOST_WORK="$work/run" ICON_HOST_EXE="$exe" "$work/icon-host/tst_icon_host"
