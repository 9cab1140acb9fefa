# Fixture of the split-mate and structural-variant pair tests: a random
# two-sequence reference (chr1 20 kbp, chr2 12 kbp) and read pairs in
# r_1.fq / r_2.fq: the chimeric pairs of the mode asked for, then 30
# ordinary pairs (fragment 300, read 1 forward).
#   split: "split", a mate of 40 bases of chr2 then 60 bases near its read
#   sv:    "far", mates 7 kbp apart on chr1; "cross", mates on chr1 and chr2
import random
import sys

rnd = random.Random(18)
a = "".join(rnd.choice("ACGT") for _ in range(20000))
b = "".join(rnd.choice("ACGT") for _ in range(12000))
open("ref.fa", "w").write(">chr1\n%s\n>chr2\n%s\n" % (a, b))
comp = {"A": "T", "C": "G", "G": "C", "T": "A"}
rc = lambda s: "".join(comp[c] for c in reversed(s))
r1, r2 = open("r_1.fq", "w"), open("r_2.fq", "w")


def pair(name, x, y):
    r1.write("@%s/1\n%s\n+\n%s\n" % (name, x, "I" * len(x)))
    r2.write("@%s/2\n%s\n+\n%s\n" % (name, y, "I" * len(y)))


if sys.argv[1] == "split":
    pair("split", a[5000:5100], b[3000:3040] + rc(a[5240:5300]))
else:
    pair("far", a[3000:3100], rc(a[10000:10100]))
    pair("cross", a[12000:12100], rc(b[4000:4100]))
for i in range(30):
    q = rnd.randint(1000, 15000)
    pair("n%d" % i, a[q:q + 100], rc(a[q + 200:q + 300]))
