#!/usr/bin/env bash
# Installs what building needs on Debian 12; quiet and quick when all is present.
#   deps.sh demo   the build tools and Qt 5: enough to build the library, the tool, the demo
#   deps.sh test   (default) also Qt 6, Xvfb, mingw, Wine and the independent checking tools
set -euo pipefail
profile=${1:-test}

demo=(cmake g++ make qtbase5-dev)
test=(
    "${demo[@]}" pkg-config dpkg-dev qt5-image-formats-plugins
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins xvfb
    g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64
    wine wine64
    python3 python3-pefile libssl-dev osslsigncode
    icoutils liblnk-utils help2man lintian
    desktop-file-utils python3-gi gir1.2-glib-2.0 hicolor-icon-theme gtk-update-icon-cache
    xfsprogs acl attr libcap2-bin
    clang libclang-rt-14-dev clang-format
)
case $profile in
    demo) packages=("${demo[@]}") ;;
    test) packages=("${test[@]}") ;;
    *) echo "deps.sh: unknown profile '$profile' (demo or test)" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing ${#missing[@]} packages with apt-get (and what they need): ${missing[*]}"
# Quiet: apt's and debconf's chatter goes to a log, shown only when apt fails. The variable
# goes through env, as sudo would drop it.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
apt() { $sudo env DEBIAN_FRONTEND=noninteractive apt-get -qq -o Dpkg::Use-Pty=0 "$@" >>"$log" 2>&1; }
if ! apt update || ! apt install -y "${missing[@]}"; then
    cat "$log" >&2
    echo "deps.sh: apt-get failed (log above)" >&2
    exit 1
fi
