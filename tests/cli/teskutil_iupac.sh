#!/bin/bash
# teskutil iupac: IUPAC letters per mode, indels, line layout, the per-sequence
# log, BED relocation; cross-checked with bcftools consensus and bedtools getfasta.
set -uo pipefail
. "$TESK_TESTS/cli/lib.sh"
U="$TESK_BIN/teskutil"
cd "$TMP" || fail "cd"

# A random reference with 70-base lines and a one-sample VCF of SNPs (0/1, 1/1,
# 1/2, 0/0, ./.) and homozygous indels at least 20 bases apart, FORMAT in two
# layouts, MLEAF in INFO, CRLF line ends on half the lines.
python3 - <<'PY'
import random
rng = random.Random(21)
seqs = {"chr1": "".join(rng.choice("ACGT") for _ in range(3000)),
        "chr2": "".join(rng.choice("ACGT") for _ in range(2000))}
with open("ref.fa", "w") as f:
    for n, s in seqs.items():
        f.write(">%s desc\n" % n + "".join(s[i:i + 70] + "\n" for i in range(0, len(s), 70)))
hdr = ["##fileformat=VCFv4.2", '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">',
       '##FORMAT=<ID=DP,Number=1,Type=Integer,Description="Depth">',
       '##INFO=<ID=MLEAF,Number=A,Type=Float,Description="x">']
hdr += ["##contig=<ID=%s,length=%d>" % (n, len(s)) for n, s in seqs.items()]
hdr.append("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1")
lines, indel_lines = [], []
for n, s in seqs.items():
    pos = 30
    while pos < len(s) - 40:
        ref = s[pos - 1]
        others = [b for b in "ACGT" if b != ref]
        kind = rng.choice(["het", "hom", "multi", "ref", "nocall", "del", "ins"])
        if kind in ("het", "hom", "ref", "nocall"):
            gt = {"het": "0/1", "hom": "1|1", "ref": "0/0", "nocall": "./."}[kind]
            alt = rng.choice(others)
        elif kind == "multi":
            gt, alt = "1/2", ",".join(rng.sample(others, 2))
        elif kind == "del":
            k = rng.randint(2, 6)
            ref, alt, gt = s[pos - 1:pos - 1 + k], s[pos - 1], "1/1"
        else:
            alt, gt = ref + "".join(rng.choice("ACGT") for _ in range(rng.randint(1, 5))), "1/1"
        fmt, smp = ("GT:DP", gt + ":9") if pos % 2 else ("DP:GT", "9:" + gt)
        l = "\t".join([n, str(pos), ".", ref, alt, "50", "PASS", "MLEAF=1.00", fmt, smp])
        lines.append(l)
        if kind in ("del", "ins"):
            indel_lines.append(l)
        pos += rng.randint(20, 60)
with open("v.vcf", "w") as f:
    for i, l in enumerate(hdr + lines):
        f.write(l + ("\r\n" if i % 2 and i > len(hdr) else "\n"))
open("indels.vcf", "w").write("\n".join(hdr + indel_lines) + "\n")
# BED regions clear of every indel's reference span, with a track line and a
# comment, 3, 6 and 12 columns.
spans = {n: [] for n in seqs}
for l in indel_lines:
    c, p, _, r, a = l.split("\t")[:5]
    spans[c].append((int(p) - 1, int(p) - 1 + len(r)))
with open("regions.bed", "w") as f:
    f.write("track name=x\n# a comment\n")
    for n, s in seqs.items():
        for k in range(40):
            st = rng.randint(0, len(s) - 100)
            en = st + rng.randint(5, 90)
            if any(st < e and b < en for b, e in spans[n]):
                continue
            cols = [n, str(st), str(en)]
            if k % 3 == 1:
                cols += ["r%d" % k, "7.5", "-"]
            if k % 3 == 2:
                cols += ["r%d" % k, "0", "+", str(st), str(en), "0,0,0", "1", str(en - st), "0"]
            f.write("\t".join(cols) + "\n")
PY

# -g -i equals bcftools consensus -I on this sample (line breaks removed).
bgzip -c v.vcf >v.vcf.gz && bcftools index v.vcf.gz || fail "bcftools index"
bcftools consensus -I -s S1 -f ref.fa v.vcf.gz >bcf.fa 2>bcf.err || fail "bcftools consensus: $(cat bcf.err)"
"$U" iupac -g -i v.vcf ref.fa >ours.fa 2>log || fail "iupac -g -i: $(cat log)"
flat() { awk '/^>/ { if (s) print s; print; s = ""; next } { s = s $0 } END { print s }' "$1"; }
diff <(flat bcf.fa) <(flat ours.fa) >diff.txt || fail "iupac -g -i differs from bcftools consensus: $(head -c 600 diff.txt)"
awk '!/^>/ && length($0) > 60 { exit 1 }' ours.fa || fail "lines over 60 bases"
awk '/^>/ { short = 0; next } short { exit 1 } length($0) < 60 { short = 1 }' ours.fa || fail "a short line inside a sequence"
grep -qx "File	Chromosome	Length	New Length	SNPS	Ns	Indels	Errors" log || fail "-i heading: $(cat log)"
n1=$(grep -c $'^chr1\t' v.vcf)
grep -qP '^ref\.fa\tchr1\t3000\t\d+\t\d+\t0\t\d+\t0$' log || fail "chr1 log line: $(cat log)"
grep -q '^VCF Load Complete$' log && grep -q '^Done\.$' log || fail "log frame: $(cat log)"

# Letters of one site per mode and genotype (REF A at position 3 of AAAAA, or a).
printf '>c1\nAAAAA\n>c2 lower\naaaaa\n>c3\nAANAA\n' >five.fa
site() { # genotype alt [info] [format]
  printf '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n'
  for c in c1 c2 c3; do printf '%s\t3\t.\tA\t%s\t60\t.\t%s\t%s\t%s\n' $c "$2" "${3:-.}" "${4:-GT}" "$1"; done
}
# mode | genotype | alt | info | format | letters at c1, c2, c3
while IFS='|' read -r mode gt alt info format want; do
  site "$gt" "$alt" "$info" "$format" >s.vcf
  got=$("$U" iupac $mode s.vcf five.fa 2>/dev/null | grep -v '^>' | cut -c3 | tr -d '\n')
  [ "$got" = "$want" ] || bad "iupac $mode GT $gt ALT $alt INFO $info: got $got, want $want"
done <<'CASES'
|0/1|G|.|GT|RrR
-g|0/1|G|.|GT|RrR
-h|0/1|G|.|GT|AaN
|1/1|G|.|GT|RrG
-g|1/1|G|.|GT|GgG
-h|1/1|G|.|GT|GgG
-g|1/2|G,T|.|GT|KkK
-g|0/0|G|.|GT|AaN
-g|./.|G|.|GT|AaN
-g|1/1|G|AF=0.5|.|RrR
-g|0/1|G|AF=1|.|GgG
-g|0/1|G|MLEAF=1|GT|RrR
-g|1/1|G|.|.|RrR
-g|1/1|*|.|GT|AaN
-g|4/4|G|.|GT|AaN
-g|11/1|G|.|GT|AaN
CASES

# -s picks the sample's GT; without -s the first sample's (no AF).
printf '#\nc1\t2\t.\tA\tG\t.\t.\t.\tGT\t0/0\t1/1\nc1\t4\t.\tA\tT\t.\t.\t.\tDP:GT\t3:0/1\t3:./.\n' >two.vcf
[ "$("$U" iupac -g -s 2 two.vcf five.fa 2>/dev/null | sed -n 2p)" = AGAAA ] || bad "-s 2"
[ "$("$U" iupac -g two.vcf five.fa 2>/dev/null | sed -n 2p)" = AAAWA ] || bad "first sample"

# -q drops low-quality SNPs ('.' passes); -w reads a wgsim list.
printf '#\nc1\t2\t.\tA\tG\t29.9\t.\tAF=1\nc1\t4\t.\tA\tT\t.\t.\tAF=1\n' >q.vcf
[ "$("$U" iupac -g q.vcf five.fa 2>/dev/null | sed -n 2p)" = AAATA ] || bad "-q 30 default"
[ "$("$U" iupac -g -q 20 q.vcf five.fa 2>/dev/null | sed -n 2p)" = AGATA ] || bad "-q 20"
printf 'c1\t2\tA\tR\t+\nc1\t3\t-\tAT\t-\nc1\t4\tA\tC\t-\nc1\t5\tA\t*\t-\n' >w.txt
[ "$("$U" iupac -w -g w.txt five.fa 2>/dev/null | sed -n 2p)" = ARACA ] || bad "-w"

# A line of 61 bases becomes 60 + 1; two files follow each other without an
# empty line; an unknown sequence is copied with X and '.' as N, case kept.
python3 -c "print('>c1\n' + 'A' * 61)" >long.fa
printf '>other\nACxX.t\n' >other.fa
"$U" iupac s.vcf long.fa other.fa >two.fa 2>two.log || bad "two files"
printf '>c1\n%s\nA\n>other\nACnNNt\n' "$(printf 'A%.0s' $(seq 60))" | diff - two.fa >/dev/null || bad "layout: $(cat two.fa)"
! grep -qP '^other.fa\t' two.log || bad "a log line for an unchanged sequence"

# A reference mismatch is counted and warned about at most nine times per sequence.
{ printf '#\n'; for p in $(seq 1 12); do printf 'm\t%d\t.\tC\tG\t.\t.\tAF=1\n' $p; done; } >mm.vcf
printf '>m\nAAAAAAAAAAAA\n' >m.fa
"$U" iupac mm.vcf m.fa >/dev/null 2>mm.log || bad "mismatch run"
[ "$(grep -c 'does not match vcf reference base C' mm.log)" = 9 ] || bad "mismatch warnings: $(cat mm.log)"
grep -qP '^m.fa\tm\t12\t12\t0\t12$' mm.log || bad "mismatch log line: $(cat mm.log)"

# An unsorted VCF is sorted, with a warning, and its SNPs still land.
printf '#\nc1\t4\t.\tA\tG\t.\t.\tAF=1\nc2\t1\t.\tA\tG\t.\t.\tAF=1\nc1\t2\t.\tA\tT\t.\t.\tAF=1\n' >uns.vcf
"$U" iupac -g uns.vcf five.fa >uns.fa 2>uns.log || bad "unsorted run"
grep -q '^# Warning: .*not sorted' uns.log || bad "unsorted: no warning: $(cat uns.log)"
[ "$(sed -n 2p uns.fa)" = ATAGA ] || bad "unsorted: $(cat uns.fa)"

# BED relocation: with the indels applied, every region reads the same bases
# from the new reference as from the old; without -i the records stay.
"$U" iupac -i indels.vcf ref.fa regions.bed >ind.fa 2>ind.log || fail "relocation run: $(cat ind.log)"
grep -qF "Relocated regions.bed to new.regions.bed  " ind.log || fail "relocation log: $(cat ind.log)"
head -2 new.regions.bed | diff - <(printf 'track name=x\n# a comment\n') >/dev/null || fail "kept lines first"
samtools faidx ind.fa 2>/dev/null || fail "samtools faidx of the output"
grep -v '^[t#]' regions.bed | cut -f1-3 >old.bed
grep -v '^[t#]' new.regions.bed | cut -f1-3 >new.bed
bedtools getfasta -tab -fi ref.fa -bed old.bed 2>/dev/null | cut -f2 >old.txt
bedtools getfasta -tab -fi ind.fa -bed new.bed 2>/dev/null | cut -f2 | sort >new.txt
sort old.txt | diff - new.txt >diff.txt || fail "relocated regions read other bases: $(head diff.txt)"
[ "$(wc -l <old.bed)" = "$(wc -l <old.txt)" ] && [ -s old.txt ] || fail "getfasta count"
awk -F'\t' 'NR > 2 { n[NF]++ } END { if (!(n[3] && n[6] && n[12])) exit 1 }' new.regions.bed || fail "column counts"
grep -P '\t0,0,0\t1\t' new.regions.bed >/dev/null || fail "columns 9 to 12 lost"
"$U" iupac indels.vcf ref.fa regions.bed >/dev/null 2>/dev/null || fail "run without -i"
diff <(grep -v '^[t#]' regions.bed | sort) <(grep -v '^[t#]' new.regions.bed | sort) >/dev/null ||
  fail "records moved by indels that were not applied"

# Output that cannot be written: message and status 255.
expect_status 255 "/dev/full" "$U" iupac s.vcf five.fa >/dev/full 2>full.err
grep -q 'Error writing' full.err || fail "/dev/full message: $(cat full.err)"
end_checks
echo "teskutil_iupac: ok"
