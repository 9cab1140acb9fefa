# BAM input against samtools: header lines and records of BAM files made by
# samtools, the missing end-of-file block, block-level errors, every malformed
# length, early close, standard input.
. "$TESK_TESTS/cli/lib.sh"
B=$TESK_PROBES/bamprobe
MK="python3 $TESK_TESTS/cli/mkbam.py"
cd "$TMP"

# same NAME BAM: the probe's header lines and records equal samtools view's.
same() {
  { samtools view --no-PG -H "$2"; samtools view --no-PG "$2"; } >want || fail "$1: samtools"
  "$B" view "$2" >got 2>err || { cat err >&2; fail "$1: probe status"; }
  cmp -s got want || { diff got want | head -5 >&2; fail "$1: probe differs from samtools view"; }
}

# Unaligned reads imported from FASTQ: thousands of records over many blocks,
# one read of 150 kb so that records (and fixed parts) straddle blocks.
python3 - <<'PY'
import random
r = random.Random(3)
with open("reads.fq", "w") as f:
    for i in range(1, 20001):
        n = 20 + (i * 37) % 131
        s = "".join(r.choice("ACGTN") for _ in range(n))
        q = "".join(chr(35 + r.randrange(40)) for _ in range(n))
        f.write(f"@read{i}\n{s}\n+\n{q}\n")
    f.write("@long\n" + "ACGT" * 37500 + "\n+\n" + "I" * 150000 + "\n")
PY
samtools import -0 reads.fq -o reads.bam 2>/dev/null || fail "samtools import"
same imported reads.bam

# Aligned records with every tag type, CIGARs, mates, missing qualities, and a
# base '=' (code 0), which this reader writes as N.
cat >tags.sam <<'SAM'
@HD	VN:1.6	SO:coordinate
@SQ	SN:chr1	LN:1000
@SQ	SN:chr2	LN:2000
@RG	ID:grp1	SM:s1
@CO	a comment
r1	99	chr1	10	60	5M1I2D4M	=	200	230	ACGTACGTAC	IIIIIIIIII	RG:Z:grp1	NM:i:3	XA:A:x	Xc:i:-5	XC:i:200	Xs:i:-300	XS:i:40000	Xi:i:-70000	XI:i:3000000000	XH:H:1AE3	XF:f:1.5
r2	147	chr1	200	30	10M	=	10	-230	ACGTACGTAC	*	Bc:B:c,-1,2	BC:B:C,255,0	Bs:B:s,-300,7	BS:B:S,60000	Bi:B:i,-70000	BI:B:I,3000000000	Bf:B:f,0.5,-2
r3	65	chr2	5	0	3S7M	chr1	40	0	AC=TAC=TAC	##########
r4	4	*	0	0	*	*	0	0	*	*	XZ:Z:
SAM
samtools view --no-PG -b -o tags.bam tags.sam || fail "samtools view -b"
{ samtools view --no-PG -H tags.bam; samtools view --no-PG tags.bam | awk -F'\t' -v OFS='\t' '{ gsub("=", "N", $10); print }'; } >want
"$B" view tags.bam >got || fail "tags: probe status"
cmp -s got want || { diff got want >&2; fail "tags: probe differs from samtools view"; }

# Standard input, and inflating without a process-wide pool.
"$B" view - <reads.bam >got || fail "stdin: status"
{ samtools view --no-PG -H reads.bam; samtools view --no-PG reads.bam; } | cmp -s - got || fail "stdin: differs"
TESK_NOPOOL=1 "$B" view tags.bam | cmp -s - want || fail "no pool: differs"

# Sort order from the @HD line.
[ "$("$B" sorted tags.bam)" = "name=0 coordinate=1" ] || fail "coordinate order"
printf '@HD\tVN:1.6\tSO:queryname\n' >qn.sam; samtools view --no-PG -b -o qn.bam qn.sam
[ "$("$B" sorted qn.bam)" = "name=1 coordinate=0" ] || fail "name order"
[ "$("$B" sorted reads.bam)" = "name=0 coordinate=0" ] || fail "unsorted"
# SO:queryname counts only as the last field of the line; SO:coordinate anywhere.
printf '@HD\tSO:queryname\tVN:1.6\n' >qn2.sam; samtools view --no-PG -b -o qn2.bam qn2.sam
[ "$("$B" sorted qn2.bam)" = "name=0 coordinate=0" ] || fail "SO:queryname before VN"
printf '@HD\tSO:coordinate\tVN:1.6\n' >co2.sam; samtools view --no-PG -b -o co2.bam co2.sam
[ "$("$B" sorted co2.bam)" = "name=0 coordinate=1" ] || fail "SO:coordinate before VN"

# Closing early, at several points, never hangs or crashes.
for n in 0 1 7 5000 19999; do
  [ "$("$B" head $n reads.bam)" = $n ] || fail "early close after $n records"
done

# No end-of-file block: a warning, then every record as usual.
size=$(stat -c %s reads.bam)
head -c $((size - 28)) reads.bam >noeof.bam
"$B" view noeof.bam >got 2>err || fail "no EOF block: status"
grep -qx "Error: No EOF block on noeof.bam, possibly truncated file." err || fail "no EOF block: message"
{ samtools view --no-PG -H reads.bam; samtools view --no-PG reads.bam; } | cmp -s - got || fail "no EOF block: records"

# Block-level errors (status 255): cut inside a block, a bad block header, a CRC error.
head -c $((size - 1000)) reads.bam >cut.bam
expect_status 255 cut-block "$B" view cut.bam >/dev/null 2>err
grep -q "^Error: Failed to read block data on cut.bam block [0-9]*. Expected [0-9]* bytes, read [0-9]* bytes$" err || fail "cut block: message"
head -c $((size - 28 + 10)) reads.bam >cuthdr.bam
expect_status 255 cut-header "$B" view cuthdr.bam >/dev/null 2>err
grep -q "^Error: Failed to read block header on cuthdr.bam block # [0-9]*. Expected 18 bytes, read 10 bytes.$" err || { cat err >&2; fail "cut header: message"; }
cp reads.bam badhdr.bam; printf '\007' | dd of=badhdr.bam bs=1 seek=2 conv=notrunc 2>/dev/null
expect_status 255 bad-header "$B" view badhdr.bam >/dev/null 2>err
grep -qx "Error: Invalid block header on badhdr.bam block # 1." err || fail "bad block header: message"
# Flip a bit of the CRC32 of the first block (8 bytes before its end).
bsize=$(od -An -tu2 -j16 -N2 reads.bam | tr -d ' ')
cp reads.bam badcrc.bam
byte=$(od -An -tu1 -j$((bsize + 1 - 8)) -N1 reads.bam | tr -d ' ')
printf "\\$(printf %03o $(( byte ^ 1 )))" | dd of=badcrc.bam bs=1 seek=$((bsize + 1 - 8)) conv=notrunc 2>/dev/null
expect_status 255 bad-crc "$B" view badcrc.bam >/dev/null 2>err
grep -qx "Error: CRC error on inflated data for badcrc.bam block 0." err || fail "CRC: message"
printf 'not a bam file at all\n' | gzip -c >notbam.gz
expect_status 255 not-bgzf "$B" view notbam.gz >/dev/null 2>err
grep -qx "Error: Invalid block header on notbam.gz block # 1." err || fail "plain gzip: message"
: >empty.bam
expect_status 255 empty "$B" view empty.bam >/dev/null 2>err
grep -qx "Error opening 'empty.bam' No BAM Magic String!" err || fail "empty file: message"
expect_status 255 missing "$B" view nonexistent.bam >/dev/null 2>err
grep -q "^Error opening nonexistent.bam - No such file or directory$" err || fail "missing file: message"

# Hand-made streams: the sound one reads; every malformed length is status 255
# with a message, never a crash, a huge allocation or a hang.
$MK || fail "mkbam"
bgzip -c good.raw >good.bam
"$B" view good.bam >got || fail "good stream"
samtools view --no-PG good.bam | awk -F'\t' -v OFS='\t' '{ print }' >want.recs
tail -n 2 got | cmp -s - want.recs || { diff <(tail -n 2 got) want.recs >&2; fail "good stream: records"; }
for c in block-size-small block-size-huge block-size-negative read-name-zero read-name-unterminated \
         cigar-count-huge seq-length-negative seq-length-huge tag-unknown-type tag-z-unterminated \
         tag-b-count-huge tag-b-bad-subtype tag-truncated-int text-length-negative text-length-huge \
         ref-count-negative ref-name-zero ref-name-huge bad-magic; do
  bgzip -c $c.raw >m.bam
  got=0
  ( ulimit -t 20; exec "$B" view m.bam ) >/dev/null 2>err || got=$?
  [ "$got" = 255 ] || { cat err >&2; fail "$c: status $got, expected 255"; }
  grep -q "Error" err || fail "$c: no message"
  case $c in tag-*) grep -q "^Error: Malformed BAM record 'r1' in m.bam: malformed tag.$" err || fail "$c: message names the read";; esac
  grep -qi "sanitizer\|runtime error" err && { cat err >&2; fail "$c: sanitizer report"; }
done
echo ok
