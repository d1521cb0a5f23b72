#!/usr/bin/env bash
# Hosts built against the package, as a user gets it:
#   check-package.sh install BUILD SOURCE_ROOT QT_MAJOR PACKAGE [WINDOWS_EXE]
#     cmake --install into a temporary prefix; the README's host snippet, the consumer
#     project with CMake and with qmake (pkg-config), the tool, all from that prefix.
#   check-package.sh source BUILD SOURCE_ROOT QT_MAJOR PACKAGE
#     the README's host with the library's source inside it (add_subdirectory, FetchContent).
#   check-package.sh deb BUILD SOURCE_ROOT QT_MAJOR PACKAGE [WINDOWS_EXE]
#     the Debian packages (make-debs.sh) checked by lintian, installed with apt-get, the
#     same hosts built against /usr, then purged: nothing of them may stay.
set -euo pipefail
mode=$1 build=$2 src=$3 qt=$4 package=$5 exe=${6:-}
consumer=$src/tests/package/consumer
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen
# The hosts below change the icon of Linux programs too: never in the machine's own menus.
export XDG_DATA_HOME=$work/xdg/data XDG_DATA_DIRS=$work/xdg/system XDG_CONFIG_HOME=$work/xdg/config

snippet() {  # the fenced block after the README line "<!-- host project: FILE -->"
    awk -v mark="<!-- host project: $1 -->" '
        $0 == mark {found = 1; next}
        found && /^```/ {if (inside) exit; inside = 1; next}
        inside {print}' "$src/README.md"
}
red_png() {  # a 16x16 red PNG on stdout
    python3 -c 'import struct,zlib,sys
raw=b"".join(b"\0"+b"\xff\x00\x00"*16 for _ in range(16))
c=lambda t,d: struct.pack(">I",len(d))+t+d+struct.pack(">I",zlib.crc32(t+d))
sys.stdout.buffer.write(b"\x89PNG\r\n\x1a\n"+c(b"IHDR",struct.pack(">IIBBBBB",16,16,8,2,0,0,0))+c(b"IDAT",zlib.compress(raw))+c(b"IEND",b""))'
}
readme_host() {  # readme_host DIR: the README's host project in DIR (Qt 6: its Qt 6 names)
    for f in CMakeLists.txt main.cpp; do
        snippet "$f" >"$1/$f"
        [ -s "$1/$f" ] || { echo "README.md has no host project $f"; exit 1; }
        if [ "$qt" = 6 ] && [ "$f" = CMakeLists.txt ]; then
            sed -i 's/KVT_ModifyAppInfoBase\b/KVT_ModifyAppInfoBaseQt6/g; s/KVT::ModifyAppInfoBase\b/KVT::ModifyAppInfoBaseQt6/g; s/\bQt5\b/Qt6/g' \
                "$1/$f"
        fi
    done
}

# The README's host built with the library's source inside it: add_subdirectory of the
# checkout and FetchContent from a clone of it, each in place of find_package, as the
# README shows them.
if [ "$mode" = source ]; then
    red_png >"$work/red.png"
    for way in add_subdirectory FetchContent; do
        dir=$work/$way
        mkdir -p "$dir/run"
        readme_host "$dir"
        case $way in
        add_subdirectory)
            mkdir -p "$dir/third_party"
            ln -s "$src" "$dir/third_party/KVT_ModifyAppInfoBase"
            lines=$(snippet add_subdirectory) ;;
        FetchContent)
            git -C "$src" rev-parse HEAD >/dev/null 2>&1 || { echo "$src is no git checkout"; exit 77; }
            git clone -q "$src" "$work/clone"
            lines=$(snippet FetchContent | sed "s|/path/to/KVT_ModifyAppInfoBase|$work/clone|; s|GIT_TAG main|GIT_TAG $(git -C "$src" rev-parse HEAD)|") ;;
        esac
        [ -n "$lines" ] || { echo "README.md has no $way lines"; exit 1; }
        # In place of the find_package line.
        printf '%s\n' "$lines" >"$dir/instead.cmake"
        awk -v f="$dir/instead.cmake" '/^find_package\(KVT_ModifyAppInfoBase/ {while ((getline l < f) > 0) print l; next} {print}' \
            "$dir/CMakeLists.txt" >"$dir/CMakeLists.new" && mv "$dir/CMakeLists.new" "$dir/CMakeLists.txt"
        grep -q "$way" "$dir/CMakeLists.txt" || { echo "no find_package line replaced"; exit 1; }
        # The library alone, without optimization: what the host needs, quickly.
        cmake -S "$dir" -B "$dir/build" -DKVT_QT_MAJOR="$qt" -DCMAKE_BUILD_TYPE=Debug \
            -DCMAKE_CXX_FLAGS_DEBUG=-O0 >"$dir/build.log" 2>&1 \
            && cmake --build "$dir/build" --target host -j 4 >>"$dir/build.log" 2>&1 \
            || { cat "$dir/build.log"; echo "the README's host with $way did not build"; exit 1; }
        (cd "$dir/run" && "$dir/build/host" "$work/red.png" >/dev/null) \
            || { echo "the README's host with $way failed"; exit 1; }
        grep -q "^ico_md5=$(md5sum <"$work/red.png" | cut -d' ' -f1)" "$dir/run/AppInfo.ini" \
            || { echo "the README's host with $way stored no icon"; exit 1; }
    done
    echo "the README's host built with add_subdirectory and FetchContent, and ran"
    exit 0
fi

if [ "$mode" = deb ]; then
    sh "$build/make-debs.sh" "$work/deb" >/dev/null
    debs=("$work"/deb/*.deb)
    [ ${#debs[@]} -eq 3 ] || { echo "expected three packages, got: ${debs[*]}"; exit 1; }
    # Debian's own checker: no error and no warning.
    tags=$(lintian --fail-on none "${debs[@]}" 2>/dev/null | grep -E '^[EW]: ' || true)
    [ -z "$tags" ] || { echo "lintian:"; echo "$tags"; exit 1; }
    has() {  # has DEB REGEX...: the package holds a path matching each
        local deb=$1 contents
        shift
        contents=$(dpkg-deb -c "$deb")
        for want in "$@"; do
            grep -q -E " \.$want( |$)" <<<"$contents" || { echo "$deb lacks $want"; exit 1; }
        done
    }
    ma=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
    for d in "${debs[@]}"; do
        case $(dpkg-deb -f "$d" Section) in
        libs) runtime=$d ;;
        libdevel) devpkg=$d ;;
        utils) toolpkg=$d ;;
        esac
    done
    has "$runtime" "$ma/lib$package.so.0" "/usr/share/doc/[^/]+/copyright" "/usr/share/doc/[^/]+/changelog.gz"
    has "$devpkg" "$ma/lib$package.so" "/usr/include/.*KVT_ModifyAppInfoBase.h" \
        "$ma/cmake/$package/${package}Config.cmake" "$ma/pkgconfig/$package.pc"
    has "$toolpkg" "/usr/bin/kvt-appinfo" "/usr/share/man/man1/kvt-appinfo.1.gz" \
        "$ma/kvt-appinfo/kvt-appinfo-pictures.so"
    grep -q "libqt${qt}gui" <<<"$(dpkg-deb -f "$toolpkg" Depends)" \
        || { echo "the tool's picture module's Qt Gui is not in its Depends"; exit 1; }
    grep -q "libqt${qt}" <<<"$(dpkg-deb -f "$runtime" Depends)" || { echo "no Qt in Depends"; exit 1; }

    # Installed on this machine with apt, as a user would, and purged at the end; one run at
    # a time (the Qt 5 and Qt 6 tools conflict).
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo -n"
    exec 9>/tmp/kvt-package-test.lock
    flock 9
    names=()
    for d in "${debs[@]}"; do names+=("$(dpkg-deb -f "$d" Package)"); done
    purge() { DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq -o DPkg::Lock::Timeout=300 \
        "${names[@]}" >/dev/null 2>&1; }
    trap 'purge || true; rm -rf "$work"' EXIT
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
        -o DPkg::Lock::Timeout=300 "${debs[@]}" >"$work/apt.log" 2>&1 \
        || { cat "$work/apt.log"; exit 1; }
    for n in "${names[@]}"; do dpkg -L "$n"; done | sort -u >"$work/installed"
    prefix=/usr
else
    cmake --install "$build" --prefix "$work/prefix" >/dev/null
    prefix=$work/prefix
fi
lib=$(find "$prefix" -name "lib$package.so" | head -n1)
libdir=$(dirname "$lib")

# The library exports the two classes and nothing else.
stray=$(nm -DC --defined-only "$lib" | awk '$2 ~ /^[TDBR]$/ {sub(/^[^ ]+ [^ ]+ /, ""); print}' \
    | grep -v -E '^(KVT_MODIFYAPPIINFOBASE_MODULE::ModifyApp(Config|IconBase)|(typeinfo|vtable)( name)? for KVT_MODIFYAPPIINFOBASE_MODULE::)' \
    | grep -v -E '^(_init|_fini|_edata|_end|__bss_start)$' || true)
if [ -n "$stray" ]; then
    echo "unexpected exported symbols:"; echo "$stray"; exit 1
fi

# The tool starts from the prefix with no library path set.
mkdir -p "$work/tool"
(cd "$work/tool" && env -u LD_LIBRARY_PATH "$prefix/bin/kvt-appinfo" set-exe /opt/x/y.exe >/dev/null 2>&1 \
    && env -u LD_LIBRARY_PATH "$prefix/bin/kvt-appinfo" show) | grep -q '^app_name=y.exe' \
    || { echo "$prefix/bin/kvt-appinfo does not run from the prefix"; exit 1; }

# CMake consumer.
cmake -S "$consumer" -B "$work/host" -DCMAKE_PREFIX_PATH="$prefix" -DKVT_PACKAGE="$package" >/dev/null
cmake --build "$work/host" >/dev/null
mkdir -p "$work/run-cmake"
out=$(cd "$work/run-cmake" && "$work/host/host")
[ "$out" = "host.exe" ] && grep -q '^app_name=host.exe' "$work/run-cmake/AppInfo.ini"

# qmake consumer through pkg-config.
qmake=$(command -v "qmake$([ "$qt" = 6 ] && echo 6)" || true)
[ "$qt" = 5 ] && [ -x /usr/lib/qt5/bin/qmake ] && qmake=/usr/lib/qt5/bin/qmake
[ -n "$qmake" ] || { echo "no qmake for Qt $qt"; exit 1; }
mkdir -p "$work/qmake"
(cd "$work/qmake" && PKG_CONFIG_PATH="$libdir/pkgconfig" "$qmake" "$consumer/consumer.pro" \
    KVT_PACKAGE="$package" >/dev/null && make -s >/dev/null 2>"$work/qmake.log") \
    || { cat "$work/qmake.log"; exit 1; }
mkdir -p "$work/run-qmake"
out=$(cd "$work/run-qmake" && env -u LD_LIBRARY_PATH "$work/qmake/host")
[ "$out" = "host.exe" ]

# The README's host project, exactly as printed there (Qt 6: the package's Qt 6 names).
mkdir -p "$work/readme"
readme_host "$work/readme"
cmake -S "$work/readme" -B "$work/readme/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/readme/build" >"$work/readme.log" 2>&1 || { cat "$work/readme.log"; exit 1; }
mkdir -p "$work/run-readme"
cd "$work/run-readme"
"$work/readme/build/host" >/dev/null 2>&1 && { echo "the README's host ran without a picture"; exit 1; }
cp "$src/tests/package/consumer/main.cpp" notapicture.txt
"$work/readme/build/host" notapicture.txt >/dev/null 2>&1 && { echo "the README's host took a non-picture"; exit 1; }
[ ! -e icon ] || { echo "a refused picture left ./icon behind"; exit 1; }
red_png >red.png
# The tool's picture commands load its module from the prefix.
(cd "$work/tool" && env -u LD_LIBRARY_PATH "$prefix/bin/kvt-appinfo" set-icon "$work/run-readme/red.png" >/dev/null) \
    || { echo "$prefix/bin/kvt-appinfo set-icon does not run from the prefix"; exit 1; }
if [ -n "$exe" ]; then
    cp "$exe" app.exe
    before=$(md5sum <app.exe)
    "$work/readme/build/host" red.png app.exe >/dev/null
    [ "$(md5sum <app.exe)" != "$before" ] || { echo "the README's host did not change app.exe"; exit 1; }
else
    "$work/readme/build/host" red.png >/dev/null 2>&1 || true
fi
grep -q "^ico_md5=$(md5sum <red.png | cut -d' ' -f1)" AppInfo.ini
ls icon/*.ico >/dev/null
# A write that fails is one kvt.apply line, which the README's host catches and says.
mkdir -p "$work/run-failed"
if (cd "$work/run-failed" && "$work/readme/build/host" ../run-readme/red.png "$work/missing/app.exe" \
    >/dev/null 2>"$work/failed.log"); then
    echo "the README's host said nothing of a failed write"; exit 1
fi
grep -q "^host: the icon was not applied: The resources of .*missing/app.exe" "$work/failed.log" \
    || { echo "the README's host did not name the failure:"; cat "$work/failed.log"; exit 1; }

# On Linux the host's own program is no Windows executable: its launcher gets the icon,
# as GLib reads the launcher and finds it in the user's icon theme.
host=$work/readme/build/host
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_DATA_DIRS" "$work/run-linux"
printf '[Desktop Entry]\nType=Application\nName=Host\nExec=%s %%F\nIcon=old-icon\n' "$host" \
    >"$XDG_DATA_HOME/applications/readme-host.desktop"
(cd "$work/run-linux" && cp ../run-readme/red.png . && "$host" red.png >/dev/null)
icon=$(/usr/bin/python3 -c 'import gi; gi.require_version("Gio", "2.0")
from gi.repository import Gio
print(Gio.DesktopAppInfo.new("readme-host.desktop").get_icon().to_string())')
case $icon in kvt-host-*) ;; *) echo "the README's host left its launcher's icon as '$icon'"; exit 1 ;; esac
[ -s "$XDG_DATA_HOME/icons/hicolor/128x128/apps/$icon.png" ] \
    || { echo "the README's host did not install $icon"; exit 1; }

if [ "$mode" = deb ]; then
    purge || { echo "apt-get purge failed"; exit 1; }
    left=$(while read -r f; do [ -d "$f" ] || [ ! -e "$f" ] || echo "$f"; done <"$work/installed")
    [ -z "$left" ] || { echo "left after the purge:"; echo "$left"; exit 1; }
    for n in "${names[@]}"; do
        ! dpkg-query -W -f='${Status}\n' "$n" 2>/dev/null | grep -q 'ok installed' \
            || { echo "$n still installed"; exit 1; }
    done
fi
echo "hosts built against $mode package in $prefix (CMake, qmake, README) and ran; the tool ran"
