# Checks a teskmethyl report against the planted methylation.
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from fixtures import read_fasta  # noqa: E402

# check.py REF.FA METH.BED PILEUP REPORT KIND: every C (+) / G (-) with 5 or more reads on its strand
# is called with its true context and planted state; KIND bed, pct or cons.
ref, meth, pile, rep, kind = sys.argv[1:6]
seqs = {t.split()[0]: s for t, s in read_fasta(ref)}
planted = set()
for l in open(meth):
    c, s, e, st = l.split()
    planted.add((c, int(e), st))
depth = {}
for l in open(pile):
    f = l.rstrip("\n").split("\t")
    depth[(f[0], int(f[1]))] = (int(f[3]), int(f[6]))
def truectx(s, i, st):
    if st == "+":
        return "CpG" if s[i + 1:i + 2] == "G" else "CHG" if s[i + 2:i + 3] == "G" else "CHH"
    return "CpG" if i >= 1 and s[i - 1] == "C" else "CHG" if i >= 2 and s[i - 2] == "C" else "CHH"
got = {}
for l in open(rep):
    f = l.rstrip("\n").split("\t")
    if kind == "cons":
        if f[5] == ".": continue
        key = (f[0], int(f[1]), f[6]); got[key] = (f[5], f[8])
    else:
        key = (f[0], int(f[2]), f[5]); got[key] = (f[3], f[4])
bad = checked = 0
for n, s in seqs.items():
    for i, b in enumerate(s):
        st = "+" if b == "C" else "-" if b == "G" else None
        if st is None: continue
        d = depth.get((n, i + 1), (0, 0))[0 if st == "+" else 1]
        if d < 5: continue
        checked += 1
        m = (n, i + 1, st) in planted
        want = truectx(s, i, st)
        g = got.get((n, i + 1, st))
        if kind == "bed": ok = g is not None and g[0] == want + ("m" if m else "u")
        elif kind == "pct": ok = g is not None and g[0] == want and g[1] == ("100" if m else "0")
        else: ok = g is not None and g[0] == want + ("m" if m else "u") and g[1] == ("100" if m else "0")
        if not ok:
            bad += 1
            if bad < 10: print("site %s:%d%s want %s%s got %s" % (n, i + 1, st, want, "m" if m else "u", g))
print("checked %d sites, %d wrong" % (checked, bad))
sys.exit(1 if bad or checked < 1000 else 0)
