#!/usr/bin/env bash
# Read input: format detection, every text read format (plain, gzip, bzip2,
# standard input), pairs, interleaved and tab-separated input, sub-sampling and
# the format errors, through the read source probe.
set -u
probe="$TESK_PROBES/readsprobe"
. "$TESK_TESTS/cli/lib.sh"
dir=$TMP
# expect_reads NAME EXPECTED ARGS...: the probe's reads (format line dropped) must equal EXPECTED
expect_reads() {
  local what=$1 want=$2; shift 2
  local got; got=$("$probe" "$@" 2>"$dir/err" | grep -v '^# ')
  [ "$got" == "$want" ] || { printf 'got:\n%s\nwant:\n%s\n' "$got" "$want" >&2; cat "$dir/err" >&2; fail "$what"; }
}
# expect_format NAME CODE ARGS...
expect_format() {
  local what=$1 want=$2; shift 2
  local got; got=$("$probe" "$@" 2>"$dir/err" | sed -n 's/^# format \([0-9]*\) .*/\1/p')
  [ "$got" == "$want" ] || { cat "$dir/err" >&2; fail "$what: format '$got', want $want"; }
}
# expect_error NAME MESSAGE ARGS...: non-zero exit and MESSAGE on standard error
expect_error() {
  local what=$1 msg=$2; shift 2
  "$probe" "$@" >/dev/null 2>"$dir/err" && fail "$what: exit status 0"
  grep -qF -- "$msg" "$dir/err" || { cat "$dir/err" >&2; fail "$what: missing message '$msg'"; }
}

cd "$dir"
printf '@r1\nACGTACGTAC\n+\n#5?IJJ?5#I\n@r2\nGGCCATTGCA\n+\nIIIIIIIIII\n' > sanger.fq
fq_sanger=$(cat sanger.fq)

# --- format detection from content and names
expect_format "Sanger qualities" 8 sanger.fq
printf '@r1\nACGT\n+\nBhBh\n' > ilm.fastq;        expect_format "Illumina 1.3+" 64 ilm.fastq
printf '@r1\nACGT\n+\n;h;h\n' > slx.fq;           expect_format "Solexa" 4 slx.fq
printf '@r1\nACGT\n+\nBZBZ\n' > amb.fq
expect_error "ambiguous FASTQ" "Error: Unable to determine file format, amb.fq" amb.fq
grep -qF " Format could be one of : SLXFQ STDFQ ILMFQ" err || fail "candidate list"
expect_format "-F SLXFQ on Illumina 1.3+ content" 4 -F 4 ilm.fastq
expect_format "-F STDFQ on Solexa content" 8 -F 8 slx.fq
expect_error "-F FA on FASTQ content" "Error: Unable to determine file format or not compatible with -F option, sanger.fq" -F 2 sanger.fq
printf '@M1:1:FC:1:1:1:1 1:N:0:1\nACGT\n+\nIIII\n@M1:1:FC:1:1:1:2 1:Y:0:1\nACGT\n+\nIIII\n' > casava.fq
expect_format "Casava 1.8 headers" 256 casava.fq
printf '>r1\nACGT\n' > reads.fq;                   expect_format "FASTA named .fq" 2 reads.fq
printf '>r1\nACGTA\n>r2\nGG\n' > reads.fa
printf '>r1\n40 30\n20 10 2\n>r2\n30 -5\n' > reads.qual
expect_format "FASTA with a .qual file" 3 reads.fa
printf 'hello\nworld\n' > junk.txt
expect_error "unknown content" "Error: Unable to determine file format, junk.txt" junk.txt

# --- records of every text format, compressed or not, and standard input
expect_reads "Sanger FASTQ" "$fq_sanger" sanger.fq
gzip -c sanger.fq > sanger.fq.gz;  expect_reads "gzip FASTQ" "$fq_sanger" sanger.fq.gz
bzip2 -c sanger.fq > sanger.fq.bz2; expect_reads "bzip2 FASTQ" "$fq_sanger" sanger.fq.bz2
expect_reads "FASTQ on standard input" "$fq_sanger" -F 8 - < sanger.fq
expect_error "pipe without -F" "is a pipe. The file format needs to be specified using the -F option." - < sanger.fq
expect_reads "Illumina 1.3+ qualities become Phred+33" "$(printf '@r1\nACGT\n+\n#I#I')" ilm.fastq
expect_reads "FASTA with qualities" "$(printf '>r1\nACGTA\n+\nI?5+#\n>r2\nGG\n+\n?!')" reads.fa
gzip -c reads.fa > multi.fa.gz
expect_reads "gzip FASTA" "$(printf '>r1\nACGTA\n+\n*\n>r2\nGG\n+\n*')" -F 2 multi.fa.gz
printf '>r1\nACG\nTAC\r\nGT\nA\n>r2\nTT\n>r3\n' > lines.fa
expect_reads "multi-line FASTA, header without sequence at the end" "$(printf '>r1\nACGTACGTA\n+\n*\n>r2\nTT\n+\n*')" lines.fa
printf 'x\ny\nz\n>r1\nACGT\n' > pre.fa
expect_reads "lines before the first header are reported" "$(printf '>r1\nACGT\n+\n*')" -F 2 pre.fa
[ "$(grep -c 'Expecting FASTA header' err)" == 3 ] || fail "three header messages"
for i in $(seq 11); do echo junk; done > eleven.fa; printf '>r1\nACGT\n' >> eleven.fa
expect_error "eleven lines before the first header" "Expecting FASTA header at line 11 got junk" -F 2 eleven.fa
printf 'M1\t7\t3\t11\t1201\t1975\t0\t1\tACGT\tBBBB\t1\nM1\t7\t3\t11\t1202\t1975\t0\t1\tGG.T\thhhh\t0\n' > s_1_qseq.txt
expect_reads "qseq" "$(printf '@M1_7_3_11_1201_1975_0/1 1\nACGT\n+\n####\n~ len 4 trim5 0 clip3 0 qc 1 poly 0\n@M1_7_3_11_1202_1975_0/1 0\nGG.T\n+\nIIII\n~ len 4 trim5 0 clip3 0 qc 0 poly 0')" -p s_1_qseq.txt
printf 'M1\t7\t3\t11\t1201\t1975\t0\t1\tACGT\tBBBB\t1\nM1\t7\t3\t11\tACGT\tBBBB\n' > bad_qseq.txt
expect_error "qseq line with too few fields" "File bad_qseq.txt : Expecting 11 tab-separated qseq fields at line 2" bad_qseq.txt
expect_error "FASTQ ending after the sequence line" "Unexpected eof at line" <(printf '@r1\nACGT\n+\nIIII\n@r2\nAC\n') -F 8
printf '@r1\nACGT\n+\nIIII\n@r2\n' > lone.fq
expect_reads "lone header at the end" "$(printf '@r1\nACGT\n+\nIIII')" -F 8 lone.fq
printf '@r1\nACGT\n-\nIIII\n' > sep.fq
expect_error "bad separator" "File sep.fq : Expecting '+' at line 3 got -" -F 8 sep.fq
printf '@r1\nACGT\n+\nIII\n' > short.fq
expect_error "quality shorter than sequence" "Error: End of quality string reached before end of read sequence." -F 8 short.fq
# prb: four numeric scores a cycle, named Read_n; with a _seq.txt companion named from it
printf '40 -40 -40 -40\t-40 -40 40 -40\n-40 40 -40 -40\t-40 -40 -40 40\n' > s_2_prb.txt
expect_reads "prb" "$(printf '>Read_1\nAG\n+\nII\n>Read_2\nCT\n+\nII')" s_2_prb.txt
printf '2\t7\t100\t200\tNN\n2\t7\t101\t201\tNN\n' > s_2_seq.txt
expect_format "prb with sequence file" 17 s_2_prb.txt
expect_reads "prb with sequence file" "$(printf '>2_7_100_200\nAG\n+\nII\n>2_7_101_201\nCT\n+\nII')" s_2_prb.txt

# --- pairs
printf '@r1/1\nACGT\n+\nIII#\n@r2/1\nGGCC\n+\nIIII\n' > p1.fq
printf '@r1/2\nTTGA\n+\nIII#\n@r2/2\nAACC\n+\nIIII\n' > p2.fq
pair=$(printf '@r1/1\nACGT\n+\nIII#\n@r1/2\nTTGA\n+\nIII#\n@r2/1\nGGCC\n+\nIIII\n@r2/2\nAACC\n+\nIIII')
expect_reads "two files" "$pair" p1.fq p2.fq
expect_reads "the same file twice is single-end" "$(cat p1.fq)" p1.fq p1.fq
{ sed -n '1,4p' p1.fq; sed -n '1,4p' p2.fq; sed -n '5,8p' p1.fq; sed -n '5,8p' p2.fq; } > inter.fq
expect_reads "interleaved" "$pair" -i inter.fq
sed -n '1,12p' inter.fq > inter_odd.fq
expect_error "interleaved file without the last mate" "EOF without matching Mate." -i inter_odd.fq
printf '@r1/2\nTTGA\n+\nIII#\n@r8/12\nAACC\n+\nIIII\n' > p2bad.fq
expect_error "mismatched pair names" "Error: Read headers do not match at Record # 2" p1.fq p2bad.fq
expect_reads "--HdrHD Off accepts them" "$(printf '@r1/1\nACGT\n+\nIII#\n@r1/2\nTTGA\n+\nIII#\n@r2/1\nGGCC\n+\nIIII\n@r8/12\nAACC\n+\nIIII')" -H -1 p1.fq p2bad.fq
sed -n '1,4p' p2.fq > p2short.fq
expect_error "second file ends first" "Error: EOF on R2(p2short.fq) but not R1 at Record # 2" p1.fq p2short.fq
printf '@r1\nACGT\n+\n;h;h\n' > mixa.fq; printf '@r1\nACGT\n+\nBhBh\n' > mixb.fq
expect_format "Solexa and Illumina 1.3+ pair" 4 mixa.fq mixb.fq
expect_error "pair in different formats" "Error: Paired read files are in different formats." sanger.fq reads.fa

# --- tab-separated reads
printf 'r1\tACGT\tIIII\tTTGA\t#III\nr2\tACGT\nr3\tACGT\t\tTTGA\n\n' > reads.tsv
expect_reads "TSV" "$(printf '@r1\nACGT\n+\nIIII\n@r1\nTTGA\n+\n#III\n@r2\nACGT\n+\n*\n@r3\nACGT\n+\n*\n@r3\nTTGA\n+\n*')" -F 4096 reads.tsv
printf 'r1\tACGT\tIII\tTTGA\n' > bad.tsv
expect_error "TSV quality length" "Error: TSV format error on line 1 'r1	ACGT	III	TTGA', Len(sequence) != Len(Qualities)" -F 4096 bad.tsv
printf 'r1 ACGT\n' > notab.tsv
expect_error "TSV line without a tab" "Error: TSV format error on line 1 'r1 ACGT'" -F 4096 notab.tsv

# --- sub-sampling
for i in $(seq 10); do printf '@r%d\nACGT\n+\nIIII\n' "$i"; done > ten.fq
got=$("$probe" -F 8 -# 0.5 ten.fq | grep '^@' | tr '\n' ' ')
[ "$got" == "@r2 @r4 @r6 @r8 @r10 " ] || fail "-# 50%: $got"
got=$("$probe" -F 8 -# 5:4 ten.fq | grep '^@' | tr '\n' ' ')
[ "$got" == "@r6 @r10 " ] || fail "-# 5:4: $got"
echo "reads input: all checks passed"
