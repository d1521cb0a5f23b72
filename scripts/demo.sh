#!/usr/bin/env bash
# The main job on a built-in sample: installs what is missing, builds kvt-appinfo and runs
# its demo (a sample executable gets a drawn icon through the library, start to end).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh" demo
cmake -S "$root" -B "$root/build-demo" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build "$root/build-demo" -j "$(nproc)" --target kvt-appinfo >/dev/null
exec "$root/build-demo/tools/kvt-appinfo" demo "$@"
