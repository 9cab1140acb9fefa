#!/usr/bin/env bash
# tesklrcleaver on script-made long reads (10 to 20 kb, one to three reads per
# ZMW, zero to four planted adaptors each) of 100 and 400 Mbp, FASTA. Run by
# hand from a built tree:  bash bench/cleaver.sh [Mbp ...]  (default 100 400).
# Each size runs twice: once with the real teskindex and teskalign (each wrapped
# in /usr/bin/time to split the run), and once with stub children that replay
# the index and the SAM of the first run, which leaves the cleaver's own work
# (its wall and CPU time and its peak memory; the fastest of three). Prints per size the wall and CPU
# seconds of the indexer, the aligner and the cleaver's own work, the cleaver's
# share of the run, its peak memory and the hits found against those planted.
# Needs: python3 time (Debian).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${TESK_BIN:-$here/../build/bin}" && pwd)
sizes=${*:-100 400}
command -v /usr/bin/time > /dev/null || { echo "/usr/bin/time is not installed" >&2; exit 1; }
W=$(mktemp -d "${TMPDIR:-/tmp}/cleaverbench.XXXXXX")
trap 'rm -rf "$W"' EXIT
cd "$W"
mkdir real replay
for p in teskindex teskalign; do
    printf '#!/bin/sh\nexec /usr/bin/time -f "%%e %%U %%S %%M" -o "$BENCH/%s.time" "%s/%s" "$@"\n' "$p" "$bin" "$p" > real/$p
done
printf '#!/bin/sh\nexit 0\n' > replay/teskindex
printf '#!/bin/sh\ncat > /dev/null\ncat "$BENCH/saved.sam"\n' > replay/teskalign
chmod +x real/* replay/*
# the real aligner also writes its SAM to a file for the replay
sed -i 's|"\$@"$|"$@" \| tee "$BENCH/saved.sam"|' real/teskalign

gen() {  # gen MBP: reads.fa with planted adaptors; prints the number planted
python3 - "$1" <<'PY'
import os, random, sys
target = int(sys.argv[1]) * 1000000
rng = random.Random(27)
ad = b"ATCTCTCTCTTTTCCTCCTCCTCCGTTGTTGTTGTTGAGAGAGAT"
table = bytes.maketrans(bytes(range(256)), b"ACGT" * 64)
total = planted = 0
zmw = 0
with open("reads.fa", "wb") as f:
    while total < target:
        zmw += 1
        start = 0
        for _ in range(rng.randint(1, 3)):
            parts = [os.urandom(rng.randint(2000, 6000)).translate(table) for _ in range(rng.randint(1, 5))]
            seq = ad.join(parts)
            planted += len(parts) - 1
            name = f">m1/{zmw}/{start}_{start + len(seq)}\n".encode()
            f.write(name)
            for i in range(0, len(seq), 80):
                f.write(seq[i:i + 80] + b"\n")
            start += len(seq) + 100
            total += len(seq)
print(planted)
PY
}

printf '%6s  %-19s %-19s %-19s %7s %9s %11s\n' Mbp "indexer wall/CPU" "aligner wall/CPU" "cleaver wall/CPU" share "peak MiB" hits/planted
for mbp in $sizes; do
    planted=$(gen "$mbp")
    rm -f reads.fa.tesklrcleaver.kdx
    BENCH=$W PATH="$W/real:$PATH" "$bin/tesklrcleaver" reads.fa > out.fa 2> run.log
    hits=$(awk '/Bell Adaptor Mappings/ {print $5}' run.log)
    rm -f reads.fa.tesklrcleaver.kdx
    # the cleaver's own work: the fastest of three replayed runs
    for try in 1 2 3; do
        BENCH=$W PATH="$W/replay:$PATH" /usr/bin/time -f "%e %U %S %M" -o own$try.time "$bin/tesklrcleaver" reads.fa > out2.fa 2> /dev/null
        cmp -s out.fa out2.fa || { echo "replayed run differs" >&2; exit 1; }
    done
    sort -n own?.time | head -1 > own.time
    read -r iw iu is im < teskindex.time
    read -r aw au as am < teskalign.time
    read -r ow ou os om < own.time
    awk -v m="$mbp" -v iw="$iw" -v ic="$(echo "$iu + $is" | bc)" -v aw="$aw" -v ac="$(echo "$au + $as" | bc)" \
        -v ow="$ow" -v oc="$(echo "$ou + $os" | bc)" -v om="$om" -v h="$hits" -v p="$planted" 'BEGIN {
        printf "%6d  %8.2f/%-10.2f %8.2f/%-10.2f %8.2f/%-10.2f %6.1f%% %9.1f %11s\n",
               m, iw, ic, aw, ac, ow, oc, 100 * ow / (iw + aw + ow), om / 1024, h "/" p }'
    rm -f saved.sam reads.fa out.fa out2.fa
done
