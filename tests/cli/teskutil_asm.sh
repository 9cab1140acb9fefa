#!/bin/bash
# teskutil alttags and rename on an NCBI-style assembly report, regions file,
# FASTA, VCF and BED written here: header tags, excision, report order,
# sequences unchanged (samtools faidx), the tagged FASTA through teskindex and
# teskalign --alt, and VCF renaming as bcftools annotate --rename-chrs does it.
set -uo pipefail
U="$TESK_BIN/teskutil"
B=$TESK_BIN
. "$TESK_TESTS/cli/lib.sh"
T=$TMP
cd "$T" || fail "cd"

python3 - <<'PY'
import random
rng = random.Random(108)
rnd = lambda n: "".join(rng.choice("ACGT") for _ in range(n))
rows = [  # Sequence-Name, Role, Molecule, Location/Type, GenBank, RefSeq, Unit, length, UCSC
    ("1", "assembled-molecule", "1", "Chromosome", "CM000663.2", "NC_000001.11", "Primary", 6000, "chr1"),
    ("6", "assembled-molecule", "6", "Chromosome", "CM000668.2", "NC_000006.12", "Primary", 6000, "chr6"),
    ("MT", "assembled-molecule", "MT", "Mitochondrion", "J01415.2", "NC_012920.1", "non-nuclear", 500, "chrM"),
    ("HSCHR1_CTG1_UNLOCALIZED", "unlocalized-scaffold", "1", "Chromosome", "KI270706.1", "NT_187361.1", "Primary", 300, "chr1_KI270706v1_random"),
    ("HSCHRUN_1", "unplaced-scaffold", "na", "na", "KI270302.1", "NT_187395.1", "Primary", 200, "chrUn_KI270302v1"),
    ("HSCHR6_MHC_ALT", "alt-scaffold", "6", "Chromosome", "KI270758.1", "NT_187513.1", "ALT_REF_LOCI_1", 800, "chr6_alt1"),
    ("HG1_PATCH", "fix-patch", "1", "Chromosome", "KN196472.1", "NW_009646194.1", "PATCHES", 100, "na"),
]
with open("report.txt", "w") as f:
    f.write("# Assembly name:  TEST\n# Sequence-Name\tSequence-Role\tAssigned-Molecule\tAssigned-Molecule-Location/Type\t"
            "GenBank-Accn\tRelationship\tRefSeq-Accn\tAssembly-Unit\tSequence-Length\tUCSC-style-name\r\n")
    for r in rows:
        f.write("\t".join(map(str, r[:5] + ("=",) + r[5:])) + "\r\n")
with open("regions.txt", "w") as f:
    f.write("# Region-Name\tChromosome\tChromosome-Start\tChromosome-Stop\tScaffold-Role\tScaffold-GenBank-Accn\t"
            "Scaffold-RefSeq-Accn\tAssembly-Unit\n")
    f.write("REGION108\t6\t101\t900\talt-scaffold\tKI270758.1\tNT_187513.1\tALT_REF_LOCI_1\n")
seqs = {r[5]: rnd(r[7]) for r in rows}
alt = list(seqs["NC_000006.12"][100:900]); alt[400] = "A" if alt[400] != "A" else "C"
seqs["NT_187513.1"] = "".join(alt)
seqs["HLA-A*01:01:01:01"] = rnd(300)
seqs["chrUn_decoy_1"] = rnd(250)
order = ["NC_012920.1", "HLA-A*01:01:01:01", "NC_000006.12", "NT_187513.1", "NC_000001.11", "NT_187361.1",
         "NT_187395.1", "chrUn_decoy_1", "NW_009646194.1"]
def fasta(path, names, desc=" some description"):
    with open(path, "w") as f:
        for n in names:
            s = seqs[n]
            f.write(">%s%s\n" % (n, desc) + "".join(s[i:i + 70] + "\n" for i in range(0, len(s), 70)))
fasta("genome.fa", order)
fasta("again.fa", ["NC_000006.12", "NC_012920.1", "NC_000006.12", "NC_000001.11"], "")
with open("map.txt", "w") as f:
    for r in rows:
        if r[8] != "na": f.write("%s %s\n" % (r[5], r[8]))
# reads of the shared part of chr6 and its alternate scaffold
with open("alt.fq", "w") as f:
    for i, p in enumerate(range(150, 700, 50)):
        s = seqs["NC_000006.12"][p:p + 100]
        f.write("@shared%d\n%s\n+\n%s\n" % (i, s, ("I" * 9 + "5") * 10))
PY

# Headers: the tags of every kind; names not in the report unchanged; the patch ("na") left out.
"$U" alttags --id UCSC-style-name report.txt regions.txt genome.fa > tagged.fa 2> tagged.err || fail "alttags: $(cat tagged.err)"
grep '^>' tagged.fa > headers.txt
cat > want.txt <<'EOF2'
>chrM tp:circular
>HLA-A*01:01:01:01 some description
>chr6
>chr6_alt1 rg:chr6:101-900 rl:alt-scaffold
>chr1
>chr1_KI270706v1_random rg:chr1 rl:unlocalized
>chrUn_KI270302v1 rl:unplaced
>chrUn_decoy_1 some description
EOF2
cmp -s headers.txt want.txt || fail "alttags headers: $(diff headers.txt want.txt)"
for pair in chr1:NC_000001.11 chr6_alt1:NT_187513.1 chrM:NC_012920.1 chrUn_KI270302v1:NT_187395.1; do
  cmp -s <(samtools faidx tagged.fa "${pair%%:*}" | tail -n +2) <(samtools faidx genome.fa "${pair#*:}" | tail -n +2) ||
    fail "alttags: sequence of ${pair%%:*} differs"
done
grep -q "^#         1 alt-scaffold's$" tagged.err && grep -q "^#         1 fix-patch's$" tagged.err &&
  grep -q "^#         2 with name not in RefSeq-Accn column.$" tagged.err || fail "alttags summary: $(cat tagged.err)"
[ "$(grep "'s$" tagged.err | cut -c13- | tr '\n' ' ')" = "alt-scaffold's assembled-molecule's fix-patch's unlocalized-scaffold's unplaced-scaffold's " ] ||
  fail "alttags role summary order"
# a name found after taking off CHR_ with --original Sequence-Name
printf '>CHR_HSCHR6_MHC_ALT\nACGT\n>CHR_X\nAC\n' > chr.fa
"$U" alttags --original Sequence-Name --id UCSC-style-name report.txt regions.txt chr.fa 2>/dev/null | grep '^>' |
  cmp -s - <(printf '>chr6_alt1 rg:chr6:101-900 rl:alt-scaffold\n>CHR_X\n') || fail "alttags CHR_ prefix"

# Every --excise type leaves out its sequences and nothing else (long option names in any case).
while IFS='|' read -r type gone; do
  "$U" alttags --ID=UCSC-style-name --Excise "$type" report.txt regions.txt genome.fa 2>/dev/null | grep '^>' | cut -c2- |
    cut -d' ' -f1 > kept.txt
  n=$(grep -cxF "$gone" kept.txt); [ "$n" = 0 ] || fail "--excise $type keeps $gone"
  [ "$(wc -l < kept.txt)" = 7 ] || fail "--excise $type: $(wc -l < kept.txt) sequences"
done <<'CASES'
MT|chrM
HLA|HLA-A*01:01:01:01
decoy|chrUn_decoy_1
unplaced|chrUn_KI270302v1
unlocalised|chr1_KI270706v1_random
alt-scaffold|chr6_alt1
CASES

# --reorder: report order for the sequences of the report, the others at once, sequences unchanged.
"$U" alttags --id UCSC-style-name --reorder report.txt regions.txt genome.fa > reorder.fa 2>/dev/null || fail "--reorder"
grep '^>' reorder.fa | cut -c2- | cut -d' ' -f1 | grep -v -e HLA -e decoy | tr '\n' ' ' |
  grep -qx 'chr1 chr6 chrM chr1_KI270706v1_random chrUn_KI270302v1 chr6_alt1 ' || fail "--reorder order: $(grep '^>' reorder.fa)"
cmp -s <(seqtk seq reorder.fa | paste - - | sort) <(seqtk seq tagged.fa | paste - - | sort) || fail "--reorder changed sequences"
# a second sequence on one report row joins its held group and is not lost
"$U" alttags --id UCSC-style-name --reorder report.txt regions.txt again.fa > again.out 2> again.err || fail "again"
[ "$(grep '^>' again.out | tr '\n' ' ')" = ">chr1 >chr6 >chr6 >chrM tp:circular " ] || fail "--reorder lost a second chr6: $(grep '^>' again.out)"
grep -q '^# Warning: NC_000006.12 appears again' again.err || fail "--reorder second run: no warning"
[ "$(grep -v '^>' again.out | tr -d '\n' | wc -c)" = "$(grep -v '^>' again.fa | tr -d '\n' | wc -c)" ] ||
  fail "--reorder second run: bases lost"

# The tagged FASTA indexes and teskalign --alt links reads of the shared part (ZA).
"$B/teskindex" tagged.kdx tagged.fa > index.log 2>&1 || fail "teskindex: $(cat index.log)"
"$B/teskalign" -d tagged.kdx -f alt.fq -o SAM --alt > alt.sam 2> alt.log || fail "teskalign --alt: $(cat alt.log)"
grep -q $'^@SQ\tSN:chr6_alt1\tLN:800\t.*AH:chr6:101-900' alt.sam || fail "@SQ of the alt scaffold: $(grep '^@SQ' alt.sam)"
[ "$(grep -v '^@' alt.sam | awk -F'\t' '$3 == "chr6_alt1" && int($2 / 2048) % 2 == 1' | wc -l)" -gt 0 ] ||
  fail "no supplementary record on the alt scaffold"
[ "$(grep -c 'ZA:f:' alt.sam)" -gt 0 ] || fail "no ZA field with --alt"

# rename of a VCF: the data lines bcftools annotate --rename-chrs gives, renamed contig lines.
{
  printf '##fileformat=VCFv4.2\n##INFO=<ID=DP,Number=1,Type=Integer,Description="Depth">\n'
  printf '##contig=<ID=%s,length=%s>\n' NC_000001.11 6000 NC_000006.12 6000 NC_012920.1 500 NT_187513.1 800
  printf '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n'
  for c in NC_000001.11 NC_000006.12 NT_187513.1 NC_012920.1; do
    for p in 10 200 3000; do [ $p -lt 500 ] || [ $c != NC_012920.1 ] && printf '%s\t%d\t.\tA\tC\t50\tPASS\tDP=%d\n' $c $p $p; done
  done
} > in.vcf
"$U" rename --id UCSC-style-name report.txt regions.txt in.vcf > out.vcf 2> rename.err || fail "rename: $(cat rename.err)"
bcftools annotate --rename-chrs map.txt in.vcf 2>/dev/null | grep -v '^#' > bcf.txt
grep -v '^#' out.vcf | cmp -s - bcf.txt || fail "rename data lines differ from bcftools: $(grep -v '^#' out.vcf | diff - bcf.txt | head -4)"
grep -q '^##contig=<ID=chr6_alt1,length=800>$' out.vcf || fail "rename contig line"
[ "$(bcftools view -H out.vcf 2>/dev/null | wc -l)" = 11 ] || fail "bcftools view of the renamed VCF"
# BED: unknown names kept, "na" rows dropped, --excise, --reorder grouping with a second run kept
printf 'NC_000006.12\t1\t5\nNW_009646194.1\t1\t5\nfoo\t3\t4\nNC_000001.11\t7\t9\nNT_187513.1\t1\t2\nNC_000006.12\t8\t9\n' > in.bed
"$U" rename --id UCSC-style-name report.txt regions.txt in.bed 2>/dev/null | cmp -s - \
  <(printf 'chr6\t1\t5\nfoo\t3\t4\nchr1\t7\t9\nchr6_alt1\t1\t2\nchr6\t8\t9\n') || fail "rename BED"
"$U" rename --id UCSC-style-name --excise alt-scaffold --reorder report.txt regions.txt in.bed > re.bed 2> re.err
cmp -s re.bed <(printf 'foo\t3\t4\nchr1\t7\t9\nchr6\t1\t5\nchr6\t8\t9\n') || fail "rename --reorder BED: $(cat re.bed)"
grep -q '^# Warning: NC_000006.12 appears again' re.err || fail "rename --reorder: no warning for the second run"
printf 'NC_000006.12\t1\t5\nNC_012920.1\t1\t2\nNC_000006.12\t8\t9\nNC_000001.11\t7\t9\n' > in2.bed
"$U" rename --id UCSC-style-name --reorder report.txt regions.txt in2.bed 2> re2.err |
  cmp -s - <(printf 'chr1\t7\t9\nchr6\t1\t5\nchr6\t8\t9\nchrM\t1\t2\n') || fail "rename --reorder lost a second run"
grep -q '^# Warning: NC_000006.12 appears again' re2.err || fail "rename --reorder: no warning for a held second run"
printf '##contig=<ID=NC_000001.11>\n##contig=<ID=NW_009646194.1,length=100>\n' > c.vcf
"$U" rename --id UCSC-style-name report.txt regions.txt c.vcf 2>/dev/null |
  cmp -s - <(printf '##contig=<ID=NC_000001.11>\n##contig=<ID=na,length=100>\n') || fail "rename contig lines without comma / of na rows"

for sub in "alttags report.txt regions.txt genome.fa" "rename report.txt regions.txt in.bed"; do
  "$U" $sub > /dev/full 2> err
  [ $? = 255 ] && grep -q "Error writing output" err || fail "$sub > /dev/full: $(cat err)"
done
echo "teskutil_asm: ok"
