# bash completion of attrctl: commands, options, value types, and file names.
_attrctl() {
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion || return
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi

    local global="--client --json --json=strings --device --help --version"
    # The command: the first word that is no option and no option's value.
    local command="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
        --client | --device | --type | --flags | --owner | --desc | --provider | --provider-flag | -n | --name | -v | --value | --where | --print | -j | --jobs)
            ((i++)) ;;
        -*) ;;
        *)
            if [[ -z $command ]]; then
                command=${words[i]}
                [[ $command == def && $((i + 1)) -lt $cword ]] && command="def ${words[i + 1]}" && ((i++))
            fi
            ;;
        esac
    done

    case $prev in
    --device)
        COMPREPLY=($(compgen -W "builtin none unix:" -- "$cur"))
        return ;;
    --type)
        COMPREPLY=($(compgen -W "text binary u64" -- "$cur"))
        return ;;
    --provider-flag)
        COMPREPLY=($(compgen -W "0 1" -- "$cur"))
        return ;;
    --client | --flags | --owner | --desc | --provider | -n | --name | -v | --value | --where | --print | -j | --jobs)
        return ;;
    esac

    local options=""
    case $command in
    "")
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "$global" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "get set list rm dump restore cp find defs def help" -- "$cur"))
        fi
        return ;;
    def) COMPREPLY=($(compgen -W "show create set" -- "$cur")); return ;;
    help) COMPREPLY=($(compgen -W "get set list rm dump restore cp find defs def" -- "$cur")); return ;;
    get) options="-n --name --raw -R --recursive" ;;
    set) options="-v --value" ;;
    list | dump) options="-R --recursive" ;;
    rm) options="-n --name" ;;
    find) options="--where --print -0 --null -j --jobs" ;;
    "def show") options="--checked" ;;
    "def create") options="--type --owner --flags --desc --provider --provider-flag" ;;
    "def set") options="--flags --owner --desc --provider --provider-flag" ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options $global" -- "$cur"))
    elif [[ $command == set && $cur == *=* ]]; then
        # After NAME=, the type words; after TYPE:@, file names.
        local name=${cur%%=*} value=${cur#*=}
        if [[ $value == *:@* ]]; then
            local prefix=${value%%:@*}
            COMPREPLY=($(compgen -f -P "$name=$prefix:@" -- "${value#*:@}"))
        else
            COMPREPLY=($(compgen -W "text: u64: hex: string: qword: binary:" -P "$name=" -- "$value"))
            compopt -o nospace 2>/dev/null
        fi
    else
        case $command in
        defs | "def show" | "def create" | "def set") ;;
        *) COMPREPLY=($(compgen -f -- "$cur")) ;;
        esac
    fi
}
complete -F _attrctl attrctl
