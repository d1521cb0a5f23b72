#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds, runs every test, then builds
# and runs the suite again under AddressSanitizer and UndefinedBehaviorSanitizer, and once
# more against Qt 6, and as Windows builds under Wine for each Qt kit for mingw found. The
# Linux builds share one Wine prefix; after a successful run the prefix and every build
# folder but build/ are removed (build/ stays for reruns of ctest).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh" test
bash "$root/scripts/check-format.sh"
jobs=$(nproc)
wine_dir=$root/build-wine

build() {  # build DIR [cmake options...]
    local dir=$1; shift
    cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
        -DCMAKE_INSTALL_PREFIX=/usr -DKVT_WINE_PREFIX="$wine_dir" "$@" >/dev/null
    cmake --build "$dir" -j "$jobs" >/dev/null
}

build "$root/build" -DKVT_QT_MAJOR=5
ctest --test-dir "$root/build" -j "$jobs" --output-on-failure

(
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0
    build "$root/build-asan" -DKVT_QT_MAJOR=5 -DKVT_SANITIZE=ON
    ctest --test-dir "$root/build-asan" -j "$jobs" --output-on-failure -LE nosan
)

build "$root/build-qt6" -DKVT_QT_MAJOR=6
ctest --test-dir "$root/build-qt6" -j "$jobs" --output-on-failure

# The Windows legs: the DLL, the tool and the Win32 tests cross-built with a Qt kit for
# mingw and run under Wine (own prefix and Xvfb, started and stopped by the tests), each
# where its kit is present. KVT_QT_WIN_KIT names a kit (its .tar.xz or unpacked folder) or a
# folder holding qt5-win64.tar.xz and/or qt6-win64.tar.xz; without it ../shared/kits.
kits=${KVT_QT_WIN_KIT:-$root/../shared/kits}
if [ -z "${KVT_QT_WIN_KIT:-}" ] && [ ! -e "$kits" ]; then
    # A git worktree: look beside the main checkout too.
    common=$(git -C "$root" rev-parse --path-format=absolute --git-common-dir 2>/dev/null || true)
    [ -n "$common" ] && [ -e "$(dirname "$common")/../shared/kits" ] && kits=$(dirname "$common")/../shared/kits
fi
kit_for() {  # kit_for MAJOR: the kit of that Qt major (tarball or folder), or nothing
    local q=$1
    if [ -f "$kits/qt$q-win64.tar.xz" ]; then echo "$kits/qt$q-win64.tar.xz"
    elif [ -f "$kits/qt$q-win64/toolchain-mingw64.cmake" ]; then echo "$kits/qt$q-win64"
    elif [ -f "$kits/toolchain-mingw64.cmake" ] && [ -d "$kits/lib/cmake/Qt$q" ]; then echo "$kits"
    elif [ -f "$kits" ] && [ "$(basename "$kits")" = "qt$q-win64.tar.xz" ]; then echo "$kits"
    fi
}
unpack() {  # unpack KIT DIR MAJOR: the kit's folder, unpacked into DIR when it is a tarball
    local kit=$1 dir=$2 q=$3
    mkdir -p "$dir"
    if [ -f "$kit" ]; then
        [ -f "$dir/qt$q-win64/toolchain-mingw64.cmake" ] || tar -xJf "$kit" -C "$dir"
        echo "$dir/qt$q-win64"
    else
        echo "$kit"
    fi
}
kit5=$(kit_for 5)
kit6=$(kit_for 6)
if [ -n "$kit5" ]; then
    win=$root/build-win
    kit=$(unpack "$kit5" "$win" 5)
    build "$win" -DCMAKE_TOOLCHAIN_FILE="$kit/toolchain-mingw64.cmake" -DQT5_MINGW_KIT="$kit"
    ctest --test-dir "$win" -j "$jobs" --output-on-failure
    # The build option that writes through UpdateResourceW, with the same kit: only what
    # its tests need, and only the tests that write executables.
    winp=$root/build-win-updateresource
    cmake -S "$root" -B "$winp" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
        -DCMAKE_TOOLCHAIN_FILE="$kit/toolchain-mingw64.cmake" -DQT5_MINGW_KIT="$kit" \
        -DKVT_RESOURCE_WRITER=UpdateResourceW >/dev/null
    cmake --build "$winp" -j "$jobs" --target KVT_ModifyAppInfoBase kvt-appinfo tst_win32 \
        tst_win32_tool >/dev/null
    ctest --test-dir "$winp" -j "$jobs" --output-on-failure \
        -R '^(tst_win32|tst_win32_tool|win_unprivileged_folder|win_written_pefile)$'
else
    echo "Windows leg (Qt 5) skipped: no Qt 5 kit for mingw at $kits (set KVT_QT_WIN_KIT)"
fi
if [ -n "$kit6" ]; then
    # Qt 6: the DLL with its exports and Win32 tests, and the tool's. Its own Wine prefix,
    # as the Qt 5 leg's: a session's start and end stop the prefix's server, which would end
    # the Wine programs of any other run sharing it.
    win6=$root/build-win-qt6
    kit=$(unpack "$kit6" "$win6" 6)
    cmake -S "$root" -B "$win6" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
        -DCMAKE_TOOLCHAIN_FILE="$kit/toolchain-mingw64.cmake" \
        -DQT6_MINGW_KIT="$kit" >/dev/null
    cmake --build "$win6" -j "$jobs" --target KVT_ModifyAppInfoBase kvt-appinfo tst_win32 \
        tst_win32_tool tst_icon_store_plugin_free >/dev/null
    ctest --test-dir "$win6" -j "$jobs" --output-on-failure \
        -R '^(win_dll_exports|tst_win32|tst_win32_tool|tst_icon_store_plugin_free)$'
else
    echo "Windows leg (Qt 6) skipped: no Qt 6 kit for mingw at $kits (set KVT_QT_WIN_KIT)"
fi

# What the Windows legs wrote for people to look at stays, in build/windows/.
mkdir -p "$root/build/windows"
for leg in win win-updateresource win-qt6; do
    for f in win-differential.md error-box.png icon-host.png; do
        if [ -f "$root/build-$leg/$f" ]; then cp "$root/build-$leg/$f" "$root/build/windows/$leg-$f"; fi
    done
done
rm -rf "$wine_dir" "$root/build-asan" "$root/build-qt6" "$root/build-win" \
    "$root/build-win-updateresource" "$root/build-win-qt6"
