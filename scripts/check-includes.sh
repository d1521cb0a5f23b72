#!/usr/bin/env bash
# Fails when a file of src/ or tools/ includes a file of a layer above its own; names each
# such include by file and line. A file is of its folder's layer; from the top:
#   tools (the tool's own code) > common (tools/common, the code only the tool and the
#   tests link) > api > apply > settings > platform > pictures > formats
#   check-includes.sh SOURCE_ROOT
set -euo pipefail
root=$(cd "${1:?usage: check-includes.sh SOURCE_ROOT}" && pwd)

rank() {  # rank LAYER: its height, 0 at the bottom
    case $1 in
    formats) echo 0 ;; pictures) echo 1 ;; platform) echo 2 ;; settings) echo 3 ;;
    apply) echo 4 ;; api) echo 5 ;; common) echo 6 ;; tools) echo 7 ;;
    esac
}

layer() {  # layer ABSOLUTE_PATH: the layer of a file, or nothing outside the layers
    local rel=${1#"$root"/}
    case $rel in
    include/KVT_ModifyAppInfoBase.h) echo api ;;
    src/formats/*) echo formats ;; src/pictures/*) echo pictures ;; src/platform/*) echo platform ;;
    src/settings/*) echo settings ;; src/apply/*) echo apply ;; src/api/*) echo api ;;
    tools/common/*) echo common ;; tools/*) echo tools ;;
    esac
}

resolve() {  # resolve INCLUDING_FILE NAME: the file a quoted include names, as the build finds it
    local dir base
    dir=$(dirname "$1")
    for base in "$dir" "$root/src" "$root/tools" "$root/include"; do
        if [ -f "$base/$2" ]; then realpath -m "$base/$2"; return; fi
    done
}

failed=0
while IFS= read -r -d '' file; do
    file=$(realpath -m "$file")
    own=$(layer "$file")
    [ -n "$own" ] || continue
    n=0
    while IFS= read -r text; do
        n=$((n + 1))
        [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"\<]([^\"\>]+)[\"\>] ]] || continue
        name=${BASH_REMATCH[1]}
        if [[ $text =~ \< ]]; then
            # Of the angle includes only the exported header is ours.
            [ "$name" = KVT_ModifyAppInfoBase.h ] || continue
            target=$root/include/$name
        else
            target=$(resolve "$file" "$name")
            [ -n "$target" ] || continue # generated, or not ours
        fi
        theirs=$(layer "$target")
        [ -n "$theirs" ] || continue
        if [ "$(rank "$theirs")" -gt "$(rank "$own")" ]; then
            echo "${file#"$root"/}:$n: $own includes $name, of $theirs above it" >&2
            failed=1
        fi
    done <"$file"
done < <(find "$root/src" "$root/tools" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0 | sort -z)

if [ "$failed" -ne 0 ]; then
    echo "check-includes: the includes above go up the layers" >&2
    exit 1
fi
