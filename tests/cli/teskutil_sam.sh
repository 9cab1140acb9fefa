#!/bin/bash
# teskutil's SAM filters on a SAM written by script: qfilter against an awk
# oracle and samtools, extractsv against samtools view -f 1 -F 0x40E, and
# biseqstrandfixer's flag swaps checked record by record and by picard.
set -uo pipefail
U="$TESK_BIN/teskutil"
. "$TESK_TESTS/cli/lib.sh"
T=$TMP

# mix.sam: adjacent pairs of every MAPQ mix and kind (proper, chimeric on one
# or two chromosomes, mate unmapped, duplicate), single-end records, mates
# apart, a supplementary third record after a pair, a 20,000-base record and
# a CRLF line.
python3 - "$T" <<'PY'
import random, sys
d = sys.argv[1]
rng = random.Random(20)
lines = ["@HD\tVN:1.6\tSO:unsorted", "@SQ\tSN:chr1\tLN:100000", "@SQ\tSN:chr2\tLN:100000"]
def rec(name, flag, rname, pos, mapq, rnext, pnext, n=50):
    seq = "".join(rng.choice("ACGT") for _ in range(n))
    cigar = "*" if flag & 4 else "%dM" % n
    return "\t".join(map(str, [name, flag, rname, pos, mapq, cigar, rnext, pnext, 0, seq, "I" * n]))
mapqs = [0, 10, 19, 20, 21, 60]
for i in range(400):
    kind = rng.choice(["proper", "chim1", "chim2", "mateun", "dup", "single"])
    q1, q2 = rng.choice(mapqs), rng.choice(mapqs)
    p1, p2 = rng.randint(1, 90000), rng.randint(1, 90000)
    n = "r%d" % i
    if kind == "single":
        lines.append(rec(n, rng.choice([0, 16]), "chr1", p1, q1, "*", 0))
        continue
    if kind == "proper":
        f1, f2, c2, r1, r2 = 99, 147, "chr1", "=", "="
    elif kind == "chim1":
        f1, f2, c2, r1, r2 = 97, 145, "chr1", "=", "="
    elif kind == "chim2":
        f1, f2, c2, r1, r2 = 65, 129, "chr2", "chr2", "chr1"
    elif kind == "mateun":
        f1, f2, c2, r1, r2 = 73, 133, "chr1", "=", "="
        q2 = 0
    else:
        f1, f2, c2, r1, r2 = 97 | 1024, 145 | 1024, "chr1", "=", "="
    lines.append(rec(n, f1, "chr1", p1, q1, r1, p2))
    lines.append(rec(n, f2, c2, p2, q2, r2, p1))
# mates apart: never written by qfilter
lines += [rec("apart", 97, "chr1", 100, 60, "=", 900), rec("mid", 97, "chr1", 500, 60, "=", 700),
          rec("apart", 145, "chr1", 900, 60, "=", 100)]
# a supplementary record right after its pair: waits for a mate of its own
lines += [rec("supp", 97, "chr1", 100, 60, "chr2", 900), rec("supp", 145, "chr2", 900, 60, "chr1", 100),
          rec("supp", 97 | 2048, "chr1", 5000, 60, "chr2", 900)]
# a 20,000-base pair and a CRLF record
lines += [rec("long", 97, "chr1", 10, 60, "chr2", 50, 20000), rec("long", 145, "chr2", 50, 60, "chr1", 10, 20000)]
lines += [rec("crlf", 0, "chr1", 77, 30, "*", 0) + "\r"]
open(d + "/mix.sam", "w").write("\n".join(lines) + "\n")
PY

# qfilter: the awk oracle writes a pair when its records are adjacent and both
# reach T, then forgets it; single-end records alone.
oracle() {
  awk -F'\t' -v T="$1" '
    /^@/ { print; next }
    { q = $5 + 0
      if ($2 % 2 == 0 && q >= T) { print; next }
      if (w != "" && wn == $1) { if (wq >= T && q >= T) { print w; print }; w = ""; next }
      w = $0; wn = $1; wq = q }' "$T/mix.sam"
}
for t in 0 20 21 61; do
  "$U" qfilter $t < "$T/mix.sam" > "$T/q$t.sam" 2>"$T/err" || fail "qfilter $t: status $?: $(cat "$T/err")"
  oracle $t > "$T/o$t.sam"
  cmp -s "$T/q$t.sam" "$T/o$t.sam" || fail "qfilter $t differs from the oracle: $(diff "$T/q$t.sam" "$T/o$t.sam" | head -5)"
  n=$(grep -vc '^@' "$T/q$t.sam")
  [ "$(samtools view -c "$T/q$t.sam" 2>"$T/err")" = "$n" ] || fail "qfilter $t: samtools count: $(cat "$T/err")"
done
grep -q $'^crlf\t.*\r$' "$T/q20.sam" || fail "the CRLF record keeps its line end"
[ "$(grep -c '^supp' "$T/q20.sam")" = 2 ] || fail "a supplementary third record is never written twice or alone"
! grep -q '^apart' "$T/q0.sam" || fail "mates apart are dropped"
[ "$(grep -c '^long' "$T/q20.sam")" = 2 ] || fail "the 20,000-base pair is one pair"
[ "$(grep -c $'^r[0-9]*\t' "$T/q61.sam")" = 0 ] || fail "threshold 61 keeps no record"

# extractsv: one line per qualifying record, as samtools selects them
"$U" extractsv < "$T/mix.sam" > "$T/sv.txt" 2>"$T/err" || fail "extractsv: status $?: $(cat "$T/err")"
[ "$(wc -l < "$T/sv.txt")" = "$(samtools view -c -f 1 -F 0x40E "$T/mix.sam")" ] || fail "extractsv line count"
samtools view -f 1 -F 0x40E "$T/mix.sam" | awk -F'\t' -v OFS='\t' '{ print $3, $4, ($7 == "=" ? $3 : $7), $8 }' \
  > "$T/sv.want"
cmp -s "$T/sv.txt" "$T/sv.want" || fail "extractsv lines: $(diff "$T/sv.txt" "$T/sv.want" | head -5)"
grep -q $'^chr2\t900\tchr1\t100$' "$T/sv.txt" || fail "extractsv mate on another chromosome"
grep -q $'^chr1\t10\tchr2\t50$' "$T/sv.txt" || fail "extractsv 20,000-base record"

# biseqstrandfixer on bisulphite pairs of every orientation and strand tag, a
# pair that is not proper and a 20,000-base pair: the flags follow the swap
# table, every other column is unchanged, picard validates the output.
python3 - "$T" <<'PY'
import random, sys
d = sys.argv[1]
rng = random.Random(115)
ref = "".join(rng.choice("ACGT") for _ in range(60000))
out = ["@HD\tVN:1.6\tSO:unsorted", "@SQ\tSN:chr1\tLN:60000", "@PG\tID:teskalign\tPN:teskalign"]
want = []
def pair(name, f1, f2, zb, n=50):
    p1 = rng.randint(1, 30000); p2 = p1 + 200
    tl = p2 + n - p1
    tags = [] if zb is None else ["ZB:Z:" + zb]
    for f, p, mp, t in ((f1, p1, p2, tl), (f2, p2, p1, -tl)):
        seq = ref[p - 1:p - 1 + n]
        out.append("\t".join(map(str, [name, f, "chr1", p, 60, "%dM" % n, "=", mp, t, seq, "I" * n] + ["XA:i:1"] + tags)))
        r2, rev, ga = bool(f & 0x80), bool(f & 0x10), zb == "GA"
        want.append(f ^ 0xC0 if (f & 2) and (r2 != rev) != ga else f)
k = 0
for zb in (None, "CT", "GA"):
    for f1, f2 in ((99, 147), (83, 163), (163, 83), (147, 99), (65, 129)):
        k += 1
        pair("p%d" % k, f1, f2, zb)
pair("long", 99, 147, "GA", 20000)
open(d + "/bs.sam", "w").write("\n".join(out) + "\n")
open(d + "/bs.flags", "w").write("\n".join(map(str, want)) + "\n")
PY
"$U" biseqstrandfixer < "$T/bs.sam" > "$T/bsfix.sam" 2>"$T/bs.err" || fail "biseqstrandfixer: status $?"
grep -v '^@' "$T/bsfix.sam" | cut -f2 | cmp -s - "$T/bs.flags" || fail "biseqstrandfixer flags: $(grep -v '^@' "$T/bsfix.sam" | cut -f2 | diff - "$T/bs.flags" | head)"
cut -f1,3- "$T/bsfix.sam" | cmp -s - <(cut -f1,3- "$T/bs.sam") || fail "biseqstrandfixer changed more than FLAG"
grep -q $'^p1\t99\t' "$T/bsfix.sam" && grep -q $'^p11\t163\t' "$T/bsfix.sam" && grep -q $'^p2\t147\t' "$T/bsfix.sam" &&
  grep -q $'^p5\t65\t' "$T/bsfix.sam" || fail "biseqstrandfixer: 99 kept, 99+GA to 163, 83 to 147, 65 kept"
swapped=$(paste <(grep -v '^@' "$T/bs.sam" | cut -f2) "$T/bs.flags" | awk '$1 != $2' | wc -l)
printf 'Processing SAM file...\nAlignments reversed %d\nAlignments passed thru %d\nDone\n' "$swapped" \
  "$(grep -vc "^@" "$T/bs.sam")" | cmp -s - <(grep -v "^# teskutil" "$T/bs.err") || fail "biseqstrandfixer counts: $(cat "$T/bs.err")"
PicardCommandLine ValidateSamFile I="$T/bsfix.sam" MODE=SUMMARY IGNORE_WARNINGS=true IGNORE=MISSING_READ_GROUP \
  > "$T/picard.out" 2>&1 || fail "picard ValidateSamFile: $(grep -E 'ERROR' "$T/picard.out" | head -5)"
# the last line without a newline is fixed and ended too
printf '@HD\tVN:1.6\nq\t83\tchr1\t5\t60\t4M\t=\t1\t-8\tACGT\tIIII' | "$U" biseqstrandfixer 2>/dev/null \
  | tail -1 | cmp -s - <(printf 'q\t147\tchr1\t5\t60\t4M\t=\t1\t-8\tACGT\tIIII\n') || fail "last line without newline"

# A full output device is an error, never a silent loss.
for sub in "qfilter 0" extractsv biseqstrandfixer; do
  "$U" $sub < "$T/mix.sam" > /dev/full 2>"$T/err"
  rc=$?
  [ $rc = 255 ] || fail "$sub > /dev/full: status $rc"
  grep -q "Error writing output" "$T/err" || fail "$sub > /dev/full: message $(cat "$T/err")"
done
echo "teskutil_sam: ok"
