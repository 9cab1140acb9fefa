#!/usr/bin/env bash
# A read kept apart from the read source (its texts copied out while the source
# is held, loaded into the read objects later, as the alignment jobs take reads)
# is the same read, with the same preparation and filter flag, as one handed
# over at once: every format, pairs from two files, interleaved, tab-separated
# and BAM input, sub-sampling.
set -u
probe="$TESK_PROBES/readsprobe"
. "$TESK_TESTS/cli/lib.sh"
cd "$TMP"

printf '@r1\nACGTACGTAC\n+\n#5?IJJ?5#I\n@r2\nGGCCATTGCANNAC\n+\nIIIIIIIIIIII5I\n@r3\nAC\n+\nII\n' > sanger.fq
printf '@r1\nTTGACCAGTA\n+\nIIII#IIIII\n@r2\nGATTACA\n+\n5555555\n@r3\nTTTTTTTTTTTTTTT\n+\nIIIIIIIIIIIIIII\n' > mate.fq
{ sed -n '1,4p' sanger.fq; sed -n '1,4p' mate.fq; sed -n '5,8p' sanger.fq; sed -n '5,8p' mate.fq; } > inter.fq
printf '@M1:1:FC:1:1:1:1 1:N:0:1\nACGTAC\n+\nIIIIII\n@M1:1:FC:1:1:1:2 1:Y:0:1\nACGTTT\n+\nII#III\n' > casava.fq
printf '@r1\nACGT\n+\nBhBh\n' > ilm.fastq
printf '@r1\nACGT\n+\n;h;h\n' > slx.fq
printf '>r1\nACGTA\n>r2\nGG\n' > reads.fa
printf '>r1\n40 30\n20 10 2\n>r2\n30 -5\n' > reads.qual
printf 'M1\t7\t3\t11\t1201\t1975\t0\t1\tACGT\tBBBB\t1\nM1\t7\t3\t11\t1202\t1975\t0\t1\tGG.T\thhhh\t0\n' > s_1_qseq.txt
printf '40 -40 -40 -40\t-40 -40 40 -40\n-40 40 -40 -40\t-40 -40 -40 40\n' > s_2_prb.txt
printf 'r1\tACGT\tIIII\tTTGA\t#III\nr2\tACGT\nr3\tACGT\t\tTTGA\n\n' > reads.tsv
gzip -c sanger.fq > sanger.fq.gz
samtools import -0 sanger.fq -o se.bam 2>/dev/null || fail "samtools import (single)"
samtools import -1 sanger.fq -2 mate.fq -o pe.bam 2>/dev/null || fail "samtools import (pair)"

# name|probe arguments
cases='Sanger FASTQ|sanger.fq
gzip FASTQ|sanger.fq.gz
Illumina 1.3+|ilm.fastq
Solexa|slx.fq
Casava 1.8 with a failed read|casava.fq
FASTA with qualities|reads.fa
qseq|s_1_qseq.txt
prb|s_2_prb.txt
two files|sanger.fq mate.fq
interleaved|-i inter.fq
tab-separated|-F 4096 reads.tsv
sub-sampled|-# 1:2 sanger.fq
BAM single|-F 512 se.bam
BAM pairs|-F 1024 pe.bam'

while IFS='|' read -r name args; do
  # shellcheck disable=SC2086
  "$probe" -p $args > at_once.txt 2>&1 || bad "$name: the probe failed: $(cat at_once.txt)"
  # shellcheck disable=SC2086
  "$probe" -p -k $args > kept.txt 2>&1 || bad "$name: the probe failed with -k: $(cat kept.txt)"
  [ "$(grep -c '^~' at_once.txt)" -gt 0 ] || bad "$name: no reads"
  cmp -s at_once.txt kept.txt || bad "$name: kept reads differ: $(diff at_once.txt kept.txt | head -6)"
done <<< "$cases"
end_checks
echo ok
