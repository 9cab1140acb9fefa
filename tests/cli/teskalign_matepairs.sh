# Mate-pair libraries with two fragment distributions (-i MP long short):
# outward pairs of long fragments and inward pairs of short ones both align as
# proper pairs, each named by ZO; a mate crossing the library's junction is
# reported by its larger piece with the rest soft-clipped; pairs at both ends
# of the genome keep their windows inside it; both distributions are learnt;
# with -a overlapping mates keep half of the fragment each.
source "$TESK_TESTS/cli/lib.sh"
cd "$TMP"
B=${TESK_BIN:?}

python3 - <<'PY'
import random
rnd = random.Random(17)
G = 40000
g = "".join(rnd.choice("ACGT") for _ in range(G))
with open("ref.fa", "w") as f:
    f.write(">chrM\n%s\n" % g)
comp = {"A": "T", "C": "G", "G": "C", "T": "A"}
rc = lambda s: "".join(comp[c] for c in reversed(s))
r1, r2, truth = open("r_1.fq", "w"), open("r_2.fq", "w"), open("truth.txt", "w")
def pair(name, x, y, f1, p1, f2, p2, zo, cig1="100M"):
    r1.write("@%s/1\n%s\n+\n%s\n" % (name, x, "I" * len(x)))
    r2.write("@%s/2\n%s\n+\n%s\n" % (name, y, "I" * len(y)))
    truth.write("%s %d %d %s %d %d %s %s\n" % (name, f1, p1, cig1, f2, p2, zo, zo))
def outward(name, a, F, first_reverse):   # the reverse read on the left, the forward one F - 100 on
    left, right = rc(g[a:a + 100]), g[a + F - 100:a + F]
    if first_reverse: pair(name, left, right, 83, a + 1, 163, a + F - 99, "-+")
    else: pair(name, right, left, 99, a + F - 99, 147, a + 1, "-+")
def inward(name, a, F, first_forward):    # the forward read on the left
    left, right = g[a:a + 100], rc(g[a + F - 100:a + F])
    if first_forward: pair(name, left, right, 99, a + 1, 147, a + F - 99, "+-")
    else: pair(name, right, left, 83, a + F - 99, 163, a + 1, "+-")
for i in range(40):
    F = min(3800, max(2300, int(rnd.gauss(3000, 300))))
    outward("long%d" % i, rnd.randint(0, G - F), F, i % 2)
for i in range(20):
    F = min(380, max(230, int(rnd.gauss(300, 30))))
    inward("short%d" % i, rnd.randint(0, G - F), F, i % 2)
# pairs at both genome ends
outward("longstart", 0, 3000, 1)
outward("longend", G - 3000, 3000, 0)
inward("shortstart", 0, 300, 0)
inward("shortend", G - 300, 300, 1)
# read 1 crosses the junction of a circle [c, c + 3000): 70 (then 30) bases
# from its far end, the rest from its start; read 2 lies behind
c = 20000; b = c + 3000
pair("cross70", g[b - 70:b] + g[c:c + 30], rc(g[c + 130:c + 230]), 99, b - 69, 147, c + 131, "-+", "70M30S")
pair("cross30", g[b - 30:b] + g[c:c + 70], rc(g[c + 170:c + 270]), 99, c + 1, 147, c + 171, "+-", "30S70M")
# a fragment of 80 bases: both reads run on into the adapters
ad1, ad2 = "AGATCGGAAGAGCGGTTCAGCAGGAATGCCGAG", "AGATCGGAAGAGCGTCGTGTAGGGAAAGAGTGTA"
with open("ov_1.fq", "w") as f1, open("ov_2.fq", "w") as f2:
    f1.write("@ov/1\n%s\n+\n%s\n" % ((g[12000:12080] + ad1)[:100], "I" * 100))
    f2.write("@ov/2\n%s\n+\n%s\n" % ((rc(g[12000:12080]) + ad2)[:100], "I" * 100))
PY
"$B/teskindex" ref.kdx ref.fa > /dev/null 2>&1 || fail "teskindex"

run() { expect_run 0 "$*" "$B/teskalign" -d ref.kdx -f r_1.fq r_2.fq -F STDFQ -i MP 3000,300 300,30 -o SAM "$@"; }
run -o Sync -c 1
grep -v '^@PG' out > c1.sam
mv err c1.err
# every pair where it was cut, as a proper pair named by the distribution that served it
while read -r name f1 p1 cig1 f2 p2 zo1 zo2; do
  got=$(awk -v n="$name" '$1 == n { z = "-"; for (i = 12; i <= NF; i++) if ($i ~ /^ZO:Z:/) z = substr($i, 6)
        printf "%s %s %s %s|", $2, $4, $6, z }' c1.sam)
  want="$f1 $p1 $cig1 $zo1|$f2 $p2 100M $zo2|"
  [ "$got" = "$want" ] || bad "$name: got '$got', want '$want'"
done < truth.txt
# both distributions learnt from the pairs: counts and means in the run log
long=$(sed -n 's/^# Fragment Length Distribution (Long Inserts \([0-9]*\))$/\1/p' c1.err)
short=$(sed -n 's/^# Fragment Length Distribution (Short Inserts \([0-9]*\))$/\1/p' c1.err)
[ "${long:-0}" -ge 40 ] && [ "${short:-0}" -ge 20 ] || bad "learnt pairs: long '$long', short '$short'"
read -r m1 m2 < <(awk '/^# Mean/ { sub(",", "", $3); printf "%s ", $3 }' c1.err)
[ "${m1:-0}" -ge 2800 ] && [ "${m1:-0}" -le 3200 ] && [ "${m2:-0}" -ge 270 ] && [ "${m2:-0}" -le 330 ] ||
  bad "learnt means: $(grep '^# Mean' c1.err)"

# the same records with 4 threads
run -o Sync -c 4
grep -v '^@PG' out | cmp -s - c1.sam || bad "the records depend on the thread count"

# mates overlapping into the adapters: with -a each keeps its half of the fragment
expect_run 0 "-a" "$B/teskalign" -d ref.kdx -f ov_1.fq ov_2.fq -F STDFQ -i MP 3000,300 300,30 -o SAM -a
[ "$(awk '!/^@/ { printf "%s %s %s %s %s|", $2, $4, $6, $8, $9 }' out)" = "99 12001 40M60H 12041 80|147 12041 60H40M 12001 -80|" ] ||
  bad "-a: $(grep -v '^@' out | cut -f1-9)"

# a short pair whose forward read lies inside a tandem repeat of a 25-base unit:
# the shifted placements 25 and 50 bases on pair as well, so the reported one
# cannot be trusted (a MAPQ below 20)
python3 - <<'PY'
import random
rnd = random.Random(5)
g = list("".join(rnd.choice("ACGT") for _ in range(40000)))
unit = "".join(rnd.choice("ACGT") for _ in range(25))
g[20000:20300] = (unit * 12)
g = "".join(g)
open("rep.fa", "w").write(">chrM\n%s\n" % g)
comp = {"A": "T", "C": "G", "G": "C", "T": "A"}
rc = lambda s: "".join(comp[c] for c in reversed(s))
with open("rep_1.fq", "w") as f1, open("rep_2.fq", "w") as f2:
    for i in range(30):  # pairs elsewhere teach both distributions
        a = rnd.randint(1000, 36000)
        f1.write("@bg%d/1\n%s\n+\n%s\n" % (i, g[a + 2900:a + 3000], "I" * 100))
        f2.write("@bg%d/2\n%s\n+\n%s\n" % (i, rc(g[a:a + 100]), "I" * 100))
    a = 20170
    f1.write("@srep/1\n%s\n+\n%s\n" % (g[a:a + 100], "I" * 100))
    f2.write("@srep/2\n%s\n+\n%s\n" % (rc(g[a + 200:a + 300]), "I" * 100))
PY
"$B/teskindex" rep.kdx rep.fa > /dev/null 2>&1 || fail "teskindex rep"
expect_run 0 "tandem repeat" "$B/teskalign" -d rep.kdx -f rep_1.fq rep_2.fq -F STDFQ -i MP 3000,300 300,30 -o SAM -r Random
q=$(awk '$1 == "srep" && int($2 / 64) % 2 == 1 { print $5 }' out)
[ -n "$q" ] && [ "$q" -lt 20 ] || bad "read 1 inside the tandem repeat has MAPQ '$q': $(awk '$1 == "srep"' out | cut -f1-9)"

check_sam c1.sam ref.fa
end_checks
