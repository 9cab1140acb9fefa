#!/bin/bash
# Index build benchmark: teskindex against bwa index on the same FASTA, wall
# time and peak memory from /usr/bin/time -v, on a 5 Mbp bacterial genome
# (Debian package kleborate-examples) and a synthetic 100 Mbp reference.
# Run by hand: bench/index_build.sh [build/bin]   (needs bwa, xz, python3)
set -eu
BIN=${1:-$(dirname "$0")/../build/bin}
BIN=$(cd "$BIN" && pwd)
W=$(mktemp -d); trap 'rm -rf "$W"' EXIT
KLEB=/usr/share/doc/kleborate/examples/data/Klebs_HS11286.fna.xz

measure() {  # label command... -> prints "seconds peakKB"
    local label=$1; shift
    /usr/bin/time -v "$@" > "$W/$label.out" 2> "$W/$label.err" || { cat "$W/$label.err" >&2; exit 1; }
    local wall peak
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, a, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + a[i]; print s }' "$W/$label.err")
    peak=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$W/$label.err")
    echo "$wall $peak"
}

run() {  # name fasta
    local name=$1 fa=$2
    local size; size=$(stat -c %s "$fa")
    read -r tt tm < <(measure tesk "$BIN/teskindex" "$W/$name.kdx" "$fa")
    read -r bt bm < <(measure bwa bwa index -p "$W/$name.bwa" "$fa")
    local k; k=$(grep -o 'Building with [0-9]*-mer and step of [0-9]*' "$W/tesk.err" || true)
    printf '%-12s %6.1f Mbp | teskindex %7.2fs %8.1f MB (%s) | bwa index %7.2fs %8.1f MB | time ratio %.2f, memory ratio %.2f\n' \
        "$name" "$(echo "$size / 1000000" | bc -l)" "$tt" "$(echo "$tm / 1024" | bc -l)" "$k" \
        "$bt" "$(echo "$bm / 1024" | bc -l)" "$(echo "$tt / $bt" | bc -l)" "$(echo "$tm / $bm" | bc -l)"
}

echo "# $(nproc) processors; teskindex uses all of them (automatic k and step), bwa index one"
if [ -r "$KLEB" ]; then
    xz -dc "$KLEB" > "$W/kleb.fa"
    run klebsiella "$W/kleb.fa"
else
    echo "# $KLEB missing: apt-get install kleborate-examples" >&2
fi
python3 - "$W/synth.fa" <<'PY'
import random, sys
random.seed(11)
with open(sys.argv[1], 'w') as f:
    for c in range(10):
        f.write('>synth%d\n' % (c + 1))
        for _ in range(10_000_000 // 100_000):
            s = ''.join(random.choices('ACGT', k=100_000))
            f.write('\n'.join(s[i:i + 80] for i in range(0, len(s), 80)) + '\n')
PY
run synthetic100 "$W/synth.fa"
