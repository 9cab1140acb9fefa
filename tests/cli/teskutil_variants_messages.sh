#!/bin/bash
# Messages and exit statuses of teskutil's manifest, VCF and gene-junction
# sub-commands, one row per case: arguments | exit status | text expected on
# standard output or error. Inputs are made here; the rows run in $TMP.
set -uo pipefail
U="$TESK_BIN/teskutil"
. "$TESK_TESTS/cli/lib.sh"
cd "$TMP" || fail "cd"

P=$'[Probes]\nTarget ID\tChromosome\tStart Position\tEnd Position\tULSO Sequence\tDLSO Sequence\nA1\tchr1\t1001\t1200\tAAA\tCC\n'
T=$'[Targets]\nTargetA\tChromosome\tStart Position\tEnd Position\tProbe Strand\n'
printf '[Header]\nx\n' >noprobes.txt
printf '%s' "${P/DLSO Sequence/DLSO}" >nodlso.txt
printf '%s' "$P" >notargets.txt
printf '%s[Targets]' "$P" >targetslast.txt
printf '%s%s' "$P" "${T/Probe Strand/Strand}" >nostrand.txt
printf '%s%sB9\tchr1\t1001\t1200\t+\n' "$P" "$T" >noamp.txt
printf '%s%sA1\tchr1\t1001\t1200\t+\n' "$P" "$T" >dir.txt
mkdir dir.amplicons.bed
printf '>c1\nACGTACGT\n' >s.fa
printf '#h\nc1\t2\t.\tC\tT\t.\t.\t.\tGT\t0/1\n' >one.vcf
printf '#h\nc1\t2\t.\tC\t.\t.\t.\tAF=1\n' >dot.vcf
printf '#h\nc1\t2\t.\tC\tT\t.\t.\t.\tGT\t12/1\n' >big.vcf
printf 'c1\t1\t5\n' >x.bed
mkdir new.x.bed
python3 -c "import random; r = random.Random(1); print('>g1'); print(''.join(r.choice('ACGT') for _ in range(500)))" >g.fa
"$TESK_BIN/teskindex" g.kdx g.fa >/dev/null 2>&1 || fail "teskindex"

while IFS='|' read -r args want text; do
  [ -z "$args" ] && continue
  eval "set -- $args"
  "$U" "$@" > out 2>&1 < /dev/null
  rc=$?
  [ "$rc" = "$want" ] || bad "'$args': status $rc, expected $want"
  grep -qF -- "$text" out || bad "'$args': expected '$text' in: $(head -5 out)"
done <<'CASES'
man2bed|255|Usage:   teskutil man2bed manifestfilename
man2bed --help|0|    '.regions.bed'.
man2bed a.txt b.txt|255|Usage:   teskutil man2bed manifestfilename
man2bed missing.txt|255|Error: Open manifest file 'missing.txt' failed.
man2bed noprobes.txt|255|Error: [Probes] section not present in Manifest 'noprobes.txt'
man2bed nodlso.txt|255|Error: [Probes] section missing required column 'DLSO Sequence'
man2bed notargets.txt|255|Error: [Targets] section not present in Manifest 'notargets.txt'
man2bed targetslast.txt|255|Error: [Targets] section not present in Manifest 'targetslast.txt'
man2bed nostrand.txt|255|Error: [Targets] section missing required column 'Probe Strand'
man2bed noamp.txt|255|Error: No Amplicons were created.
man2bed dir.txt|255|Failed to open BED file 'dir.amplicons.bed'
iupac|255|Usage:   teskutil iupac [-q 99] [-g] [-i] [-w] [-s 9] snpfile fastafiles...  [bedfiles...]
iupac --help|0|does not recalculate the md5sum
iupac one.vcf|255|    snpfile     is a sorted vcf file of SNPs, and
iupac -z one.vcf s.fa|255|invalid option -- 'z'
iupac -s 0 one.vcf s.fa|255|Error: -s takes a sample number of 1 or more, not '0'
iupac no.vcf s.fa|255|Error opening VCF SNP file 'no.vcf'
iupac -w no.txt s.fa|255|Error opening wgsim SNP file 'no.txt'
iupac one.vcf no.fa|255|Error opening fasta/bed file 'no.fa'
iupac -s 2 one.vcf s.fa|255|Error: Requested sample 2 but only 1 samples on vcf line number 2!
iupac dot.vcf s.fa|0|Warning: Alt Allele encoded as '.'. 
iupac big.vcf s.fa|0|# Warning: Genotype '12/1' on vcf line number 2 not understood; line skipped.
iupac -g one.vcf s.fa|0|c1	1	0
iupac one.vcf x.bed|255|Failed to create new BED file 'new.x.bed'
iupac one.vcf nofile.bed|255|Error opening fasta/bed file 'nofile.bed'
genejunctions|255|~ Please use -l option to specify the read length to be used. This determines bp used on either side of each junction record.
genejunctions -l 0.9 g.kdx g.fa|255|~ Please use -l option
genejunctions --help|0|    -l       max read length. Default 100.  This sets the size of junction
genejunctions -l 10 g.kdx|255|Usage:   teskutil genejunctions [options] teskindexfile refgenefile
genejunctions -z -l 10 g.kdx g.fa|255|records in trems of bp from each exon.
genejunctions -l 10 no.kdx g.fa|255|Error opening file no.kdx
genejunctions -l 10 g.kdx no.txt|255|Unable to open refgene file 'no.txt'
CASES
[ ! -e noamp.amplicons.bed ] || bad "a file was written without amplicons"
end_checks
echo "teskutil_variants_messages: ok"
