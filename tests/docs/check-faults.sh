#!/usr/bin/env bash
# The link check against a tree with one fault of each kind: it must fail, naming exactly
# the faults of faults/expected.txt (and none of the links that are good or no links).
#   check-faults.sh PYTHON3
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$("$1" "$here/check-links.py" "$here/faults")
status=$?
[ "$status" -eq 1 ] || { echo "the check exited $status, not 1:"; echo "$out"; exit 1; }
diff -u "$here/faults/expected.txt" <(echo "$out") || { echo "the check named other faults"; exit 1; }
echo "the check names each fault of the faulty tree, and only those"
