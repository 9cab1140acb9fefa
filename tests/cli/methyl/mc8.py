# mc8.py PILEUP VCF QLIMIT: the MC8 counts of every VCF record equal the bases
# of the pileup line at or above the quality limit (GA first unless the
# reference is G), and DP is their sum.
import sys
pile, vcf, qlim = sys.argv[1], sys.argv[2], int(sys.argv[3])
def counts(bases, quals, ref, group):
    n = {"A": 0, "C": 0, "G": 0, "T": 0}
    i = k = 0
    while k < len(bases):
        c = bases[k]
        if c == "^": k += 2; continue
        if c == "$": k += 1; continue
        if c in "+-":
            j = k + 1
            while bases[j].isdigit(): j += 1
            k = j + int(bases[k + 1:j]); continue
        if c in ".,": c = ref
        if c.upper() in n and ord(quals[i]) - 33 >= qlim: n[c.upper()] += 1
        i += 1; k += 1
    return [n[b] for b in "ACGT"]
want = {}
for l in open(pile):
    f = l.rstrip("\n").split("\t")
    ct = counts(f[4], f[5], f[2].upper(), 0) if int(f[3]) else [0] * 4
    ga = counts(f[7], f[8], f[2].upper(), 1) if int(f[6]) else [0] * 4
    want[(f[0], f[1])] = ct + ga if f[2].upper() == "G" else ga + ct
n = 0
for l in open(vcf):
    if l.startswith("#"): continue
    f = l.rstrip("\n").split("\t")
    v = dict(zip(f[8].split(":"), f[9].split(":")))
    mc8 = [int(x) for x in v["MC8"].split(",")]
    if mc8 != want[(f[0], f[1])] or int(v["DP"]) != sum(mc8):
        print("MC8 of %s:%s is %s, the pileup gives %s" % (f[0], f[1], mc8, want[(f[0], f[1])])); sys.exit(1)
    n += 1
print("%d records" % n)
sys.exit(0 if n > 1000 else 1)
