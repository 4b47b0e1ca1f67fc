#!/usr/bin/env bash
# Peak memory of one job over a folder of many files: vantrel copy of DATA/flat (made by
# generate_data.py), in a test run and a real one. Prints the peak resident set in MiB.
set -euo pipefail
data="${1:?usage: bench/memory_flat.sh DATA_FOLDER [VANTREL]}"
vantrel="${2:-$(dirname "$0")/../build/release/vantrel}"
scratch="$(mktemp -d "$data/vantrel-flat-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
export XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache"
for mode in "-n" ""; do
    mkdir -p "$scratch/target"
    /usr/bin/time -f "copy ${mode:-(real)}: exit %x, peak %M KiB, %e s" \
        "$vantrel" copy -r $mode "$data/flat" "$scratch/target" >/dev/null
    rm -rf "$scratch/target"
done
