#!/usr/bin/env bash
# Runs the fuzzing commands of docs/testing.md as written, in a build folder of its own:
# configure, build everything, write the corpora, run each fuzzer for a few seconds.
#   check-readme-fuzzing.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src=$1 work=$2
command -v clang++ >/dev/null || { echo "clang is not installed: skipped"; exit 77; }
rm -rf "$work"
mkdir -p "$work"
# The shell block after the document's marker, with its build folder in $work and short runs.
awk '/<!-- fuzzing commands/ {found = 1; next}
     found && /```sh/ {inside = 1; next}
     inside && /```/ {exit}
     inside {sub(/^ +/, ""); print}' "$src/docs/testing.md" >"$work/commands.sh"
[ -s "$work/commands.sh" ] || { echo "no fuzzing commands in docs/testing.md"; exit 1; }
sed -i -e "s|build-fuzz|$work/build-fuzz|g" -e 's|-max_total_time=600|-max_total_time=5|g' \
    -e 's|-j"$(nproc)"|-j4|g' "$work/commands.sh"
echo "running:"
cat "$work/commands.sh"
cd "$src"
bash -euo pipefail "$work/commands.sh" >"$work/log" 2>&1 || {
    tail -n 40 "$work/log"
    echo "the fuzzing commands of docs/testing.md failed (log: $work/log)"
    exit 1
}
for corpus in corpus-pe corpus-lnk corpus-ico; do
    [ -n "$(ls -A "$work/build-fuzz/fuzz/$corpus")" ] || { echo "$corpus is empty"; exit 1; }
done
echo "the fuzzing commands of docs/testing.md work"
rm -rf "$work"
