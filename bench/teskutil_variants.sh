#!/bin/bash
# teskutil iupac -g -i against bcftools consensus -I -s on the Klebsiella
# pneumoniae HS11286 chromosome (Debian kleborate-examples) with 100,000 SNPs
# and indels planted by script, and teskutil genejunctions on synthetic
# annotations of 10,000 and 20,000 transcripts, in one run.
# Usage: bench/teskutil_variants.sh [build/bin folder]
# Prints wall and CPU seconds and peak memory per run; checks that iupac and
# bcftools give the same sequence.
set -euo pipefail
BIN=$(cd "${1:-build/bin}" && pwd)
KLEB=/usr/share/doc/kleborate/examples/data/Klebs_HS11286.fna.xz
[ -r "$KLEB" ] || { echo "$KLEB missing: apt-get install kleborate-examples" >&2; exit 1; }
W=$(mktemp -d "${TMPDIR:-/tmp}/variantbench.XXXXXX")
[ -n "${KEEP:-}" ] || trap 'rm -rf "$W"' EXIT
cd "$W"
xz -dc "$KLEB" | awk '/^>/ { n++ } n == 1' >ref.fa

python3 - <<'PY'
import random
rng = random.Random(2026)
seq = "".join(l.strip() for l in open("ref.fa") if not l.startswith(">")).upper()
name = open("ref.fa").readline()[1:].split()[0]
out = open("v.vcf", "w")
out.write("##fileformat=VCFv4.2\n##contig=<ID=%s,length=%d>\n" % (name, len(seq)))
out.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
out.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n")
pos, n = 20, 0
step = (len(seq) - 100) // 100000
while n < 100000 and pos < len(seq) - 30:
    ref = seq[pos - 1]
    r = rng.random()
    if ref not in "ACGT":
        pos += 1
        continue
    if r < 0.8:
        alt = rng.choice([b for b in "ACGT" if b != ref])
        gt = "0/1" if r < 0.4 else "1/1"
        line = (pos, ref, alt, gt)
    elif r < 0.9:
        k = rng.randint(2, 8)
        line = (pos, seq[pos - 1:pos - 1 + k], ref, "1/1")
    else:
        line = (pos, ref, ref + "".join(rng.choice("ACGT") for _ in range(rng.randint(1, 8))), "1/1")
    out.write("%s\t%d\t.\t%s\t%s\t60\tPASS\t.\tGT\t%s\n" % ((name,) + line))
    n += 1
    pos += rng.randint(12, 2 * step - 12)
# Annotations: transcripts of 2 to 10 exons of 40 to 400 bases with introns of
# 60 to 2000, placed at random on the chromosome.
for count in (10000, 20000):
    with open("genes%d.txt" % count, "w") as g:
        for t in range(count):
            nex = rng.randint(2, 10)
            p = rng.randint(0, len(seq) - 30000)
            ex = []
            for _ in range(nex):
                l = rng.randint(40, 400)
                ex.append((p, p + l))
                p += l + rng.randint(60, 2000)
            g.write("\t".join(["NM_%d" % t, name, "+", str(ex[0][0]), str(ex[-1][1]), str(ex[0][0]), str(ex[-1][1]),
                               str(nex), ",".join(str(a) for a, b in ex) + ",", ",".join(str(b) for a, b in ex) + ","]) + "\n")
PY
bgzip -c v.vcf >v.vcf.gz && bcftools index v.vcf.gz
measure() { # label command...
  /usr/bin/time -f "%e %U %S %M" -o t.txt "${@:2}"
  read -r wall user sys rss <t.txt
  printf '%-34s wall %6.2f s  cpu %6.2f s  peak %7d KiB\n' "$1" "$wall" "$(echo "$user + $sys" | bc)" "$rss"
}
echo "# $(grep -vc '^#' v.vcf) variants on $(grep -v '^>' ref.fa | tr -d '\n' | wc -c) bases"
measure "bcftools consensus -I -s S1" sh -c 'bcftools consensus -I -s S1 -f ref.fa v.vcf.gz >bcf.fa 2>bcf.log'
measure "teskutil iupac -g -i" sh -c "'$BIN/teskutil' iupac -g -i v.vcf ref.fa >ours.fa 2>ours.log"
flat() { grep -v '^>' "$1" | tr -d '\n' | md5sum | cut -d' ' -f1; }
[ "$(flat bcf.fa)" = "$(flat ours.fa)" ] && echo "# same sequence" || echo "# SEQUENCES DIFFER"

"$BIN/teskindex" ref.kdx ref.fa >/dev/null 2>&1
for count in 10000 20000; do
  measure "genejunctions -l 100, $count tx" sh -c "'$BIN/teskutil' genejunctions -l 100 ref.kdx genes$count.txt >j$count.fa 2>j.log"
  echo "#   records written: $(grep -c '^>' j$count.fa)"
done
