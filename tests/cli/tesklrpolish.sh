# tesklrpolish end to end: a draft with planted faults polished from short and
# long reads aligned by bwa mem (one read group and library each), merged,
# sorted and indexed by tesksort; regions with and without the index and from
# standard input; libraries and read groups; the messages and statuses.
source "$TESK_TESTS/cli/lib.sh"
P=$TESK_BIN/tesklrpolish
cd "$TMP"
python3 "$TESK_TESTS/cli/lrpolish_fixture.py" . || fail "fixture"
bwa index draft.fa 2>/dev/null || fail "bwa index"
bwa mem -t 2 -R '@RG\tID:sr\tLB:illumina\tSM:x' draft.fa short_1.fq short_2.fq 2>/dev/null |
  samtools view -b -o short.bam - || fail "short reads"
bwa mem -t 2 -x pacbio -R '@RG\tID:lr\tLB:pacbio\tSM:x' draft.fa long.fq 2>/dev/null |
  samtools view -b -o long.bam - || fail "long reads"
"$TESK_BIN/tesksort" -c 2 -i -o all.bam short.bam long.bam 2>/dev/null || fail "tesksort"
[ -s all.bam.bai ] || fail "no index"

# The whole draft: the truth where reads cover it, the draft in upper case
# (ctg3) where none do; every planted substitution logged; the statistics.
expect_run 0 "polish" "$P" -in all.bam -fasta draft.fa -LBShort illumina -LBLong pacbio
cmp -s out expected.fa || bad "polished contigs differ: $(diff out expected.fa | head -5)"
while IFS=$'\t' read -r ctg pos from to; do
  grep -qP "^$ctg\t$pos\t$from\t$to\t\d+$" err || bad "no log line for $ctg $pos $from>$to"
done <changes.txt
grep -q "No Read Groups" err && bad "read groups were found: $(grep 'No Read' err)"
grep -qx '# Contigs                      3' err || bad "contig count: $(grep Contigs err)"
grep -qx "# Out BP              $(printf '%10d' "$(grep -v '>' expected.fa | tr -d '\n' | wc -c)")" err ||
  bad "out BP: $(grep 'Out BP' err)"
[ "$(grep -c '^# ' err)" = 18 ] || bad "statistics block: $(grep -c '^# ' err) lines"
seqtk seq -l 60 out | cmp -s - expected.fa || bad "seqtk reads the output differently"
awk '!/^>/ && length($0) > 60' out | grep -q . && bad "a line longer than 60"

# FASTQ: the same bases; an uncovered contig has quality '+' (10), its N '#'.
expect_run 0 "polish to FASTQ" "$P" -in all.bam -fasta draft.fa -fq -out pol.fq
[ -s out ] && bad "-out: something on standard output"
seqtk seq -A pol.fq | seqtk seq -l 60 - | cmp -s - expected.fa || bad "FASTQ bases differ"
ctg3q=$(seqtk seq pol.fq | awk 'NR == 12')
[ "$(printf '%s' "$ctg3q" | tr -d '+')" = "###" ] || bad "uncovered qualities: $(printf '%s' "$ctg3q" | tr -d '+')"
[ "${#ctg3q}" = 1500 ] || bad "ctg3 quality length ${#ctg3q}"

# Regions: the same output with the index, without it and from standard input.
for region in ctg1:101..200 ctg2:1001..1400 ctg1:4901..ctg2:100 ctg3 ctg2:2901; do
  expect_run 0 "region $region" "$P" -in all.bam -fasta draft.fa -region "$region"
  mv out with.fa
  mv all.bam.bai saved.bai
  expect_run 0 "region $region without the index" "$P" -in all.bam -fasta draft.fa -region "$region"
  cmp -s out with.fa || bad "region $region: differs without the index"
  mv saved.bai all.bam.bai
  expect_run 0 "region $region from standard input" "$P" -fasta draft.fa -region "$region" -in - <all.bam
  cmp -s out with.fa || bad "region $region: differs from standard input"
done
"$P" -in all.bam -fasta draft.fa -region ctg1:101..200 2>/dev/null | head -1 | grep -qx '>ctg1|101-200' ||
  bad "region header"
len1=$(awk '$1 == "ctg1" {print $2}' <(samtools faidx draft.fa && cat draft.fa.fai))
[ "$("$P" -in all.bam -fasta draft.fa -region ctg1:4901..ctg2:100 2>/dev/null | grep '>' | tr '\n' ' ')" = \
  ">ctg1|4901-$len1 >ctg2|1-100 " ] || bad "headers of a range over two contigs"
rm draft.fa.fai
# A stale index is not trusted.
touch -d '2000-01-01' all.bam.bai
expect_run 0 "old index" "$P" -in all.bam -fasta draft.fa -region ctg2:1001..1400
grep -q "Warning: the index 'all.bam.bai' is older than 'all.bam'; reading the whole file." err || bad "old index warning"
touch all.bam.bai

# Libraries and read groups.
expect_run 0 "short library only" "$P" -in all.bam -fasta draft.fa -LBShort illumina
grep -qx "Library pacbio will be ignored." err || bad "ignored library"
grep -qx "No Read Groups found for Long libraries ',,'" err || bad "long-library warning"
expect_run 0 "a library that is not there" "$P" -in all.bam -fasta draft.fa -LBShort ill,pac -LBLong pacbio
grep -qx "No Read Groups found for Short libraries ',ill,pac,'" err || bad "short-library warning"
grep -qx "Library illumina will be ignored." err || bad "whole names only"
samtools view -h all.bam | awk 'BEGIN {OFS = "\t"} !/^@/ && !done {sub(/\tRG:Z:[^\t]*/, ""); done = 1} {print}' |
  samtools view -b -o norg.bam - || fail "norg.bam"
expect_run 255 "a read without RG" "$P" -in norg.bam -fasta draft.fa -LBShort illumina -LBLong pacbio
grep -qx "RG tag missing from read." err || bad "RG message: $(tail -1 err)"
expect_run 0 "no libraries: no RG needed" "$P" -in norg.bam -fasta draft.fa
grep -qx "No Read Groups found for Short libraries ''" err || bad "empty-quote warning"

# The FASTA is read by name: another order gives the same output.
seqtk seq -l 60 draft.fa | awk '/^>/ {n++} {r[n] = r[n] $0 "\n"} END {printf "%s%s%s", r[3], r[1], r[2]}' >reordered.fa
expect_run 0 "reordered FASTA" "$P" -in all.bam -fasta reordered.fa -LBShort illumina -LBLong pacbio
cmp -s out expected.fa || bad "reordered FASTA: other output"

# Records out of order are left out with the engine's message.
samtools view -h all.bam | awk '!/^@/ && ++n == 40 {held = $0; next} {print} !/^@/ && n == 60 {print held}' |
  samtools view -b -o unsorted.bam - || fail "unsorted.bam"
expect_run 0 "an unsorted record" "$P" -in unsorted.bam -fasta draft.fa
[ "$(grep -c '^Pileup::Run() : Data not sorted correctly!$' err)" = 1 ] || bad "unsorted message"

# A full disk is a failed run, not a success (fulldisk.so fails every write
# to standard output).
expect_run 1 "full disk" env ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
  TESK_FULL_COUNT=-1 TESK_FULL_CLOCK=1 LD_PRELOAD="$TESK_PROBES/fulldisk.so" "$P" -in all.bam -fasta draft.fa
grep -qx "tesklrpolish: Error writing 'stdout': No space left on device." err || bad "full disk: $(tail -1 err)"
grep -q "^# Contigs" err && bad "full disk: statistics of a failed run"

# A record placed beyond its reference is refused, naming the read.
samtools view -h all.bam | awk 'BEGIN {OFS = "\t"} !/^@/ && ++n == 5 {$4 = 9000000} {print}' |
  samtools view -b -o far.bam - 2>/dev/null || fail "far.bam"
expect_run 255 "a read beyond its reference" "$P" -in far.bam -fasta draft.fa
grep -q "^Error: read '.*' lies outside the references of 'far.bam' (reference 0, position 8999999).$" err ||
  bad "far read: $(tail -1 err)"

# Statuses and messages.
expect_run 0 "version" "$P" version
[ "$(cat out)" = "tesklrpolish V1.02.01
Based on bamtools 2.1.0
Part of BamTools API and toolkit" ] || bad "banner: $(cat out)"
expect_run 1 "no arguments" "$P"
grep -q -- '-minMAPQ <unsigned int>' out || bad "help text"
expect_run 1 "Version" "$P" Version
expect_run 1 "missing value" "$P" -in
expect_run 1 "bad number" "$P" -minq x -in all.bam -fasta draft.fa
expect_run 1 "no -fasta" "$P" -in all.bam
grep -q "tesklrpolish: Error: no contigs to polish: give their FASTA file with -fasta." err || bad "no -fasta message"
expect_run 1 "unopenable FASTA" "$P" -in all.bam -fasta nothere.fa
grep -q "nothere.fa" err || bad "FASTA message"
expect_run 1 "unopenable BAM" "$P" -in nothere.bam -fasta draft.fa
grep -qx "bamtools Pileup ERROR: could not open input BAM file: nothere.bam" err || bad "BAM message"
expect_run 1 "unopenable -out" "$P" -in all.bam -fasta draft.fa -out nodir/x.fa
grep -qx "bamtools Pileup ERROR: could not open nodir/x.fa for output" err || bad "-out message"
for region in ctg9 ctg1:0 ctg1:100..50 ctg2:1..ctg1:5 ctg1:99999; do
  expect_run 1 "bad region $region" "$P" -in all.bam -fasta draft.fa -region "$region"
  [ "$(tail -2 err)" = "bamtools  ERROR: could not parse REGION: $region
Check that REGION is in valid format (see documentation) and that the coordinates are valid" ] ||
    bad "region $region message: $(cat err)"
done
printf 'BAI\1' >all2.bam.bai
cp all.bam all2.bam
touch all2.bam.bai
expect_run 1 "damaged index" "$P" -in all2.bam -fasta draft.fa -region ctg1:101..200
grep -q "set region failed" err || bad "damaged index message"
# A BAM reference missing from the FASTA, or of another length, names it.
seqtk seq draft.fa | awk '/^>ctg2/ {skip = 2} skip-- > 0 {next} {print}' >noctg2.fa
expect_run 1 "reference missing" "$P" -in all.bam -fasta noctg2.fa
grep -qx "tesklrpolish: Error: reference 'ctg2' of the BAM file is not in 'noctg2.fa'." err || bad "missing: $(cat err)"
seqtk seq draft.fa | awk '/^>ctg3/ {print; getline; print $0 "A"; next} {print}' >longer.fa
expect_run 1 "reference of another length" "$P" -in all.bam -fasta longer.fa
grep -qx "tesklrpolish: Error: reference 'ctg3' has 1500 bases in the BAM file but 1501 in 'longer.fa'." err ||
  bad "length: $(cat err)"
# A base that cannot be read (an index whose lines do not match the file)
# ends the run at once.
cp draft.fa stale.fa
samtools faidx stale.fa
awk 'BEGIN {OFS = "\t"} $1 == "ctg2" {$4 = 59; $5 = 60} {print}' stale.fa.fai >t && mv t stale.fa.fai
expect_run 1 "unreadable base" timeout 60 "$P" -in all.bam -fasta stale.fa
grep -q "could not read reference base from FASTA file" err || bad "unreadable base: $(cat err | head -3)"
end_checks
