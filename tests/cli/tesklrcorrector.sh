# tesklrcorrector: long reads with about 10% errors corrected from paired short
# reads that bwa aligned to them (sorted and indexed by tesksort): closer to
# the truth afterwards (minimap2 against the error-free pieces), trimming,
# splitting, reads without alignments, the region, the options, the messages
# and statuses.
source "$TESK_TESTS/cli/lib.sh"
C=$TESK_BIN/tesklrcorrector
cd "$TMP"
python3 "$TESK_TESTS/cli/lrcorrector_fixture.py" . || fail "fixture"
bwa index lr.fa 2> bwa.log || fail "bwa index"
bwa mem lr.fa sr_1.fq sr_2.fq 2>> bwa.log | samtools view -b -o unsorted.bam - || fail "bwa mem"
"$TESK_BIN/tesksort" -i -o aln.bam unsorted.bam > sort.log 2>&1 || fail "tesksort"

# error rate of a FASTA or FASTQ file against the truth: NM over aligned bases
# of each read's primary alignment to its own error-free piece; then the
# aligned bases
rate() {
  minimap2 -c truth.fa "$1" 2> /dev/null | awk '$1 == $6 && /tp:A:P/ {
    for (i = 13; i <= NF; i++) if ($i ~ /^NM:i:/) nm += substr($i, 6); n += $11 }
    END { printf "%.4f %d\n", nm / n, n }'
}
# one line per record: name and bases (seqtk reads FASTA and multi-line FASTQ)
records() { seqtk seq -A "$1" | paste - -; }

# defaults: reads read1 .. read5 and chim, nocov left out; far fewer errors
expect_run 0 "default run" "$C" -in aln.bam -fasta lr.fa
mv out corrected.fa
[ "$(grep '^>' corrected.fa | tr '\n' ' ')" = ">read1 >read2 >read3 >read4 >read5 >chim " ] ||
  bad "records: $(grep '^>' corrected.fa | tr '\n' ' ')"
read -r before _ <<< "$(rate lr.fa)"
read -r after aligned <<< "$(rate corrected.fa)"
awk -v b="$before" -v a="$after" -v n="$aligned" 'BEGIN { exit !(b > 0.08 && a < 0.02 && n > 14000) }' ||
  bad "error rate $before before, $after after over $aligned bases"
for line in '# Covered BP' '# Clipped BP' '# Reads                        6' '# Len    Deletes    Inserts' \
  '#  1M ' '#  10 '; do
  grep -q "^$line" err || bad "statistics line '$line': $(cat err)"
done
# sequence lines of 60 bases
awk '!/^>/ && length($0) > 60 { exit 1 }' corrected.fa || bad "sequence lines longer than 60"

# the tool word, standard input, -out
expect_run 0 "tool word and stdin" "$C" LRCorrector -fasta lr.fa -out viaout.fa < aln.bam
cmp -s viaout.fa corrected.fa || bad "LRCorrector -out from standard input differs"

# bases are found by read name: the FASTA file's order does not matter
samtools faidx lr.fa nocov chim read5 read4 read3 read2 read1 > reversed.fa
expect_run 0 "reversed FASTA" "$C" -in aln.bam -fasta reversed.fa
cmp -s out corrected.fa || bad "a FASTA file in another order changed the output"

# FASTQ: the same bases, qualities read by seqtk
expect_run 0 "FASTQ" "$C" -in aln.bam -fasta lr.fa -fq
[ "$(seqtk seq -A out)" = "$(seqtk seq -A corrected.fa)" ] || bad "FASTQ bases differ from FASTA"
[ "$(seqtk comp out | awk '{ n += $2 } END { print n }')" = "$(seqtk comp corrected.fa | awk '{ n += $2 } END { print n }')" ] ||
  bad "FASTQ lengths"

# -fullLR keeps the uncovered ends; -uncorrectedLR adds nocov in full, upper
# case, qualities 10 and 2 for its N run
expect_run 0 "-fullLR" "$C" -in aln.bam -fasta lr.fa -fullLR
mv out full.fa
clipped=$(grep '^# Clipped BP' err | awk '{ print $4 }')
[ "$clipped" = 0 ] || bad "-fullLR clipped $clipped"
[ "$(grep -c '^>' full.fa)" = 6 ] || bad "-fullLR records"
expect_run 0 "-uncorrectedLR" "$C" -in aln.bam -fasta lr.fa -uncorrectedLR -fq
want=$(samtools faidx lr.fa nocov | seqtk seq -U -A - | tail -1)
got=$(records out | awk '$1 == ">nocov" { print $2 }')
[ "$got" = "$want" ] || bad "nocov: $got"
quals=$(awk '/^@nocov/ { q = 1; next } q && /^\+$/ { r = 1; next } r && /^@/ { exit } r { printf "%s", $0 }' out)
[ "$quals" = "$(printf '%0.s+' $(seq 150))####$(printf '%0.s+' $(seq 250))" ] || bad "nocov qualities: $quals"

# -SVSplit -fullLR: chim splits at its joint into ">chim" and ">chim;PART",
# every base kept (the pieces make the unsplit read)
expect_run 0 "-SVSplit" "$C" -in aln.bam -fasta lr.fa -fullLR -SVSplit
records out > split.txt
records full.fa > full.txt
part=$(awk '$1 ~ /^>chim;/ { sub(/^>chim;/, "", $1); print $1 }' split.txt)
[ -n "$part" ] && [ "$part" -gt 1400 ] && [ "$part" -lt 1620 ] || bad "chim not split at its joint: $(cut -c1-20 split.txt)"
joined=$(awk '$1 ~ /^>chim/ { printf "%s", $2 }' split.txt)
[ "$joined" = "$(awk '$1 == ">chim" { print $2 }' full.txt)" ] || bad "-SVSplit lost or changed bases"
[ "$(grep -v '^>chim' split.txt)" = "$(grep -v '^>chim' full.txt)" ] || bad "-SVSplit changed other reads"

# the region counts from 0: read1:100..200 is bases 100 to 199; no base
# changes when no position has the cover asked for
expect_run 0 "-region" "$C" -in aln.bam -fasta lr.fa -region read1:100..200 -fullLR -minCover 100000
want=$(samtools faidx lr.fa read1:101-200 | seqtk seq -U -A - | tail -1)
[ "$(records out)" = ">read1	$want" ] || bad "region: $(records out)"
grep -q '^# Covered BP                   0 ' err || bad "-minCover 100000 covered: $(grep Covered err)"

# a region over three reads: the same output read from the index or without it
expect_run 0 "region with index" "$C" -in aln.bam -fasta lr.fa -region read2:500..read4:1000 -fq
mv out withbai.fq
[ "$(seqtk seq -A withbai.fq | grep '^>' | tr '\n' ' ')" = ">read2 >read3 >read4 " ] || bad "region records"
mv aln.bam.bai away.bai
expect_run 0 "region without index" "$C" -in aln.bam -fasta lr.fa -region read2:500..read4:1000 -fq
mv away.bai aln.bam.bai
cmp -s out withbai.fq || bad "the region's output differs without the index"

# a fraction above 1 keeps what the column holds, no more
expect_run 0 "-use 1" "$C" -in aln.bam -fasta lr.fa -use 1 -atMost 100000
mv out use1.fa
expect_run 0 "-use 7.5" "$C" -in aln.bam -fasta lr.fa -use 7.5 -atMost 100000
cmp -s out use1.fa || bad "-use 7.5 differs from -use 1"
cmp -s out corrected.fa && bad "-use 1 made no difference"

# a write that fails is a failed run, not a success
got=0
"$C" -in aln.bam -fasta lr.fa >&- 2> err || got=$?
[ "$got" = 1 ] && grep -q "^tesklrcorrector: Error writing 'stdout': " err || bad "closed stdout: status $got, $(head -2 err)"

# version and help words
expect_run 0 "version" "$C" version
[ "$(cat out)" = "tesklrcorrector V1.02.01
Based on bamtools 2.1.0
Part of BamTools API and toolkit" ] || bad "version: $(cat out)"
expect_run 1 "no arguments" "$C"
grep -q 'Quendrel Long Read Corrector' out && grep -q -- '-SVSplit' out || bad "help text"
grep -q -- '-use <0.0 to 1.0>' out || bad "help: -use"

# refusals, status 1
expect_run 1 "no -fasta" "$C" -in aln.bam
grep -q 'tesklrcorrector: Error: the long reads. FASTA file (-fasta) is needed' err || bad "no -fasta: $(cat err)"
expect_run 1 "missing -fasta file" "$C" -in aln.bam -fasta nothere.fa
grep -q 'Error' err || bad "missing FASTA: $(cat err)"
samtools faidx lr.fa read1 read2 read3 read4 read5 chim > short.fa
expect_run 1 "FASTA without nocov" "$C" -in aln.bam -fasta short.fa
grep -q "Error: long read 'nocov' of 'aln.bam' is not in 'short.fa'." err || bad "FASTA without a read: $(cat err)"
expect_run 1 "missing BAM" "$C" -in nothere.bam -fasta lr.fa
grep -qx 'bamtools Pileup ERROR: could not open input BAM file: nothere.bam' err || bad "missing BAM: $(cat err)"
expect_run 1 "unwritable -out" "$C" -in aln.bam -fasta lr.fa -out nodir/x.fa
grep -qx 'bamtools Pileup ERROR: could not open nodir/x.fa for output' err || bad "unwritable -out: $(cat err)"
expect_run 1 "bad region" "$C" -in aln.bam -fasta lr.fa -region read9:1..5
[ "$(cat err)" = "bamtools  ERROR: could not parse REGION: read9:1..5
Check that REGION is in valid format (see documentation) and that the coordinates are valid" ] ||
  bad "bad region: $(cat err)"
expect_run 1 "bad -use" "$C" -in aln.bam -fasta lr.fa -use many
grep -q "needs a number of 0 or more" err || bad "bad -use: $(cat err)"
end_checks
