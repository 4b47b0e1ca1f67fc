#!/usr/bin/env bash
# Builds the Debian package as `./run package` does and checks it as Debian checks packages:
# lintian, then the unpacked files themselves (the program, its desktop entry, manual page,
# AppStream data and shell completion).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
deb="$("$here/run" package | tail -n 1)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
root="$work/root"
dpkg-deb -x "$deb" "$root"
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"

failed=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; failed=1; fi; }

lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1 && lintian_ok=1 || lintian_ok=0
sed 's/^/  lintian: /' "$work/lintian.txt"
check "lintian reports no errors" "[ $lintian_ok = 1 ] && ! grep -q '^E:' '$work/lintian.txt'"

program="$root/usr/bin/vantrel"
check "the program is /usr/bin/vantrel and runs" "'$program' --version | grep -qx 'Vantrel 1.0.0'"
check "its help" "'$program' --help | grep -q '^Subcommands:'"
check "its window's library is in the package" "ls '$root'/usr/lib/*/vantrel/vantrel-window.so >/dev/null"
check "the program is stripped, its debug information in vantrel-dbgsym" \
    "! file -L '$program' | grep -q 'with debug_info' && ls \"\$(dirname '$deb')\"/vantrel-dbgsym_*.ddeb >/dev/null"
check "the dependencies were computed from the binaries" \
    "dpkg-deb -f '$deb' Depends | grep -q 'libqt6widgets6' && dpkg-deb -f '$deb' Depends | grep -q 'libmtp9'"
check "the desktop entry is valid" "desktop-file-validate '$root/usr/share/applications/vantrel.desktop'"
check "the AppStream data is valid" \
    "appstreamcli validate --no-net '$root/usr/share/metainfo/com.quorrin.Vantrel.metainfo.xml' >/dev/null"

manual="$root/usr/share/man/man1/vantrel.1.gz"
check "the manual page renders without warnings" \
    "[ -z \"\$(MANWIDTH=80 man --warnings -E UTF-8 -l '$manual' 2>&1 >/dev/null)\" ]"
MANWIDTH=200 man -E UTF-8 -l "$manual" 2>/dev/null | col -b >"$work/manual.txt"
# Every command and option the program's help names is in the manual page.
for command in copy run devices; do
    for option in $("$program" "$command" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
        check "the manual page names $command $option" "grep -q -- '$option' '$work/manual.txt'"
    done
done
check "the manual page has the exit codes" "grep -q '^EXIT STATUS' '$work/manual.txt'"

# Completion: as bash-completion loads it, on what a user types.
completions() {  # the words offered for the command line "$1" (the cursor at its end)
    bash -c '
        source /usr/share/bash-completion/bash_completion
        source "$1"
        COMP_LINE="$2"; COMP_POINT=${#COMP_LINE}
        read -r -a COMP_WORDS <<<"$COMP_LINE"
        [[ "$COMP_LINE" == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        _vantrel vantrel "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
        printf "%s\n" "${COMPREPLY[@]}"' _ "$root/usr/share/bash-completion/completions/vantrel" "$1"
}
# bash fills in what the offers share: --include (then --include or --include-mode).
check "vantrel copy --inc completes to --include" \
    "[ \"\$(completions 'vantrel copy --inc' | sort | tr '\n' ' ')\" = '--include --include-mode ' ]"
check "the commands complete" "[ \"\$(completions 'vantrel ' | grep -c -x -e copy -e run -e devices)\" = 3 ]"
check "--include-mode offers and, or" "[ \"\$(completions 'vantrel copy --include-mode ' | tr '\n' ' ')\" = 'and or ' ]"
mkdir -p "$work/folders/Pictures" "$work/folders/Papers"
check "SOURCE and TARGET complete to folders" \
    "[ \"\$(cd '$work/folders' && completions 'vantrel copy -r P' | sort | tr '\n' ' ')\" = 'Papers Pictures ' ]"
for command in copy run devices; do
    for option in $("$program" "$command" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
        check "$command $option completes" "completions 'vantrel $command ${option:0:4}' | grep -qx -- '$option'"
    done
done
exit $failed
