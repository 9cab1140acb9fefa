# teskmethyl end to end: directional bisulphite reads with planted methylation are
# aligned by teskalign -b 2, split by conversion strand with samtools, sorted by
# tesksort and piled up by samtools mpileup; every covered cytosine must come out
# with its true context and state in BED, BED with percent, CONSENSUS and VCF
# (checked with bedtools and bcftools), and the errors end with status 255.
source "$TESK_TESTS/cli/lib.sh"
B=$TESK_BIN
M=$B/teskmethyl
D=$TESK_TESTS/cli/methyl
cd "$TMP"

python3 "$D/simulate.py"
"$B/teskindex" -b bs.kdx ref.fa > index.log 2>&1 || { cat index.log; fail "teskindex -b"; }
"$B/teskindex" plain.kdx ref.fa > index.log 2>&1 || { cat index.log; fail "teskindex"; }
"$B/teskalign" -d bs.kdx -f reads.fq -b 2 -o SAM > aln.sam 2> align.log || { tail align.log; fail "teskalign -b 2"; }
for s in CT GA; do
  samtools view -b -d ZB:$s -o $s.bam aln.sam || fail "samtools view -d ZB:$s"
  "$B/tesksort" -o $s.sorted.bam $s.bam 2> sort.log || { cat sort.log; fail "tesksort $s"; }
done
samtools faidx ref.fa
samtools mpileup -B -Q 0 -d 0 -f ref.fa CT.sorted.bam GA.sorted.bam > pile.txt 2> /dev/null || fail "samtools mpileup"
[ "$(wc -l < pile.txt)" -gt 6000 ] || fail "short pileup: $(wc -l < pile.txt) lines"

check() {  # check KIND FILE WHAT
  python3 "$D/check_calls.py" ref.fa meth.bed pile.txt "$2" "$1" > check.txt || { cat check.txt; fail "$3"; }
}
"$M" pile.txt > out.bed 2> err.txt || { cat err.txt; fail "BED"; }
check bed out.bed "BED, diploid"
grep -q "^#	CpG	 *[1-9][0-9]*	 *[1-9][0-9]*	 *[0-9.]*%$" err.txt || fail "BED: no CpG summary line"
grep -q "Conversion Efficiency Estimates" err.txt || fail "no conversion report"
"$M" -d plain.kdx pile.txt > outd.bed 2> /dev/null || fail "BED -d"
check bed outd.bed "BED, contexts from the index"
"$M" -1 pile.txt > out1.bed 2> /dev/null || fail "BED -1"
check bed out1.bed "BED, haploid"
"$M" -h pile.txt > outh.bed 2> /dev/null || fail "BED -h"
check bed outh.bed "BED, -h"
"$M" -% pile.txt > outp.bed 2> /dev/null || fail "BED -%"
check pct outp.bed "BED with percent"
"$M" -o C pile.txt > cons.txt 2> /dev/null || fail "CONSENSUS"
check cons cons.txt "CONSENSUS"
[ "$(awk -F'\t' 'NF != 17' cons.txt | wc -l)" = 0 ] || fail "CONSENSUS: a line without 17 fields"
[ "$(wc -l < cons.txt)" = "$(wc -l < pile.txt)" ] || fail "CONSENSUS: not one line per pileup line"

# BED: 0-based starts, sorts and merges; the methylated calls are the planted sites
awk -F'\t' '$3 != $2 + 1' out.bed | grep -q . && fail "BED: an interval other than one base"
bedtools sort -i out.bed > sorted.bed || fail "bedtools sort"
[ "$(wc -l < sorted.bed)" = "$(wc -l < out.bed)" ] || fail "bedtools sort lost lines"
bedtools merge -i sorted.bed > merged.bed || fail "bedtools merge"
[ -s merged.bed ] || fail "bedtools merge: empty"
m=$(awk -F'\t' '$4 ~ /m$/' out.bed | wc -l)
[ "$(bedtools intersect -u -a out.bed -b meth.bed | wc -l)" = "$m" ] || fail "bedtools intersect: methylated calls off the planted sites"
[ "$(awk -F'\t' '$4 ~ /u$/' out.bed | bedtools intersect -u -a - -b meth.bed | wc -l)" = 0 ] ||
  fail "bedtools intersect: a planted site called unmethylated"

# VCF
"$M" -o VCF -d plain.kdx pile.txt > out.vcf 2> /dev/null || fail "VCF"
head -1 out.vcf | grep -qx "##fileformat=VCFv4.3" || fail "VCF: first line"
[ "$(grep -c '^##contig=<ID=chr[AB],length=[0-9]*>$' out.vcf)" = 2 ] || fail "VCF: contig lines"
bcftools view out.vcf > view.vcf 2> view.err || { cat view.err; fail "bcftools view"; }
[ ! -s view.err ] || { cat view.err; fail "bcftools view complains"; }
bcftools query -f '%CHROM\t%POS\t[%GT]\n' out.vcf > gt.txt || fail "bcftools query"
[ "$(wc -l < gt.txt)" = "$(grep -vc '^#' out.vcf)" ] || fail "bcftools query: record count"
[ "$(cut -f3 gt.txt | sort -u)" = "0/0" ] || fail "VCF: genotypes other than 0/0 on a SNP-free reference: $(cut -f3 gt.txt | sort | uniq -c)"
"$M" -1 -o VCF -d plain.kdx pile.txt 2> /dev/null | bcftools query -f '[%GT]\n' | sort -u > gt1.txt
[ "$(cat gt1.txt)" = 0 ] || fail "VCF -1: haploid genotypes $(cat gt1.txt)"
python3 "$D/mc8.py" pile.txt out.vcf 10 > mc8.txt || { cat mc8.txt; fail "VCF: MC8 counts"; }
"$M" -Q 30 -o VCF -d plain.kdx pile.txt > q30.vcf 2> /dev/null || fail "VCF -Q 30"
python3 "$D/mc8.py" pile.txt q30.vcf 30 > mc8.txt || { cat mc8.txt; fail "VCF -Q 30: MC8 counts"; }

echo OK
