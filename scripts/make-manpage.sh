#!/usr/bin/env bash
# The manual page kvt-appinfo(1), made with help2man from the tool's --help-all and
# --version and the sections of tools/kvt-appinfo/kvt-appinfo.h2m; it is kept in the tree
# so that every install has it, also where help2man is missing.
#   make-manpage.sh TOOL             writes tools/kvt-appinfo/kvt-appinfo.1
#   make-manpage.sh --check TOOL     exits 1, with the difference, when that file is stale
#                                    (77 when help2man is missing)
# The month in the page's header is left out of the comparison.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
page=$root/tools/kvt-appinfo/kvt-appinfo.1
check=0
if [ "${1:-}" = --check ]; then check=1; shift; fi
[ $# -eq 1 ] || { echo "usage: make-manpage.sh [--check] TOOL" >&2; exit 2; }
tool=$1
command -v help2man >/dev/null || { echo "make-manpage.sh: help2man is not installed" >&2; exit 77; }

new=$(mktemp)
trap 'rm -f "$new"' EXIT
# The tool's help does not depend on a display, nor on the sanitizers' leak report.
env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 help2man --no-info --section=1 \
    --help-option=--help-all \
    "--name=change the settings, icon and shortcuts of a Qt program" \
    --include="$root/tools/kvt-appinfo/kvt-appinfo.h2m" --output="$new" "$tool"

if [ $check -eq 0 ]; then
    cp "$new" "$page"
    exit 0
fi
strip() { grep -v -e '^\.TH ' -e '^\.\\" DO NOT MODIFY' "$1"; }
if ! diff -u <(strip "$page") <(strip "$new") >&2; then
    echo "tools/kvt-appinfo/kvt-appinfo.1 is stale: run scripts/make-manpage.sh $tool" >&2
    exit 1
fi
