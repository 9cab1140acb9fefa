#!/usr/bin/env bash
# Demultiplexing speed: teskbarcode against cutadapt (-j 1) and axe-demux on
# single-end 150-base reads with 96 8-base 5' tags (about 5% of them with one
# tag error), plain and gzip input, each tool writing one file per tag, in one
# run. Run by hand from a built tree:  bash bench/barcode.sh [reads]
# (default 10 million). Prints per run reads per wall second, reads per CPU
# second (user + system time, read-ahead threads included) and peak memory,
# then whether the per-tag counts of the three tools agree (the tags are 4 or
# more apart, so a read with one error has one nearest tag for every tool).
# Needs: cutadapt axe-demultiplexer python3 time (Debian).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${TESK_BIN:-$here/../build/bin}
n=${1:-10000000}
for p in cutadapt axe-demux /usr/bin/time; do
    command -v "$p" > /dev/null || { echo "$p is not installed" >&2; exit 1; }
done
W=$(mktemp -d "${TMPDIR:-/tmp}/barcodebench.XXXXXX")
trap 'rm -rf "$W"' EXIT
cd "$W"

# Up to 500,000 distinct reads, repeated up to the count asked for.
python3 - "$n" <<'PY'
import random, sys
n = int(sys.argv[1])
random.seed(17)
tags = []
while len(tags) < 96:
    t = "".join(random.choices("ACGT", k=8))
    if all(sum(a != b for a, b in zip(t, u)) >= 4 for u in tags):
        tags.append(t)
with open("tags.txt", "w") as f:
    f.write("Distance 3\nFormat 5\n")
    f.writelines("bc%02d\t%s\n" % (i, t) for i, t in enumerate(tags))
with open("tags.fa", "w") as f:
    f.writelines(">bc%02d\n%s\n" % (i, t) for i, t in enumerate(tags))
with open("axe.tsv", "w") as f:
    f.writelines("%s\tbc%02d\n" % (t, i) for i, t in enumerate(tags))
quals = "".join(chr(33 + q) for q in range(30, 42))
with open("part.fq", "w") as out:
    for r in range(min(n, 500000)):
        t = random.choice(tags)
        if random.random() < 0.05:
            p = random.randrange(8)
            t = t[:p] + random.choice([c for c in "ACGT" if c != t[p]]) + t[p + 1:]
        seq = t + "".join(random.choices("ACGT", k=142))
        out.write("@SIM:%d\n%s\n+\n%s\n" % (r, seq, "".join(random.choices(quals, k=150))))
PY
parts=$(( (n + 499999) / 500000 ))
for ((i = 0; i < parts; i++)); do cat part.fq; done | head -n $((4 * n)) > reads.fq
rm part.fq
gzip -1 -c reads.fq > reads.fq.gz

printf '%-12s %-6s %14s %14s %12s\n' tool input "reads/s" "reads/CPU s" "peak MB"
# run NAME INPUT COMMAND...: one timed run writing into a fresh out/
run() {
    local name=$1 input=$2
    shift 2
    rm -rf out
    mkdir out
    /usr/bin/time -f "%e %U %S %M" -o time.txt "$@" > "$name.log" 2>&1 || { cat "$name.log" >&2; exit 1; }
    read -r e u s m < time.txt
    awk -v n="$n" -v e="$e" -v c="$(echo "$u $s" | awk '{print $1 + $2}')" -v m="$m" -v t="$name" -v i="$input" \
        'BEGIN { printf "%-12s %-6s %14.0f %14.0f %12.1f\n", t, i, n / e, n / c, m / 1024 }'
}
counts() {  # per tag ID "id count", sorted, NC as "NC"
    case $1 in
    teskbarcode) sed -n '/^ID\tTag\tCount$/,/^NC\t/p' teskbarcode.log | awk 'NR > 1 { print $1, $3 }' ;;
    cutadapt) for f in out/*.fq; do b=$(basename "$f" .fq); [ "$b" = unknown ] && b=NC; echo "$b $(($(wc -l < "$f") / 4))"; done ;;
    axe) awk -F '\t' 'NR > 1 { print ($1 == "N" ? "NC" : $2), $3 }' out/table.tsv ;;
    esac | sort
}
for input in reads.fq reads.fq.gz; do
    kind=plain; [ "$input" = reads.fq.gz ] && kind=gzip
    run teskbarcode "$kind" "$bin/teskbarcode" -b tags.txt -d out -F STDFQ -f "$input"
    counts teskbarcode > teskbarcode.counts
    run cutadapt "$kind" cutadapt -j 1 -e 1 --no-indels -g ^file:tags.fa -o "out/{name}.fq" "$input"
    counts cutadapt > cutadapt.counts
    run axe "$kind" axe-demux -m 1 -z 0 -b axe.tsv -f "$input" -F out/x -t out/table.tsv
    counts axe > axe.counts
    for t in cutadapt axe; do
        if cmp -s teskbarcode.counts "$t.counts"; then echo "  $kind: teskbarcode and $t give the same count for every tag and NC"
        else echo "  $kind: teskbarcode and $t differ:"; diff teskbarcode.counts "$t.counts" | head -5; fi
    done
done
