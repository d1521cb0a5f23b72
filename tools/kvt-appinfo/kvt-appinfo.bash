# SPDX-License-Identifier: MIT
# Bash completion for kvt-appinfo. The commands, their options and the shortcut
# subcommands are read from the program's own help, so they follow the program.

_kvt_appinfo_help()  # help text of the program in ${words[0]}, for "$@"
{
    "${words[0]}" "$@" --help 2>/dev/null
}

_kvt_appinfo()
{
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion || return
    else
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD-1]}
    fi

    # Skip "-C DIR" to find the command.
    local i=1 command="" sub=""
    while [ $i -lt $cword ]; do
        case ${words[i]} in
            -C) i=$((i + 2)); continue ;;
            -C?*) i=$((i + 1)); continue ;;  # -CDIR
        esac
        if [ -z "$command" ]; then
            command=${words[i]}
        elif [ -z "$sub" ] && [ "$command" = shortcut ]; then
            sub=${words[i]}
        fi
        i=$((i + 1))
    done

    case $prev in
        -C)
            COMPREPLY=($(compgen -d -- "$cur"))
            return ;;
    esac
    if [ -z "$command" ]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "-C --help --help-all --version" -- "$cur"))
        else
            local commands
            commands=$("${words[0]}" --help 2>/dev/null \
                | awk '/^Commands:/ { on = 1; next } on && /^  [a-z]/ { print $1; next } on { on = 0 }')
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        fi
        return
    fi

    if [ "$command" = help ] && [[ $cur != -* ]]; then
        local commands
        commands=$("${words[0]}" --help 2>/dev/null \
            | awk '/^Commands:/ { on = 1; next } on && /^  [a-z]/ { print $1; next } on { on = 0 }')
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        return
    fi

    local usage
    usage=$(_kvt_appinfo_help "$command" | head -n 1)
    # An option's value, by the name its usage gives it ("--icon on|off", "--dir DIR").
    if [[ $prev == --* ]]; then
        local value
        value=$(printf '%s\n' "$usage" | grep -o -- "\[*$prev [^] ]*" | head -n 1)
        if [ -n "$value" ]; then
            value=${value#*"$prev "}
            case $value in
                *[a-z]*'|'*) COMPREPLY=($(compgen -W "${value//|/ }" -- "$cur")) ;;
                LEVEL) COMPREPLY=($(compgen -W "asInvoker highestAvailable requireAdministrator" -- "$cur")) ;;
                DIR) COMPREPLY=($(compgen -d -- "$cur")) ;;
                FILE|PATH|ICO|EXE|LNK) COMPREPLY=($(compgen -f -- "$cur")) ;;
                *) COMPREPLY=() ;;  # a name, a number, KEY=VALUE: nothing to offer
            esac
            return
        fi
    fi
    if [ "$command" = shortcut ] && [ -z "$sub" ]; then
        # "usage: kvt-appinfo shortcut create ... | show ... | sweep ...": the first word
        # of each alternative.
        local subs
        subs=$(printf '%s\n' "${usage#usage: * shortcut }" | tr '|' '\n' | awk '{ print $1 }')
        COMPREPLY=($(compgen -W "$subs" -- "$cur"))
        return
    fi
    if [[ $cur == -* ]]; then
        local options part
        if [ -n "$sub" ]; then
            # Only the options of this subcommand's alternative.
            part=$(printf '%s\n' "${usage#usage: * shortcut }" | tr '|' '\n' \
                | awk -v s="$sub" '$1 == s')
        else
            part=$usage
        fi
        options=$(printf '%s\n' "$part" | grep -o -- '--[a-z][a-z-]*' | sort -u)
        COMPREPLY=($(compgen -W "$options --help" -- "$cur"))
        return
    fi
    COMPREPLY=($(compgen -f -- "$cur"))
}

complete -o filenames -F _kvt_appinfo kvt-appinfo
