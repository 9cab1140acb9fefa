#!/usr/bin/env bash
# tesklrcorrector against racon on the same short reads and alignments. Long
# reads of 4 to 16 kb, at least 20 Mbp in all, are cut by script from both
# strands of the Klebsiella pneumoniae MGH78578 chromosome (Debian's
# kleborate-examples) with about 10% errors (4% substitutions, 3% deletions,
# 3% insertions); art_illumina simulates 30x of 2 x 150 bp pairs (400 bp
# fragments) from the chromosome; bwa mem (4 threads) aligns them to the long
# reads and tesksort sorts and indexes the BAM. Then, timed:
#   tesklrcorrector -in aln.bam -fasta lr.fa
#   racon -t 1 short.fq aln.sam lr.fa        (pairs renamed _1 and _2 for racon)
# and the error rate left in each output (minimap2 -c of every corrected read
# against its error-free piece: NM over aligned bases) with the bases aligned.
# Run by hand from a built tree:  bash bench/lrcorrect.sh [Mbp]  (default 20);
# KEEP=1 keeps the work folder (its path is printed).
# Needs (Debian): kleborate-examples art-nextgen-simulation-tools bwa samtools
# racon minimap2 python3 xz-utils time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${TESK_BIN:-$here/../build/bin}" && pwd)
mbp=${1:-20}
for t in art_illumina bwa samtools racon minimap2 python3 xz /usr/bin/time; do
    command -v "$t" > /dev/null || { echo "$t is not installed" >&2; exit 1; }
done
src=/usr/share/doc/kleborate/examples/data/MGH78578.fna.xz
[ -f "$src" ] || { echo "$src is missing (Debian package kleborate-examples)" >&2; exit 1; }
W=$(mktemp -d "${TMPDIR:-/tmp}/lrcorrectbench.XXXXXX")
if [ "${KEEP:-0}" = 1 ]; then echo "work folder $W"; else trap 'rm -rf "$W"' EXIT; fi
cd "$W"

# the chromosome: the longest record
xz -dc "$src" | python3 -c '
import sys
recs, name, seq = [], None, []
for line in sys.stdin:
    if line.startswith(">"):
        if name: recs.append((name, "".join(seq)))
        name, seq = line[1:].split()[0], []
    else:
        seq.append(line.strip().upper())
recs.append((name, "".join(seq)))
name, s = max(recs, key=lambda r: len(r[1]))
print(">chromosome\n" + s)' > genome.fa

python3 - "$mbp" <<'PY'
import random, sys
target = int(sys.argv[1]) * 1000000
rng = random.Random(26)
genome = open("genome.fa").read().split("\n", 1)[1].replace("\n", "")
comp = str.maketrans("ACGT", "TGCA")
subst = {b: [c for c in "ACGT" if c != b] for b in "ACGT"}
total = n = 0
with open("lr.fa", "w") as lr, open("truth.fa", "w") as truth:
    while total < target:
        n += 1
        length = rng.randint(4000, 16000)
        start = rng.randrange(0, len(genome) - length)
        t = genome[start:start + length]
        if rng.random() < 0.5:
            t = t.translate(comp)[::-1]
        out = []
        for b in t:
            r = rng.random()
            if r < 0.04:
                out.append(rng.choice(subst.get(b, "ACGT")))
            elif r < 0.07:
                pass
            elif r < 0.10:
                out.append(b + rng.choice("ACGT"))
            else:
                out.append(b)
        s = "".join(out)
        lr.write(">lr%d\n%s\n" % (n, s))
        truth.write(">lr%d\n%s\n" % (n, t))
        total += len(s)
PY

art_illumina -ss HS25 -i genome.fa -p -l 150 -f 30 -m 400 -s 30 -rs 26 -na -q -o sr > art.log
bwa index lr.fa 2> bwa.log
bwa mem -t 4 lr.fa sr1.fq sr2.fq 2>> bwa.log > aln.sam
samtools view -b -o unsorted.bam aln.sam
"$bin/tesksort" -i -o aln.bam unsorted.bam > sort.log 2>&1
# racon wants one read file with a unique name per read: the mates get _1 and
# _2, in the reads and in the same alignments
awk 'NR % 4 == 1 { sub(/\/1$/, ""); $1 = $1 "_1" } { print }' sr1.fq > short.fq
awk 'NR % 4 == 1 { sub(/\/2$/, ""); $1 = $1 "_2" } { print }' sr2.fq >> short.fq
awk 'BEGIN { OFS = "\t" } /^@/ { print; next } { $1 = $1 (int($2 / 64) % 2 ? "_1" : "_2"); print }' aln.sam > racon.sam

rate() {  # error rate, aligned bases
    minimap2 -c -t 4 truth.fa "$1" 2> /dev/null | awk '$1 == $6 && /tp:A:P/ {
        for (i = 13; i <= NF; i++) if ($i ~ /^NM:i:/) nm += substr($i, 6); n += $11 }
        END { printf "%.4f %d\n", nm / n, n }'
}
timed() {  # timed NAME COMMAND...: wall seconds and peak KiB in NAME.time
    local name=$1; shift
    /usr/bin/time -f "%e %M" -o "$name.time" "$@"
}
timed corrector "$bin/tesklrcorrector" -in aln.bam -fasta lr.fa -out corrected.fa 2> corrector.log
timed racon racon -t 1 short.fq racon.sam lr.fa > racon.fa 2> racon.log

printf 'long reads %s Mbp (%d reads), short pairs %d\n' "$(awk '!/^>/ { n += length($0) } END { printf "%.1f", n / 1e6 }' lr.fa)" \
    "$(grep -c '^>' lr.fa)" "$(($(wc -l < sr1.fq) / 4))"
read -r r0 n0 <<< "$(rate lr.fa)"
printf '%-16s %9s %10s %11s %14s\n' program "wall s" "peak MiB" "error rate" "aligned bases"
printf '%-16s %9s %10s %11s %14s\n' input - - "$r0" "$n0"
for p in corrector racon; do
    read -r wall kib < "$p.time"
    out=$([ "$p" = corrector ] && echo corrected.fa || echo racon.fa)
    read -r r n <<< "$(rate "$out")"
    printf '%-16s %9s %10d %11s %14s\n' "$([ "$p" = corrector ] && echo tesklrcorrector || echo 'racon -t 1')" \
        "$wall" $((kib / 1024)) "$r" "$n"
done
