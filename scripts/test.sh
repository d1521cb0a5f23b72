#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds, runs every test, then builds
# and runs the suite again under AddressSanitizer and UndefinedBehaviorSanitizer, and once
# more against Qt 6, and as Windows builds under Wine for each Qt kit for mingw found. The
# Linux builds share one Wine prefix; after a successful run the prefix and every build
# folder but build/ are removed (build/ stays for reruns of ctest). Each leg ends with one
# line (passed, skipped, failed, minutes), the run with one line saying whether all passed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cat <<'INTRO'
scripts/test.sh: the whole suite in up to six legs (Linux Qt 5, ASan+UBSan, Qt 6; under Wine
where a Qt for Windows kit is found: Windows Qt 5, its UpdateResourceW build, Windows Qt 6).
It needs root or sudo for apt-get (scripts/deps.sh test: 36 packages, Qt 5 and 6, mingw-w64,
Wine, clang and the checking tools; about 600 with what they pull in, 2.6 GB installed),
about 4 GB of disk for the build folders and the Wine prefixes, and takes about 17 minutes on
6 cores, about 40 on 2.
INTRO
bash "$root/scripts/deps.sh" test
bash "$root/scripts/check-format.sh"
jobs=$(nproc)
wine_dir=$root/build-wine

build() {  # build DIR [cmake options...]
    local dir=$1; shift
    cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
        -DCMAKE_INSTALL_PREFIX=/usr -DKVT_WINE_PREFIX="$wine_dir" -DKVT_WERROR=ON "$@" >/dev/null \
        && cmake --build "$dir" -j "$jobs" >/dev/null
}

# The legs' closing lines, and whether all passed. A failed leg does not stop the others.
summary=() total_passed=0 total_failed=0 total_skipped=0 all_ok=1
leg_start=$SECONDS
start_leg() { leg_start=$SECONDS; }
end_leg() {  # end_leg NAME LOG STATUS: counts the log's test results
    local name=$1 log=$2 status=$3 passed failed skipped minutes
    passed=$(grep -c -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed ' "$log" || true)
    skipped=$(grep -c -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*\*\*\*Skipped ' "$log" || true)
    failed=$(grep -c -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*(\*\*\*(Failed|Exception|Timeout|Not Run)|Not Run)' "$log" || true)
    [ "$status" -eq 0 ] || [ "$failed" -gt 0 ] || failed=1  # the build or ctest itself failed
    minutes=$(awk -v s=$((SECONDS - leg_start)) 'BEGIN { printf "%.1f", s / 60 }')
    summary+=("$(printf '%-26s %d passed, %d skipped, %d failed, %s min' "$name:" "$passed" \
        "$skipped" "$failed" "$minutes")")
    total_passed=$((total_passed + passed)) total_failed=$((total_failed + failed))
    total_skipped=$((total_skipped + skipped))
    [ "$failed" -eq 0 ] || all_ok=0
}
run_leg() {  # run_leg NAME DIR [ctest options...]: ctest in DIR, its output shown and kept
    local name=$1 dir=$2 status=0; shift 2
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure "$@" 2>&1 | tee "$dir/ctest.log" \
        || status=$?
    end_leg "$name" "$dir/ctest.log" "$status"
}
build_failed() {  # build_failed NAME DIR
    echo "$1: the build failed" >&2
    mkdir -p "$2"; : >"$2/ctest.log"
    end_leg "$1" "$2/ctest.log" 1
}

start_leg
if build "$root/build" -DKVT_QT_MAJOR=5; then
    run_leg "Linux, Qt 5" "$root/build"
else build_failed "Linux, Qt 5" "$root/build"; fi

# The sanitizers' settings hold for this leg's build (which runs programs it built) and tests.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0
start_leg
if build "$root/build-asan" -DKVT_QT_MAJOR=5 -DKVT_SANITIZE=ON; then
    run_leg "Linux, ASan+UBSan" "$root/build-asan" -LE nosan
else build_failed "Linux, ASan+UBSan" "$root/build-asan"; fi
unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS

start_leg
if build "$root/build-qt6" -DKVT_QT_MAJOR=6; then
    run_leg "Linux, Qt 6" "$root/build-qt6"
else build_failed "Linux, Qt 6" "$root/build-qt6"; fi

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
    start_leg
    if build "$win" -DCMAKE_TOOLCHAIN_FILE="$kit/toolchain-mingw64.cmake" -DQT5_MINGW_KIT="$kit"; then
        run_leg "Windows, Qt 5" "$win"
    else build_failed "Windows, Qt 5" "$win"; fi
    # The build option that writes through UpdateResourceW, with the same kit: only what
    # its tests need, and only the tests that write executables.
    winp=$root/build-win-updateresource
    start_leg
    if cmake -S "$root" -B "$winp" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
        -DCMAKE_TOOLCHAIN_FILE="$kit/toolchain-mingw64.cmake" -DQT5_MINGW_KIT="$kit" \
        -DKVT_RESOURCE_WRITER=UpdateResourceW -DKVT_WERROR=ON >/dev/null \
        && cmake --build "$winp" -j "$jobs" --target KVT_ModifyAppInfoBase kvt-appinfo tst_win32 \
        tst_win32_tool >/dev/null; then
        run_leg "Windows, UpdateResourceW" "$winp" \
            -R '^(tst_win32|tst_win32_tool|win_unprivileged_folder|win_written_pefile)$'
    else build_failed "Windows, UpdateResourceW" "$winp"; fi
else
    echo "Windows leg (Qt 5) skipped: no Qt 5 kit for mingw at $kits (set KVT_QT_WIN_KIT)"
fi
if [ -n "$kit6" ]; then
    # Qt 6: every Windows suite, as with Qt 5. Its own Wine prefix, as the Qt 5 leg's: a
    # session's start and end stop the prefix's server, which would end the Wine programs of
    # any other run sharing it.
    win6=$root/build-win-qt6
    kit=$(unpack "$kit6" "$win6" 6)
    start_leg
    if cmake -S "$root" -B "$win6" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
        -DCMAKE_TOOLCHAIN_FILE="$kit/toolchain-mingw64.cmake" -DQT6_MINGW_KIT="$kit" \
        -DKVT_WERROR=ON >/dev/null \
        && cmake --build "$win6" -j "$jobs" >/dev/null; then
        run_leg "Windows, Qt 6" "$win6"
    else build_failed "Windows, Qt 6" "$win6"; fi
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

echo
printf '%s\n' "${summary[@]}"
if [ "$all_ok" -eq 1 ]; then
    echo "All legs passed: $total_passed passed, $total_skipped skipped, 0 failed"
    rm -rf "$wine_dir" "$root/build-asan" "$root/build-qt6" "$root/build-win" \
        "$root/build-win-updateresource" "$root/build-win-qt6"
else
    echo "FAILED: $total_passed passed, $total_skipped skipped, $total_failed failed (build folders kept)"
    exit 1
fi
