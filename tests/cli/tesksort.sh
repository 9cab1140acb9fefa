# tesksort end to end: sorting and merging BAM files made at test time with
# samtools, checked with samtools (quickcheck, view, idxstats, region queries).
source "$TESK_TESTS/cli/lib.sh"
SORT="$TESK_BIN/tesksort"
FIX="$TESK_TESTS/cli/sort_fixture.py"
cd "$TMP"
mkdir tmpd
export TMPDIR="$TMP/tmpd"

python3 "$FIX" 6000 1 > a.sam
samtools view -b -o a.bam a.sam || fail "samtools could not make a.bam"
samtools sort -o ref.bam a.bam 2>/dev/null || fail "samtools sort"
samtools index ref.bam

# Records of a BAM as sorted SAM lines (order-free comparison).
records() { samtools view "$1" | LC_ALL=C sort; }
# Reference and position of every record, in file order.
positions() { samtools view "$1" | cut -f 3,4; }

# Coordinate order: several thread counts, segments in temporary files (small
# -m) and runs kept in memory (larger -m), with and without an index.
for args in "-c 1 -m 1M" "-c 4 -m 2M" "-c 3 -m 64M" "-c 2 -m 1M --delayflush" "--threads 0 -m 1M"; do
  # shellcheck disable=SC2086
  "$SORT" $args -i -o out.bam a.bam 2> log.txt || fail "sort $args: $(tail -3 log.txt)"
  samtools quickcheck out.bam || fail "sort $args: quickcheck"
  cmp <(records out.bam) <(records a.bam) > /dev/null || fail "sort $args: records differ from the input"
  cmp <(positions out.bam) <(positions ref.bam) > /dev/null || fail "sort $args: order differs from samtools sort"
  cmp <(samtools idxstats out.bam) <(samtools idxstats ref.bam) > /dev/null || fail "sort $args: idxstats"
  for region in chr1 chr2:1000-60000 chrM:15000-15600 chr1:199000-200000; do
    [ "$(samtools view -c out.bam "$region")" = "$(samtools view -c ref.bam "$region")" ] ||
      fail "sort $args: region $region"
  done
  samtools view -H out.bam | head -1 | grep -qP '^@HD\tVN:1.6\tGO:query\tSO:coordinate$' || fail "sort $args: @HD line"
  [ -z "$(ls tmpd)" ] || fail "sort $args: temporary files left in TMPDIR"
done
grep -q "temporary segments" <("$SORT" -c 2 -m 1M -o out.bam a.bam 2>&1) || fail "small -m wrote no temporary segments"
grep -q "memory buffers" <("$SORT" -c 2 -m 64M -o out.bam a.bam 2>&1) || fail "large -m kept no buffer in memory"

# Standard input to standard output; an input already sorted goes straight to
# the merge.
"$SORT" -c 2 -m 1M - < a.bam > piped.bam 2> /dev/null || fail "stdin to stdout"
cmp <(positions piped.bam) <(positions ref.bam) > /dev/null || fail "stdin: order"
"$SORT" -c 2 -m 1M -o again.bam ref.bam 2> log.txt || fail "sorted input"
grep -q "is already sorted" log.txt || fail "sorted input was not recognised"
grep -q "Sort Phase" log.txt && fail "sorted input was sorted again"
cmp <(samtools view again.bam) <(samtools view ref.bam) > /dev/null || fail "sorted input: records"

# Name order: read names bytewise, records unchanged, no index.
"$SORT" -n -c 3 -m 1M -i -o byname.bam a.bam 2> log.txt || fail "name sort"
grep -q "can't index a name sorted BAM file" log.txt || fail "name sort: index warning"
[ -e byname.bam.bai ] && fail "name sort wrote an index"
samtools quickcheck byname.bam || fail "name sort: quickcheck"
samtools view byname.bam | cut -f 1 | LC_ALL=C sort -c || fail "name sort: names out of order"
cmp <(records byname.bam) <(records a.bam) > /dev/null || fail "name sort: records differ"
samtools view -H byname.bam | grep -q 'SO:queryname' || fail "name sort: @HD"

# --strand: at one position forward records come before reverse ones.
python3 "$FIX" 3000 5 "chr1:3000" > s.sam
samtools view -b -o s.bam s.sam
"$SORT" -s -c 2 -m 1M -o strand.bam s.bam 2> /dev/null || fail "--strand"
samtools view strand.bam | awk -F'\t' '$3 != "*" { k = $3 ":" $4; r = int($2 / 16) % 2
    if (k == pk && r < pr) bad = 1
    if (k == pk && r != pr) mixed++
    pk = k; pr = r }
  END { exit !(mixed > 0 && !bad) }' || fail "--strand: a reverse record before a forward one at one position"
cmp <(records strand.bam) <(records s.bam) > /dev/null || fail "--strand: records differ"

# Several inputs: the second has its references in another order plus a new
# one, a read group and a program with the same IDs but other contents.
python3 "$FIX" 3000 2 "chrM:16000,chrX:90000,chr1:200000" s2 other > b.sam
samtools view -b -o b.bam b.sam
"$SORT" -c 4 -m 1M -i -o merged.bam a.bam b.bam 2> log.txt || fail "merge: $(tail -3 log.txt)"
samtools quickcheck merged.bam || fail "merge: quickcheck"
grep -q "Warning @SQ ID:chrX, New in this file." log.txt || fail "merge: new reference warning"
grep -q "Warning @SQ ID:chrM, reordered." log.txt || fail "merge: reordered warning"
hdr=$(samtools view -H merged.bam)
[ "$(grep -c '^@SQ' <<< "$hdr")" = 4 ] || fail "merge: @SQ lines"
grep -qP '^@RG\tID:grp\tSM:s1$' <<< "$hdr" || fail "merge: first read group"
grep -qP '^@RG\tID:grp.1\tSM:s2$' <<< "$hdr" || fail "merge: renamed read group"
grep -qP '^@PG\tID:gen.1\tPN:other$' <<< "$hdr" || fail "merge: renamed program"
grep -qP '^@PG\tID:post.1\tPN:post-other\tPP:gen.1$' <<< "$hdr" || fail "merge: PP of the renamed program"
# The second input's records with their references by name and their tags renamed.
expect_b=$(samtools view b.bam | sed -e 's/\tRG:Z:grp/\tRG:Z:grp.1/' -e 's/\tPG:Z:gen/\tPG:Z:gen.1/' | LC_ALL=C sort)
got_b=$(samtools view merged.bam | grep -P '\tRG:Z:grp.1' | LC_ALL=C sort)
[ "$(grep -P '\tRG:Z:grp.1' <<< "$expect_b")" = "$got_b" ] || fail "merge: second input's records"
[ "$(samtools view -c merged.bam)" = 9000 ] || fail "merge: record count"
samtools sort -o mref.bam merged.bam 2> /dev/null
cmp <(positions merged.bam) <(positions mref.bam) > /dev/null || fail "merge: order differs from samtools sort"
samtools index mref.bam
cmp <(samtools idxstats merged.bam) <(samtools idxstats mref.bam) > /dev/null || fail "merge: idxstats"

# --rg replaces every read group and tags records that had none.
"$SORT" -c 2 -m 1M '--RG=@RG\tID:New\tSM:Bob' -o rg.bam a.bam b.bam 2> /dev/null || fail "--rg"
hdr=$(samtools view -H rg.bam)
[ "$(grep -c '^@RG' <<< "$hdr")" = 1 ] || fail "--rg: read group lines"
grep -qP '^@RG\tID:New\tSM:Bob$' <<< "$hdr" || fail "--rg: header line keeps its case"
[ "$(samtools view rg.bam | grep -cP "\tRG:Z:New(\t|$)")" = 9000 ] || fail "--rg: records not all in the new read group"

# Errors: status 255 with a message, and nothing truncated.
cp a.bam keep.bam
expect_status 255 "output = input" "$SORT" -m 1M -o keep.bam keep.bam 2> log.txt
grep -q "same file as input" log.txt || fail "output = input: message"
cmp keep.bam a.bam || fail "output = input: the input was changed"
ln keep.bam hard.bam
expect_status 255 "output = input by another name" "$SORT" -m 1M -o hard.bam keep.bam 2> /dev/null
cmp keep.bam a.bam || fail "hard link: the input was changed"
expect_status 255 "index without output" "$SORT" -m 1M -i a.bam 2> log.txt
grep -q "without a -o option" log.txt || fail "index without output: message"
expect_status 255 "duplicate marking of a name sort" "$SORT" -m 1M -n --md -o d.bam a.bam 2> log.txt
grep -q "can't be used when namesorting" log.txt || fail "duplicate marking of a name sort: message"
expect_status 255 "missing input" "$SORT" -m 1M -o x.bam nosuch.bam 2> /dev/null
expect_status 255 "stdin twice" "$SORT" -m 1M -o x.bam - - < a.bam 2> log.txt
grep -q "can't be specified twice" log.txt || fail "stdin twice: message"
expect_status 255 "tmpdir" "$SORT" -m 1M -t "$TMP/none" -o x.bam a.bam 2> log.txt
grep -q "No create permissions" log.txt || fail "tmpdir: message"
printf 'not a bam file at all' > junk.bam
expect_status 255 "not BAM" "$SORT" -m 1M -o x.bam junk.bam 2> /dev/null

# A record with an unknown tag type: an error naming the read and the file, never a crash.
samtools view -h a.sam 2> /dev/null | head -12 | samtools view -b -u -o raw.bam - 2> /dev/null
bgzip -dc raw.bam | LC_ALL=C sed 's/NMC/NMq/g' | bgzip -c > badtag.bam
bgzip -dc badtag.bam | grep -aq NMq || fail "could not make the bad tag fixture"
expect_status 255 "unknown tag type" "$SORT" -m 1M -o x.bam badtag.bam 2> log.txt
grep -q "record 'read[0-9]*' in .*badtag.bam" log.txt || fail "unknown tag type: message does not name read and file"

# Temporary files have no name from the start: while a sort waits for the end
# of its input on a pipe, TMPDIR stays empty and the open files show as deleted.
mkfifo slow.fifo
"$SORT" -b 64K -c 2 -m 1M -o slow.bam - < slow.fifo 2> /dev/null &
pid=$!
# The last block (the end-of-file marker) is held back until the check is done.
{ head -c -28 a.bam; for i in $(seq 300); do [ -e release ] && break; sleep 0.1; done; tail -c 28 a.bam; } > slow.fifo &
found=
for i in $(seq 300); do
  if ls -l "/proc/$pid/fd" 2> /dev/null | grep -q "tmpd/sorttmp.*(deleted)"; then found=1; break; fi
  sleep 0.1
done
listing=$(ls tmpd)
touch release
[ -n "$found" ] || fail "no open temporary file in TMPDIR"
[ -z "$listing" ] || fail "temporary files visible in TMPDIR"
wait $pid || fail "slow pipe sort"
cmp <(positions slow.bam) <(positions ref.bam) > /dev/null || fail "slow pipe: order"
echo "tesksort: all checks passed"
