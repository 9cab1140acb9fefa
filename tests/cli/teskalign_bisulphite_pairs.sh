# Bisulphite read pairs: fragments converted in silico from the top strand
# (read 1 C to T, read 2 G to A) and from the bottom strand align as pairs
# 99/147 with ZB:Z:CT and 83/163 with ZB:Z:GA; the summary names them in its
# "FR Pairs" and "RF Pairs" lines; a fragment without C or G aligns alike on
# both converted strands: one pair, or both with --WCBoth. samtools and picard
# read the SAM; the records do not depend on the thread count.
source "$TESK_TESTS/cli/lib.sh"
cd "$TMP"
B=${TESK_BIN:?}

python3 - <<'PY'
import random
rnd = random.Random(18)
top = "".join(rnd.choice("ACGT") for _ in range(20000))
at = "".join(rnd.choice("AT") for _ in range(300))
top = top[:5000] + at + top[5300:]
open("ref.fa", "w").write(">chrA\n%s\n" % top)
comp = str.maketrans("ACGT", "TGCA")
rc = lambda s: s.translate(comp)[::-1]
def conv(s):   # every C not followed by G reads as T (CpG methylated)
    return "".join("T" if c == "C" and s[i + 1:i + 2] != "G" else c for i, c in enumerate(s))
def write(f1, f2, n, x, y):
    f1.write("@%s/1\n%s\n+\n%s\n" % (n, x, "I" * 100))
    f2.write("@%s/2\n%s\n+\n%s\n" % (n, y, "I" * 100))
with open("r_1.fq", "w") as f1, open("r_2.fq", "w") as f2, open("truth.txt", "w") as t:
    for i in range(40):
        p = rnd.choice([rnd.randrange(0, 4600), rnd.randrange(5400, len(top) - 400)])
        if i % 2 == 0:   # top strand
            fr = conv(top[p:p + 300])
            t.write("ot%d 99 %d CT 147 %d CT\n" % (i, p + 1, p + 201))
            write(f1, f2, "ot%d" % i, fr[:100], rc(fr[-100:]))
        else:            # bottom strand
            fr = conv(rc(top[p:p + 300]))
            t.write("ob%d 83 %d GA 163 %d GA\n" % (i, p + 201, p + 1))
            write(f1, f2, "ob%d" % i, fr[:100], rc(fr[-100:]))
with open("w_1.fq", "w") as f1, open("w_2.fq", "w") as f2:
    write(f1, f2, "wc", at[:100], rc(at[200:300]))
PY
"$B/teskindex" -b ref.kdx ref.fa > /dev/null 2>&1 || fail "teskindex -b"
run() { expect_run 0 "$*" "$B/teskalign" -d ref.kdx -F STDFQ -i 300,30 -o SAM -o Sync "$@"; }
run -f r_1.fq r_2.fq -b 4 -c 1
grep -v '^@PG' out > c1.sam
mv err c1.err
while read -r name f1 p1 z1 f2 p2 z2; do
  got=$(awk -v n="$name" '$1 == n { z = "-"; for (i = 12; i <= NF; i++) if ($i ~ /^ZB:Z:/) z = substr($i, 6)
        printf "%s %s %s|", $2, $4, z }' c1.sam)
  [ "$got" = "$f1 $p1 $z1|$f2 $p2 $z2|" ] || bad "$name: got '$got', want '$f1 $p1 $z1|$f2 $p2 $z2|'"
done < truth.txt
grep -q '^#           FR Pairs:  50.00%   0.00%$' c1.err && grep -q '^#           RF Pairs:   0.00%  50.00%$' c1.err ||
  bad "strand summary: $(grep -A2 'BiSeq Strands' c1.err)"

# a fragment without C or G: one pair, and with --WCBoth both conversions (a repeat under -r None)
# (FLAGs in order, then the conversions of the records sorted: which one leads is a tie)
kinds() {
  awk '!/^@/ { printf "%s ", $2 }' out
  awk '!/^@/ { z = "-"; for (i = 12; i <= NF; i++) if ($i ~ /^ZB:Z:/) z = substr($i, 6); print z }' out | sort | uniq -c |
    awk '{ printf "%sx%s ", $2, $1 }'
}
run -f w_1.fq w_2.fq -b 4 -r All 5
[ "$(kinds)" = "99 147 CTx2 " ] || [ "$(kinds)" = "99 147 GAx2 " ] || bad "one conversion: $(kinds)"
run -f w_1.fq w_2.fq -b 4 -r All 5 --WCBoth
[ "$(kinds)" = "99 147 355 403 CTx2 GAx2 " ] || bad "--WCBoth: $(kinds)"
run -f w_1.fq w_2.fq -b 4 --WCBoth
[ "$(kinds)" = "77 141 -x2 " ] || bad "--WCBoth with -r None: $(kinds)"

run -f r_1.fq r_2.fq -b 4 -c 4
grep -v '^@PG' out | cmp -s - c1.sam || bad "the records depend on the thread count"
check_sam c1.sam ref.fa
end_checks
