#!/usr/bin/env bash
# Before/after check of an engine change: aligns the benchmark reads that
# engine_bench.sh kept (KEEP=dir: DIR holds ref.kdx and the reads, or a folder
# per genome that does) with two teskalign builds and compares their
# SAM records (the @PG line, which names the build, is left out; with more than
# one thread the records are compared in sorted order, since the threads may
# hand them to the writer in another order). Any difference is listed read by
# read; the exit status is 1 when there is one.
#   bash bench/engine_samdiff.sh DIR OLD-teskalign NEW-teskalign [threads]
set -euo pipefail
dir=$1 old=$2 new=$3 threads=${4:-1}
sets=()
if [ -f "$dir/ref.kdx" ]; then
    sets=("$dir")
else
    for d in "$dir"/*/; do
        if [ -f "$d/ref.kdx" ]; then sets+=("${d%/}"); fi
    done
fi
[ ${#sets[@]} -gt 0 ] || { echo "no ref.kdx in $dir or its folders: run engine_bench.sh with KEEP=$dir first" >&2; exit 2; }
status=0
# The two SAM files go to a folder of this run's own, so runs sharing DIR
# cannot overwrite each other's.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for set in "${sets[@]}"; do
    label=""
    [ "$set" = "$dir" ] || label="$(basename "$set")/"
    for reads in "$set"/reads[0-9]*.fq; do
        for which in old new; do
            bin=${!which}
            "$bin" -d "$set/ref.kdx" -f "$reads" -o SAM -r Random -c "$threads" 2> /dev/null |
                grep -v '^@PG' | if [ "$threads" -gt 1 ]; then LC_ALL=C sort; else cat; fi > "$tmp/$which.sam"
        done
        n=$(grep -vc '^@' "$tmp/new.sam" || true)
        if cmp -s "$tmp/old.sam" "$tmp/new.sam"; then
            echo "$label$(basename "$reads"): $n records, identical"
        else
            echo "$label$(basename "$reads"): differences:"
            diff "$tmp/old.sam" "$tmp/new.sam" | head -n 40 || true
            status=1
        fi
    done
done
exit $status
