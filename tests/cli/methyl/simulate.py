# Writes ref.fa (two random sequences), reads.fq (directional bisulphite reads of
# both strands, 25-fold per strand, qualities 40 and 20) and meth.bed (the
# cytosines left unconverted: most CpG, some CHG, few CHH, on either strand).
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from fixtures import random_bases, reverse_complement as rc, write_fasta  # noqa: E402

rnd = random.Random(7)
seqs = {"chrA": random_bases(rnd, 4000), "chrB": random_bases(rnd, 2500)}
with open("ref.fa", "w") as f:
    for n, s in seqs.items():
        write_fasta(f, n + " desc", s, 60)
def ctx_plus(s, i):
    if s[i+1:i+2] == "G": return "CpG"
    if s[i+2:i+3] == "G": return "CHG"
    return "CHH"
# methylated cytosines: (chrom, 0-based pos, strand)
meth = set()
for n, s in seqs.items():
    for i in range(2, len(s) - 2):
        if s[i] == "C":
            c = ctx_plus(s, i)
            if (c == "CpG" and rnd.random() < 0.7) or (c == "CHG" and rnd.random() < 0.2) or (c == "CHH" and rnd.random() < 0.05):
                meth.add((n, i, "+"))
        elif s[i] == "G":
            c = "CpG" if s[i-1] == "C" else "CHG" if s[i-2] == "C" else "CHH"
            if (c == "CpG" and rnd.random() < 0.7) or (c == "CHG" and rnd.random() < 0.2) or (c == "CHH" and rnd.random() < 0.05):
                meth.add((n, i, "-"))
def conv_plus(n, s, p, L):
    return "".join("T" if s[p+k] == "C" and (n, p+k, "+") not in meth else s[p+k] for k in range(L))
def conv_minus(n, s, p, L):
    # the reverse strand converted, read 5'->3'
    w = "".join("A" if s[p+k] == "G" and (n, p+k, "-") not in meth else s[p+k] for k in range(L))
    return rc(w)
reads = []
L = 80
for n, s in seqs.items():
    for k in range(len(s) * 25 // L):
        p = rnd.randrange(0, len(s) - L)
        reads.append(("ot_%s_%d_%d" % (n, p + 1, k), conv_plus(n, s, p, L)))
        p = rnd.randrange(0, len(s) - L)
        reads.append(("ob_%s_%d_%d" % (n, p + 1, k), conv_minus(n, s, p, L)))
with open("reads.fq", "w") as f:
    for k, (nm, r) in enumerate(reads):
        f.write("@%s\n%s\n+\n%s\n" % (nm, r, "".join("I" if (k + j) % 9 else "5" for j in range(len(r)))))
with open("meth.bed", "w") as f:
    for n, i, st in sorted(meth):
        f.write("%s\t%d\t%d\t%s\n" % (n, i, i + 1, st))
