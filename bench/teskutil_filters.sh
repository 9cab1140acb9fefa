#!/bin/bash
# Compares teskutil's line filters with their peers on generated data, in one
# run: qfilter with `samtools view -q` and extractsv with `samtools view -f 1
# -F 0x40E` (one thread each) on a SAM of 10 million lines, fafilt with `seqtk
# seq -L` on a FASTA of 1 GB, rename with `bcftools annotate --rename-chrs` on
# a VCF of 5 million lines.
# Usage: bench/teskutil_filters.sh [teskutil binary] [scale]
# scale 1 gives the sizes above; 0.1 a tenth of each. Prints wall and CPU
# seconds and peak memory of both sides and the ratios teskutil/peer (below 1
# is better), then teskutil's peak memory on a tenth of each input, to show
# that it does not grow with the input.
set -euo pipefail
U=$(readlink -f "${1:-build/bin/teskutil}")
SCALE=${2:-1}
W=$(mktemp -d "${TMPDIR:-/tmp}/utilbench.XXXXXX")
trap 'rm -rf "$W"' EXIT
cd "$W"

# One tenth of each input is generated, the whole made of ten copies (pairs stay
# adjacent; contig and record names repeat, which none of the tools minds).
python3 - "$SCALE" <<'PY'
import random, sys
scale = float(sys.argv[1])
rng = random.Random(7)
bases = "ACGT"
# SAM: pairs of every kind, 150-base reads
n = int(1_000_000 * scale) // 2
seq = "".join(rng.choice(bases) for _ in range(150)); qual = "I" * 150
with open("part.sam", "w") as f:
    f.write("@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chr1\tLN:250000000\n@SQ\tSN:chr2\tLN:250000000\n")
    flags = [(99, 147, "=", "chr1"), (97, 145, "=", "chr1"), (65, 129, "chr2", "chr2"), (73, 133, "=", "chr1"), (1121, 1169, "=", "chr1")]
    for i in range(n):
        f1, f2, rn, c2 = rng.choice(flags)
        p1, p2 = rng.randint(1, 2e8), rng.randint(1, 2e8)
        q1, q2 = rng.choice((0, 10, 30, 60)), rng.choice((0, 10, 30, 60))
        f.write("r%d\t%d\tchr1\t%d\t%d\t150M\t%s\t%d\t0\t%s\t%s\tAS:i:0\n" % (i, f1, p1, q1, rn, p2, seq, qual))
        f.write("r%d\t%d\t%s\t%d\t%d\t150M\t%s\t%d\t0\t%s\t%s\tAS:i:0\n" % (i, f2, c2, p2, q2, "=" if rn == "=" else "chr1", p1, seq, qual))
# FASTA: contigs of 100 to 5000 bases in lines of 80
size = 0
target = int(100 * 1024 * 1024 * scale)
block = "".join(rng.choice(bases) for _ in range(100000))
with open("part.fa", "w") as f:
    k = 0
    while size < target:
        L = rng.randint(100, 5000); s = rng.randint(0, 100000 - L)
        text = ">contig%d\n" % k + "".join(block[s + j:s + min(j + 80, L)] + "\n" for j in range(0, L, 80))
        f.write(text); size += len(text); k += 1
# VCF on RefSeq names with its report
rows = [("%d" % c, "NC_%06d.1" % c, "chr%d" % c) for c in range(1, 23)]
with open("report.txt", "w") as f:
    f.write("# Sequence-Name\tSequence-Role\tAssigned-Molecule\tAssigned-Molecule-Location/Type\tGenBank-Accn\t"
            "Relationship\tRefSeq-Accn\tAssembly-Unit\tSequence-Length\tUCSC-style-name\n")
    for name, acc, ucsc in rows:
        f.write("%s\tassembled-molecule\t%s\tChromosome\tCM%s\t=\t%s\tPrimary\t250000000\t%s\n" % (name, name, name, acc, ucsc))
with open("regions.txt", "w") as f:
    f.write("# Region-Name\tChromosome\tChromosome-Start\tChromosome-Stop\tScaffold-Role\tScaffold-GenBank-Accn\t"
            "Scaffold-RefSeq-Accn\tAssembly-Unit\nR\t1\t1\t2\talt-scaffold\tKI1\tNT_1\tALT\n")
with open("map.txt", "w") as f:
    for name, acc, ucsc in rows: f.write("%s %s\n" % (acc, ucsc))
nv = int(500_000 * scale)
with open("head.vcf", "w") as f:
    f.write('##fileformat=VCFv4.2\n##INFO=<ID=DP,Number=1,Type=Integer,Description="Depth">\n')
    for name, acc, ucsc in rows: f.write("##contig=<ID=%s,length=250000000>\n" % acc)
    f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
with open("part.vcf", "w") as f:
    per = -(-nv // len(rows))
    for name, acc, ucsc in rows:
        for i in range(per):
            f.write("%s\t%d\t.\tA\tC\t50\tPASS\tDP=%d\n" % (acc, 1000 + 37 * i, i % 90))
PY
{ cat part.sam; for i in $(seq 9); do grep -v '^@' part.sam; done; } > in.sam
for i in $(seq 10); do cat part.fa; done > in.fa
{ cat head.vcf; for i in $(seq 10); do cat part.vcf; done; } > in.vcf
cat head.vcf part.vcf > small.vcf
head -c "$(stat -c %s part.sam)" part.sam > small.sam
cp part.fa small.fa
cat in.sam in.fa in.vcf > /dev/null   # into the page cache
printf 'SAM %d lines, FASTA %d bytes, VCF %d lines\n' "$(wc -l < in.sam)" "$(stat -c %s in.fa)" "$(wc -l < in.vcf)"

# Runs a command (a shell text) with output to a file; prints "wall cpu maxrss_kb".
measure() {
  /usr/bin/time -f '%e %U %S %M' -o time bash -c "$1" > out 2>/dev/null
  awk '{ printf "%s %.2f %s", $1, $2 + $3, $4 }' time
}
printf '%-10s %8s %8s %8s %8s %9s %9s %7s %7s %9s\n' filter t_wall p_wall t_cpu p_cpu t_rss_kb p_rss_kb wall_r cpu_r t_rss_0.1
row() {
  local name=$1 ours=$2 peer=$3 small=$4
  read -r tw tc tm <<< "$(measure "$ours")"
  read -r pw pc pm <<< "$(measure "$peer")"
  read -r _ _ sm <<< "$(measure "$small")"
  printf '%-10s %8s %8s %8s %8s %9s %9s %7.3f %7.3f %9s\n' "$name" "$tw" "$pw" "$tc" "$pc" "$tm" "$pm" \
    "$(echo "$tw / $pw" | bc -l)" "$(echo "$tc / $pc" | bc -l)" "$sm"
}
row qfilter "$U qfilter 30 < in.sam" "samtools view -h -q 30 in.sam" "$U qfilter 30 < small.sam"
row extractsv "$U extractsv < in.sam" "samtools view -f 1 -F 0x40E in.sam" "$U extractsv < small.sam"
row fafilt "$U fafilt -l 500 in.fa" "seqtk seq -L 500 in.fa" "$U fafilt -l 500 small.fa"
row rename "$U rename --id UCSC-style-name report.txt regions.txt in.vcf" \
  "bcftools annotate -Ov --rename-chrs map.txt in.vcf" "$U rename --id UCSC-style-name report.txt regions.txt small.vcf"
