#!/usr/bin/env bash
# Installs the build into a fresh folder and checks what a desktop needs: the program, a valid
# desktop entry, the icon in the theme's sizes, the configuration files' MIME type.
set -euo pipefail
build="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
failed=0
check() { if eval "$2"; then :; else echo "FAILED: $1"; failed=1; fi; }
check "the program" "[ -x '$prefix/bin/vantrel' ]"
check "the window's library" "ls '$prefix'/lib*/vantrel/vantrel-window.so >/dev/null 2>&1 || ls '$prefix'/lib/*/vantrel/vantrel-window.so >/dev/null 2>&1"
# The installed program finds its window's library: without a display it says there is none
# (which the library tells), not that the window cannot be opened.
check "the installed program loads its window's library" \
    "{ env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_CONFIG_HOME='$prefix/config' XDG_CACHE_HOME='$prefix/cache' '$prefix/bin/vantrel' 2>&1 || true; } | grep -q 'Vantrel cannot open its window'"
check "the desktop entry is valid" "desktop-file-validate '$prefix/share/applications/vantrel.desktop'"
check "the entry opens a file" "grep -q '^Exec=vantrel %f$' '$prefix/share/applications/vantrel.desktop'"
for size in 16 32 48 64 128 256; do
    check "icon $size" "[ -s '$prefix/share/icons/hicolor/${size}x${size}/apps/vantrel.png' ]"
done
check "the MIME type of configuration files" \
    "grep -q 'glob pattern=\"\\*.vantrel\"' '$prefix/share/mime/packages/vantrel.xml'"
check "the entry names that type" \
    "grep -q '^MimeType=application/x-vantrel-configuration;$' '$prefix/share/applications/vantrel.desktop'"
exit $failed
