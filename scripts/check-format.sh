#!/usr/bin/env bash
# Fails when a tracked C or C++ file differs from what .clang-format makes of it; lists
# each difference. Run from anywhere in the checkout; CLANG_FORMAT picks the binary.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
clang_format=${CLANG_FORMAT:-clang-format}
if ! command -v "$clang_format" >/dev/null; then
    echo "check-format: $clang_format not found" >&2
    exit 2
fi
if ! git ls-files -z -- '*.cpp' '*.h' '*.c' | xargs -0 -r "$clang_format" --dry-run -Werror; then
    echo "check-format: files above differ from .clang-format" >&2
    exit 1
fi
