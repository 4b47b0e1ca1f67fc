#!/bin/sh
# Runs a test program with the umockdev preload, which emulated phones need. The preload comes
# before the AddressSanitizer runtime in the library list: the sanitizer is told not to mind.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" exec umockdev-wrapper "$@"
