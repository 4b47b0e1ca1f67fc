#!/bin/sh
# Runs a test program with the umockdev preload, which emulated phones need. The preload comes
# before the AddressSanitizer runtime in the library list: the sanitizer is told not to mind.
# LeakSanitizer, in the test and the programs it starts, passes over what libmtp keeps of a phone
# it could not open (libmtp_leaks.supp).
here="$(cd "$(dirname "$0")" && pwd)"
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/libmtp_leaks.supp"
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" exec umockdev-wrapper "$@"
