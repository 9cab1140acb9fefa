#!/usr/bin/env bash
# Before/after check of an engine change: aligns the benchmark reads that
# engine_bench.sh kept (KEEP=dir) with two teskalign builds and compares their
# SAM records (the @PG line, which names the build, is left out; with more than
# one thread the records are compared in sorted order, since the threads may
# hand them to the writer in another order). Any difference is listed read by
# read; the exit status is 1 when there is one.
#   bash bench/engine_samdiff.sh DIR OLD-teskalign NEW-teskalign [threads]
set -euo pipefail
dir=$1 old=$2 new=$3 threads=${4:-1}
[ -f "$dir/ref.kdx" ] || { echo "no ref.kdx in $dir: run engine_bench.sh with KEEP=$dir first" >&2; exit 2; }
status=0
for reads in "$dir"/reads[0-9]*.fq; do
    for which in old new; do
        bin=${!which}
        "$bin" -d "$dir/ref.kdx" -f "$reads" -o SAM -r Random -c "$threads" 2> /dev/null |
            grep -v '^@PG' | if [ "$threads" -gt 1 ]; then LC_ALL=C sort; else cat; fi > "$dir/samdiff.$which.sam"
    done
    n=$(grep -vc '^@' "$dir/samdiff.new.sam" || true)
    if cmp -s "$dir/samdiff.old.sam" "$dir/samdiff.new.sam"; then
        echo "$(basename "$reads"): $n records, identical"
    else
        echo "$(basename "$reads"): differences:"
        diff "$dir/samdiff.old.sam" "$dir/samdiff.new.sam" | head -n 40 || true
        status=1
    fi
done
rm -f "$dir/samdiff.old.sam" "$dir/samdiff.new.sam"
exit $status
