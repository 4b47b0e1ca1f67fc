#!/usr/bin/env bash
# Builds vantrel and the phone benchmark without sanitizers (build/bench) and runs it under
# umockdev-wrapper, so that both see the emulated phone. Arguments go to the benchmark:
#   bench/device_bench.sh [--photos 2000] [--video-mib 1024] [--runs 3]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cmake -S "$here" -B "$here/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_TESTS=ON >/dev/null
cmake --build "$here/build/bench" --target vantrel device_copy_bench
exec umockdev-wrapper "$here/build/bench/bench/device_copy_bench" "$here/build/bench/vantrel" "$@"
