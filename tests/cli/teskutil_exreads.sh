#!/bin/bash
# teskutil exreads on a Native report of teskalign: every read back as FASTQ,
# region selection by read end with a pair as one unit, the name table, the
# several lines of one read as one record, and the option errors.
set -uo pipefail
U="$TESK_BIN/teskutil"
. "$TESK_TESTS/cli/lib.sh"
T=$TMP

python3 - "$T" <<'PY'
import random, sys
d = sys.argv[1]
rng = random.Random(104)
chrs = {"chr1": "".join(rng.choice("ACGT") for _ in range(20000)),
        "chr2": "".join(rng.choice("ACGT") for _ in range(15000))}
with open(d + "/ref.fa", "w") as f:
    for n, s in chrs.items(): f.write(">%s\n%s\n" % (n, s))
rc = lambda s: s.translate(str.maketrans("ACGT", "TGCA"))[::-1]
with open(d + "/reads.fq", "w") as f:
    for i in range(300):
        c = rng.choice(list(chrs)); n = rng.choice([60, 80, 100]); p = rng.randint(0, len(chrs[c]) - n)
        s = chrs[c][p:p + n]
        if rng.random() < 0.5: s = rc(s)
        q = "".join(rng.choice("5?I") for _ in range(n))
        f.write("@read%d\n%s\n+\n%s\n" % (i, s, q))
    f.write("@lost\n%s\n+\n%s\n" % ("ACGT" * 20, "I" * 80))   # no alignment
PY
B=$TESK_BIN
"$B/teskindex" "$T/ref.kdx" "$T/ref.fa" > "$T/log" 2>&1 || fail "teskindex: $(cat "$T/log")"
"$B/teskalign" -d "$T/ref.kdx" -f "$T/reads.fq" -o Native > "$T/report.txt" 2>"$T/log" || fail "teskalign: $(cat "$T/log")"

# Every read, with its qualities; seqtk reads the FASTQ.
"$U" exreads "$T/report.txt" > "$T/all.fq" 2>"$T/err" || fail "exreads: status $?: $(cat "$T/err")"
[ "$(seqtk seq -A "$T/all.fq" | grep -c '^>')" = 301 ] || fail "seqtk count of exreads output"
paste - - - - < "$T/all.fq" | sort > "$T/all.rows"
paste - - - - < "$T/reads.fq" | sort | cmp -s - "$T/all.rows" || fail "exreads records differ from the reads"
"$U" exreads < "$T/report.txt" 2>/dev/null | cmp -s - "$T/all.fq" || fail "exreads from standard input"
gzip -c "$T/report.txt" > "$T/report.txt.gz"
"$U" exreads "$T/report.txt.gz" 2>/dev/null | cmp -s - "$T/all.fq" || fail "exreads from a gzip report"

# Region: the read's end (offset + length - 1) inside the range; oracle by awk.
region() { awk -F'\t' -v c="$1" -v f="$2" -v t="$3" '!/^#/ && $8 == c { e = $9 + length($3) - 1; if (e >= f && e <= t) print substr($1, 2) }' "$T/report.txt" | sort; }
"$U" exreads -r '>chr1' 2000 9000 "$T/report.txt" 2>/dev/null | awk 'NR % 4 == 1 { print substr($0, 2) }' | sort > "$T/r.names"
region '>chr1' 2000 9000 | cmp -s - "$T/r.names" || fail "exreads -r '>chr1' 2000 9000"
[ -s "$T/r.names" ] || fail "region selects nothing"
"$U" exreads -r'>chr2' "$T/report.txt" 2>/dev/null | awk 'NR % 4 == 1 { print substr($0, 2) }' | sort > "$T/c2.names"
region '>chr2' 0 99999999 | cmp -s - "$T/c2.names" || fail "exreads -r'>chr2' (whole chromosome, joined argument)"
# with a name table the translated names are compared
printf '>chr1\t1\nchr2 2\n' > "$T/trans.txt"
"$U" exreads -h "$T/trans.txt" -r 1 2000 9000 "$T/report.txt" 2>/dev/null | awk 'NR % 4 == 1 { print substr($0, 2) }' |
  sort | cmp -s - "$T/r.names" || fail "exreads -h table -r 1 2000 9000"

# Pairs (written by hand: the aligner has no pairs yet) and several lines of
# one read: a pair ending at 999 and 1500 is selected by its mate; a read with
# two alignments is one record, selected by either.
cat > "$T/pairs.txt" <<'EOF2'
# a report
@p1/1	L	AAAAAAAAAA	IIIIIIIIII	U	60	70	>chr1	990	F	.	.
@p1/2	R	CCCCCCCCCC	5555555555	U	60	70	>chr1	1491	R	.	.
@p2/1	L	GGGGGGGGGG	IIIIIIIIII	U	60	70	>chr1	100	F	.	.
@p2/2	R	TTTTTTTTTT	5555555555	U	60	70	>chr2	1491	R	>chr1	.
@m	S	ACGTACGTAC	.	U	0	70	>chr2	10	F	.	.
@m	S	ACGTACGTAC	.	U	0	70	>chr1	1200	R	.	.
@u	S	TTTTGGGGCC	IIIIIIIIII	U
EOF2
"$U" exreads -r '>chr1' 1000 2000 "$T/pairs.txt" > "$T/p.fq" 2>/dev/null || fail "exreads pairs: status"
printf '@p1/1\nAAAAAAAAAA\n+\nIIIIIIIIII\n@p1/2\nCCCCCCCCCC\n+\n5555555555\n@m\nACGTACGTAC\n+\n\n' | cmp -s - "$T/p.fq" ||
  fail "exreads pair and multi-line read: $(cat "$T/p.fq")"
[ "$("$U" exreads "$T/pairs.txt" null 2>/dev/null | grep -c '^+$')" = 6 ] || fail "exreads: 6 FASTQ records (two pairs, m once, u)"
# a run ends with status 0 whatever the count
"$U" exreads "$T/pairs.txt" > /dev/null 2>&1 || fail "exreads status after a run"

# A read of 6,000 bases is one record, never cut into pieces.
python3 -c "
s = 'ACGT' * 1500
print('@big\tS\t%s\t%s\tU\t0\t70\t>chr1\t1\tF\t.\t.' % (s, 'I' * 6000))" > "$T/big.txt"
"$U" exreads "$T/big.txt" 2>/dev/null | awk 'NR == 2 || NR == 4 { n += length($0) } END { exit !(NR == 4 && n == 12000) }' ||
  fail "exreads: a 6,000-base read"

# Errors: a report or name table that cannot be opened, option errors, a full device.
"$U" exreads "$T/nope.txt" > /dev/null 2>"$T/err"
[ $? = 255 ] && grep -q "nope.txt" "$T/err" || fail "missing report: $(cat "$T/err")"
"$U" exreads -h "$T/nope.tab" "$T/report.txt" > "$T/out" 2>"$T/err"
[ $? = 255 ] && grep -q "^Error opening chromosome header translation stream - $T/nope.tab$" "$T/err" && [ ! -s "$T/out" ] ||
  fail "missing -h table: $(cat "$T/err")"
"$U" exreads -f 12x "$T/report.txt" > "$T/out" 2>"$T/err"
[ $? = 255 ] || fail "-f 12x: status"
printf "Problem processing command line arguments: Expecting float value for fragment length limit. at '-f'\nexreads -f 12x $T/report.txt \n" |
  cmp -s - <(grep -v '^# teskutil' "$T/err") || fail "-f 12x message: $(cat "$T/err")"
grep -q '^ -r chr from to      Specifies the region of interest.' "$T/out" || fail "-f 12x: usage"
"$U" exreads "$T/report.txt" > /dev/full 2>"$T/err"
[ $? = 255 ] && grep -q "Error writing output" "$T/err" || fail "exreads > /dev/full: $(cat "$T/err")"
echo "teskutil_exreads: ok"
