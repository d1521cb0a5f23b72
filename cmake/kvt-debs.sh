#!/usr/bin/env bash
# The Debian packages of one build (see KvtPackaging.cmake, which writes the call):
#   kvt-debs.sh BUILD OUTDIR QT_MAJOR PACKAGE VERSION SOVERSION PREFIX LIBDIR MAINTAINER SOURCE
# Stages each install component under /usr, strips the binaries, adds the copyright file,
# the changelog and the control files (shlibs and an ldconfig trigger for the library; no
# maintainer scripts), and builds the .deb with dpkg-deb.
set -euo pipefail
build=$1 out=$2 qt=$3 package=$4 version=$5 soversion=$6 prefix=$7 libdir=$8 maintainer=$9
src=${10}
die() { echo "kvt-debs: $*" >&2; exit 1; }

[ "$prefix" = /usr ] || die "configure with -DCMAKE_INSTALL_PREFIX=/usr to make Debian packages (this build installs to $prefix)"
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
[ "$libdir" = "lib/$multiarch" ] || die "the library folder is $libdir, not the multiarch lib/$multiarch"

if [ "$qt" = 5 ]; then
    base=kvt-modifyappinfobase tool=kvt-appinfo other_tool=kvt-appinfo-qt6 qtdev=qtbase5-dev
else
    base=kvt-modifyappinfobase-qt6 tool=kvt-appinfo-qt6 other_tool=kvt-appinfo qtdev=qt6-base-dev
fi
# The runtime package is named after the soname: lower case, "_" as "-", a "-" before the
# version when the name ends in a digit.
stem=$(echo "lib$package" | tr 'A-Z_' 'a-z-')
case $stem in *[0-9]) runtime=$stem-$soversion ;; *) runtime=$stem$soversion ;; esac
dev=$stem-dev
soname=lib$package.so.$soversion

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# The fixed parts of every package's documentation folder.
copyright() {
    printf '%s\n' \
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" \
        "Upstream-Name: KVT_ModifyAppInfoBase" "" "Files: *"
    grep -m1 '^Copyright' "$src/LICENSE" | sed 's/^Copyright (c) /Copyright: /'
    echo "License: Expat"
    # The licence text after its copyright line, as a DEP-5 paragraph.
    sed '1,/^Copyright/d' "$src/LICENSE" | sed '/./,$!d' | sed 's/^$/./; s/^/ /'
}
changelog() {  # changelog PACKAGE
    printf '%s\n' \
        "$base ($version) unstable; urgency=medium" "" \
        "  * Release $version: the settings store, the custom icon store and the icon" \
        "    write into Windows executables, for Qt $qt hosts, with the kvt-appinfo tool." "" \
        " -- $maintainer  Thu, 24 Dec 2026 12:00:00 +0000"
}

stage() {  # stage NAME COMPONENT: installs the component into $work/NAME
    local root=$work/$1
    DESTDIR=$root cmake --install "$build" --prefix /usr --component "$2" >/dev/null
    mkdir -p "$root/usr/share/doc/$1" "$root/DEBIAN"
    copyright >"$root/usr/share/doc/$1/copyright"
    changelog | gzip -9n >"$root/usr/share/doc/$1/changelog.gz"
    # As dh_strip and dh_compress do.
    find "$root" -type f \( -name '*.so.*' -o -name '*.so' \) -exec strip --remove-section=.comment \
        --remove-section=.note --strip-unneeded {} +
    if [ -d "$root/usr/bin" ]; then
        find "$root/usr/bin" -type f -exec strip --remove-section=.comment --remove-section=.note {} +
    fi
    find "$root/usr/share/man" -type f -name '*.[0-9]' -exec gzip -9n {} + 2>/dev/null || true
    find "$root" -type d -exec chmod 0755 {} +
    find "$root/usr" -type f -exec chmod 0644 {} +
    if [ -d "$root/usr/bin" ]; then chmod 0755 "$root"/usr/bin/*; fi
}

# What dpkg-shlibdeps finds the binaries of a staged package need; our own library through
# the runtime package's shlibs file.
depends_of() {  # depends_of NAME
    local root=$work/$1 files
    files=$(find "$root/usr" -type f \( -name '*.so.*' -o -name '*.so' -o -path '*/bin/*' \) | sort)
    [ -n "$files" ] || return 0
    mkdir -p "$work/shlibdeps/debian"
    printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$base" "$1" >"$work/shlibdeps/debian/control"
    # shellcheck disable=SC2086
    (cd "$work/shlibdeps" && dpkg-shlibdeps -O -L"$work/shlibs" -l"$work/$runtime/usr/$libdir" \
        $files 2>/dev/null) | sed -n 's/^shlibs:Depends=//p'
}

control() {  # control NAME SECTION DEPENDS EXTRA-FIELDS SUMMARY DESCRIPTION-LINES...
    local name=$1 section=$2 depends=$3 extra=$4 summary=$5
    shift 5
    local root=$work/$name size
    size=$(du -k -s --exclude=DEBIAN "$root" | cut -f1)
    {
        echo "Package: $name"
        echo "Source: $base"
        echo "Version: $version"
        echo "Architecture: $arch"
        echo "Maintainer: $maintainer"
        echo "Installed-Size: $size"
        [ -n "$depends" ] && echo "Depends: $depends"
        [ -n "$extra" ] && printf '%b\n' "$extra"
        echo "Section: $section"
        echo "Priority: optional"
        echo "Description: $summary"
        for line in "$@"; do
            if [ -z "$line" ]; then echo " ."; else echo " $line"; fi
        done
    } >"$root/DEBIAN/control"
    (cd "$root" && find usr -type f -printf '%P\n' | sort | sed 's|^|usr/|' | xargs -r md5sum) \
        >"$root/DEBIAN/md5sums"
    chmod 0644 "$root"/DEBIAN/*
    dpkg-deb --root-owner-group -Zxz --build "$root" "$out/${name}_${version}_${arch}.deb" >/dev/null
}

about=(
    "KVT_ModifyAppInfoBase lets a Qt $qt desktop application change how it"
    "presents itself: it keeps the application's settings in ./AppInfo.ini,"
    "stores a custom icon as an ICO file with its MD5 fingerprint, and writes"
    "that icon into the icon resources of the application's Windows executable,"
    "without needing Windows."
)

stage "$runtime" runtime
echo "lib$package $soversion $runtime (>= $version)" >"$work/shlibs"
cp "$work/shlibs" "$work/$runtime/DEBIAN/shlibs"
# The symbols file: every exported symbol, introduced in this version.
mkdir -p "$work/shlibdeps"
(cd "$work/shlibdeps" && dpkg-gensymbols -q -p"$runtime" -P"$work/$runtime" -v"$version" \
        -O"$work/$runtime/DEBIAN/symbols" >/dev/null)
echo "activate-noawait ldconfig" >"$work/$runtime/DEBIAN/triggers"
[ -e "$work/$runtime/usr/$libdir/$soname" ] || die "no $soname in the runtime component"
control "$runtime" libs "$(depends_of "$runtime")" "Multi-Arch: same" \
    "Qt $qt library for an application's settings, custom icon and executable icon" \
    "${about[@]}" "" "This package holds the shared library."

stage "$dev" dev
control "$dev" libdevel "$runtime (= $version), $qtdev" "Multi-Arch: same" \
    "Qt $qt library for an application's settings and icon - development files" \
    "${about[@]}" "" \
    "This package holds what a host builds against: the header, the link to" \
    "the library, and the CMake package and pkg-config module" \
    "$package."

if [ -f "$build/tools/cmake_install.cmake" ]; then  # built with the tool
    stage "$tool" tool
    control "$tool" utils "$(depends_of "$tool")" "Conflicts: $other_tool" \
        "command-line tool for an application's settings, icon and shortcuts (Qt $qt)" \
        "kvt-appinfo works on the ./AppInfo.ini of a Qt application as the" \
        "application itself does through KVT_ModifyAppInfoBase: it shows and sets" \
        "the settings, stores an icon and writes it into the Windows executable," \
        "lists and edits an executable's resources (icons, version information," \
        "manifest, strings), and makes, shows and sweeps desktop shortcuts" \
        "(Windows .lnk files)."
fi
ls "$out"/*_"$version"_"$arch".deb
