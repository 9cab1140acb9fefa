#!/bin/bash
# teskutil genejunctions: every junction record of a refGene annotation, against
# an independent enumeration of the exon paths and bedtools getfasta of the
# pieces each header names; reads across junctions align at full score.
set -uo pipefail
. "$TESK_TESTS/cli/lib.sh"
B=$TESK_BIN
cd "$TMP" || fail "cd"

python3 - <<'PY'
import random
rng = random.Random(116)
A = "".join(rng.choice("ACGT") for _ in range(3000))
Bs = "".join(rng.choice("ACGT") for _ in range(2000))
open("ref.fa", "w").write(">chrA\n%s\n>chrB desc\n%s\n" % (A, Bs))
def gp(name, chrom, exons, ends=None):
    s = ",".join(str(a) for a, b in exons) + ","
    e = ",".join(str(b) for a, b in exons) + "," if ends is None else ends
    lo, hi = exons[0][0], exons[-1][1]
    return "\t".join([name, chrom, "+", str(lo), str(hi), str(lo), str(hi), str(len(exons)), s, e])
lines = [gp("T1", "chrB", [(100, 200), (300, 400), (500, 600)]), "",
         gp("Z1", "chrZ", [(1, 50), (60, 90)]),
         gp("T2", "chrA", [(100, 300), (400, 403), (500, 506), (700, 900), (950, 953), (1000, 1200)]),
         gp("T3", "chrA", [(2000, 2100)]),
         gp("Past", "chrB", [(1900, 1950), (1990, 2100)]),
         gp("Back", "chrA", [(100, 300), (250, 200)]),
         gp("Short", "chrA", [(100, 300), (400, 500)], "300,"),
         gp("T4", "chrB", [(1000, 1104), (1200, 1208), (1300, 1500)]) + "\r"]
open("genes.txt", "w").write("\n".join(lines) + "\n")
PY
"$B/teskindex" ref.kdx ref.fa >idx.log 2>&1 || fail "teskindex: $(cat idx.log)"
"$B/teskutil" headers ref.kdx 2>/dev/null | awk 'NR > 1 { sub(">", "", $4); print $4 "\t" $3 }' >starts.txt

# Oracle: the records every exon path gives (sides of L bases, earlier exons down
# to exon 0 before the junction, later ones after it), in the tool's order.
oracle() { python3 - "$1" <<'PY'
import sys
L = int(sys.argv[1])
start = dict(l.split("\t") for l in open("starts.txt").read().split("\n") if l)
seqlen = {"chrA": 3000, "chrB": 2000}
out = []
for line in open("genes.txt"):
    f = line.rstrip("\r\n").split("\t")
    if len(f) < 10 or f[1] not in start:
        continue
    n = int(f[7]); s = [int(x) for x in f[8].split(",") if x]; e = [int(x) for x in f[9].split(",") if x]
    if len(s) < n or len(e) < n or any(b < a or b > seqlen[f[1]] for a, b in zip(s, e)):
        continue
    S = int(start[f[1]])
    def after(i, need, pieces):
        for j in range(i + 1, n):
            k = min(need, e[j] - s[j])
            if k <= 0:
                continue
            p = pieces + [(S + s[j], k)]
            if need - k <= 0:
                yield p
            else:
                yield from after(j, need - k, p)
    def before(i, need, pieces, anchor):
        k = min(need, e[i] - s[i])
        p = ([(S + e[i] - k, k)] if k > 0 else []) + pieces
        if k == need:
            for a in after(anchor, L, []):
                yield p + a
        else:
            for m in range(i - 1, -1, -1):
                yield from before(m, need - k, p, anchor)
    for anchor in range(n - 1):
        for rec in before(anchor, L, [], anchor):
            out.append(">" + f[0] + "".join(",%d,%d" % x for x in rec))
print("\n".join(out))
PY
}

"$B/teskutil" genejunctions -l 10 ref.kdx genes.txt >j10.fa 2>j10.err || fail "genejunctions -l 10: $(cat j10.err)"
SB=$(awk '$1 == "chrB" { print $2 }' starts.txt)
printf '>T1,%d,10,%d,10\n>T1,%d,10,%d,10\n>T1,%d,10,%d,10\n' $((SB + 190)) $((SB + 300)) $((SB + 190)) $((SB + 500)) \
  $((SB + 390)) $((SB + 500)) | diff - <(grep '^>T1,' j10.fa) >diff.txt || fail "T1 records: $(cat diff.txt)"
oracle 10 | diff - <(grep '^>' j10.fa) >diff.txt || fail "records differ from the exon paths: $(head diff.txt)"
grep -q '^>T2,[0-9]*,4,[0-9]*,6,[0-9]*,10$' j10.fa || fail "a 6-base anchor reaching back was lost"
! grep -q '^>T3' j10.fa || fail "a one-exon transcript gave a record"
grep -qF "Error: No sequence headers match the expression 'chrZ'" j10.err || fail "unknown chromosome: $(cat j10.err)"
[ "$(grep -c '^# Warning: line [0-9]* (\(Past\|Back\|Short\))' j10.err)" = 3 ] || fail "bad lines: $(cat j10.err)"
grep -q '^>T4,' j10.fa || fail "the line after the bad ones (CRLF) was not read"

# Every sequence is 2L long and equals the pieces its header names, by bedtools.
check_pieces() { # fasta L
  awk -v L="$2" '/^>/ { h = $0; next } length($0) != 2 * L { print "length " length($0) " of " h; exit 1 }' "$1" ||
    fail "record length in $1"
  python3 - "$1" <<'PY' >pieces.bed
import sys
start = {int(v): k for k, v in (l.split("\t") for l in open("starts.txt").read().split("\n") if l)}
lines = open(sys.argv[1]).read().split("\n")
for r, h in enumerate(lines[0::2]):
    if not h:
        continue
    f = h[1:].split(",")[1:]
    for j in range(0, len(f), 2):
        pos, n = int(f[j]), int(f[j + 1])
        S = max(s for s in start if s <= pos)
        print("%s\t%d\t%d\tr%d" % (start[S], pos - S, pos - S + n, r))
PY
  bedtools getfasta -tab -name -fi ref.fa -bed pieces.bed 2>/dev/null |
    awk -F'\t' '{ split($1, n, "::"); if (n[1] != last && last != "") { print s; s = "" } s = s $2; last = n[1] } END { print s }' \
      >want.txt
  grep -v '^>' "$1" | diff want.txt - >diff.txt || fail "sequences differ from bedtools getfasta: $(head -4 diff.txt)"
}
check_pieces j10.fa 10

# Reads of 80 bases across junctions of the spliced transcripts (centred and 10
# bases either way) align to the records of 100 at full score (a read that several
# records hold is placed on one of them).
"$B/teskutil" genejunctions -l 50 -n 12 ref.kdx genes.txt >j50.fa 2>/dev/null || fail "-l 50"
check_pieces j50.fa 50
python3 - <<'PY'
ref = {}
for block in open("ref.fa").read().split(">")[1:]:
    h, s = block.split("\n", 1)
    ref[h.split()[0]] = s.replace("\n", "")
with open("reads.fq", "w") as out:
    for t, c, ex in [("T1", "chrB", [(100, 200), (300, 400), (500, 600)]),
                     ("T4", "chrB", [(1000, 1104), (1200, 1208), (1300, 1500)])]:
        spliced, joins = "", []
        for a, b in ex:
            spliced += ref[c][a:b]
            joins.append(len(spliced))
        for k, j in enumerate(joins[:-1]):
            for off in (-10, 0, 10):
                r = spliced[j - 40 + off:j + 40 + off]
                out.write("@%s_%d_%d\n%s\n+\n%s\n" % (t, k, off, r, ("I" * 9 + "5") * 8))
PY
"$B/teskindex" junc.kdx j50.fa >jidx.log 2>&1 || fail "teskindex of the records: $(cat jidx.log)"
"$B/teskalign" -d junc.kdx -f reads.fq -o SAM -r Random >al.sam 2>al.log || fail "teskalign: $(cat al.log)"
[ "$(grep -vc '^@' al.sam)" = 12 ] || fail "aligned records: $(grep -vc '^@' al.sam)"
awk -F'\t' '!/^@/ && !($6 == "80M" && $0 ~ /\tNM:i:0(\t|$)/) { print; bad = 1 } END { exit bad }' al.sam >notfull.txt ||
  fail "reads not aligned at full score: $(cut -f1-6 notfull.txt)"

expect_status 255 "/dev/full" "$B/teskutil" genejunctions -l 10 ref.kdx genes.txt >/dev/full 2>full.err
grep -q 'Error writing' full.err || fail "/dev/full: $(cat full.err)"
echo "teskutil_genejunctions: ok"
