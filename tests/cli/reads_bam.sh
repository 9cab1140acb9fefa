#!/usr/bin/env bash
# Unaligned BAM read input: the reads of a BAM made by samtools import from
# FASTQ are the reads of that FASTQ; flags select pairs and drop secondary and
# supplementary records; reverse records are turned back; tags pass through.
set -u
probe="$TESK_PROBES/readsprobe"
. "$TESK_TESTS/cli/lib.sh"
dir=$TMP
reads() { "$probe" "$@" | grep -v '^# '; }
cd "$dir"

printf '@p1\nACGTACGTAC\n+\n#5?IJJ?5#I\n@p2\nGGCCATTGCANN\n+\nIIIII+++++##\n' > r1.fq
printf '@p1\nTTGACCA\n+\nIIII#II\n@p2\nCCAGT\n+\n5555I\n' > r2.fq
samtools import -1 r1.fq -2 r2.fq -o pe.bam 2>/dev/null || fail "samtools import (pair)"
samtools import -0 r1.fq -o se.bam 2>/dev/null || fail "samtools import (single)"
want_pairs=$(reads -F 8 r1.fq r2.fq)
[ -n "$want_pairs" ] || fail "FASTQ pair reads"
[ "$(reads -F 2048 pe.bam)" == "$want_pairs" ] || fail "BAM pairs differ from their FASTQ"
[ "$(reads -F 1024 pe.bam)" == "$want_pairs" ] || fail "BAMPE pairs differ from their FASTQ"
[ "$(reads -F 512 se.bam)" == "$(reads -F 8 r1.fq)" ] || fail "single BAM reads differ from their FASTQ"
# the read source does not report the end before the first BAM record (a driver
# looping while not at the end would otherwise read nothing), and does at the end
for f in 512 2048; do
  "$probe" -e -F $f se.bam | grep -q '^# eof at start 0$' || fail "BAM input (-F $f) reports its end before the first read"
  "$probe" -F $f se.bam | grep -q ' eof 1$' || fail "BAM input (-F $f) does not report its end after the last read"
done
# BAMSE hands every record over as a single read
[ "$(reads -F 512 pe.bam | grep -c '^@p')" == 4 ] || fail "BAMSE on pairs"

# hand-written records: a single read between pairs, secondary and supplementary
# records, a reverse record, base code 0 ('=' in SAM text), tags to pass through
cat > mixed.sam <<'SAM'
@HD	VN:1.6
@RG	ID:grp1	PU:unit7	LB:lib3	SM:s
q1	77	*	0	0	*	*	0	0	ACGG	IIII	RG:Z:grp1	NM:i:2
q1	141	*	0	0	*	*	0	0	TTAC	#III	RG:Z:grp1
s1	4	*	0	0	*	*	0	0	GA=T	*	XF:f:0.25
s2	20	*	0	0	*	*	0	0	AACG	ABCD
x1	260	*	0	0	*	*	0	0	CCCC	IIII
q2	141	*	0	0	*	*	0	0	GGGA	IIII
q2	2125	*	0	0	*	*	0	0	CCCC	IIII
q2	77	*	0	0	*	*	0	0	TTTG	IIII
SAM
samtools view -b -o mixed.bam mixed.sam 2>/dev/null || fail "samtools view"
got=$("$probe" -F 2048 -T RG,NM,XF mixed.bam)
want=$(printf '%s\n' \
  '# format 2048 BAM' \
  '@q1	RG:Z:grp1	NM:i:2' ACGG + IIII '@q1	RG:Z:grp1' TTAC + '#III' \
  '@s1	XF:f:0.25' GANT + '*' \
  '@s2' CGTT + DCBA \
  '@q2' TTTG + IIII '@q2' GGGA + IIII \
  '# read group grp1 PU unit7 LB lib3')
got=$(printf '%s\n' "$got" | grep -v '^# reads')
[ "$got" == "$want" ] || { printf 'got:\n%s\nwant:\n%s\n' "$got" "$want" >&2; fail "mixed BAM records"; }
# BAMPE drops the single reads
[ "$(reads -F 1024 mixed.bam | grep -c '^@s')" == 0 ] || fail "BAMPE keeps single reads"
[ "$(reads -F 1024 mixed.bam | grep -c '^@q')" == 4 ] || fail "BAMPE pairs"

printf '@HD\tVN:1.6\nb1\t77\t*\t0\t0\t*\t*\t0\t0\tACGT\tIIII\nb1\t77\t*\t0\t0\t*\t*\t0\t0\tACGT\tIIII\n' > bad.sam
samtools view -b -o bad.bam bad.sam 2>/dev/null
"$probe" -F 2048 bad.bam > /dev/null 2> err && fail "two first mates accepted"
grep -qF "Error: Read[1] is not pair of # b1" err || { cat err >&2; fail "missing 'is not pair' message"; }
echo "reads bam: all checks passed"
