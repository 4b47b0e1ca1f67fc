# Tab completion of vantrel's commands and options for bash (bash-completion loads it on the
# first Tab after "vantrel").

# The connected devices' names, one per line, as `vantrel devices` lists them (its unindented
# lines; "no device connected" when there is none).
_vantrel_devices() {
    "${1:-vantrel}" devices 2>/dev/null | grep -v -e '^[[:space:]]' -e '^no device connected$'
}

_vantrel() {
    local cur prev words cword
    _init_completion || return

    local command="" i
    for ((i = 1; i < cword; i++)); do
        case "${words[i]}" in
            copy | run | devices) command="${words[i]}"; break ;;
        esac
    done

    case "$prev" in
        --include-mode | --exclude-mode)
            COMPREPLY=($(compgen -W 'and or' -- "$cur"))
            return ;;
        --threads)
            COMPREPLY=($(compgen -W '1 2 4 8' -- "$cur"))
            return ;;
        --include | --exclude)
            return ;;  # a free term
        --device)
            local IFS=$'\n' name
            COMPREPLY=()
            while IFS= read -r name; do
                [[ "$name" == "$cur"* ]] && COMPREPLY+=("$(printf '%q' "$name")")
            done < <(_vantrel_devices "${words[0]}")
            return ;;
    esac

    case "$command" in
        "")
            if [[ "$cur" == -* ]]; then
                COMPREPLY=($(compgen -W '--help --version' -- "$cur"))
            else
                # A configuration file opens in the window.
                COMPREPLY=($(compgen -W 'copy run devices' -- "$cur"))
                _filedir vantrel
            fi ;;
        copy)
            if [[ "$cur" == -* ]]; then
                COMPREPLY=($(compgen -W '--help --recurse --overwrite --changed-only --verify --test
                    --copy-folder --sort --threads --include --exclude --include-mode --exclude-mode
                    --device' -- "$cur"))
            else
                _filedir -d  # SOURCE and TARGET are folders
            fi ;;
        run)
            if [[ "$cur" == -* ]]; then
                COMPREPLY=($(compgen -W '--help --test' -- "$cur"))
            else
                _filedir vantrel
            fi ;;
        devices)
            COMPREPLY=($(compgen -W '--help' -- "$cur")) ;;
    esac
} && complete -F _vantrel vantrel
