#!/usr/bin/env python3
"""A genome, a draft of it with planted faults, and short and long reads of
the genome, for tesklrpolish.

  lrpolish_fixture.py OUTDIR [SCALE]

Writes OUTDIR/genome.fa (the truth: ctg1 5000, ctg2 3000, ctg3 1500 bases),
OUTDIR/draft.fa (the truth with 1 to 3 base insertions and deletions,
substitutions, an N run, IUPAC letters and a lower-case stretch; ctg3, which
no read covers, carries lower case, IUPAC letters and an N run only),
OUTDIR/expected.fa (what polishing the draft must give: the truth for ctg1 and
ctg2, the draft in upper case for ctg3), OUTDIR/changes.txt (the draft's
substitutions as "contig<TAB>draft position<TAB>draft base<TAB>true base"),
OUTDIR/short_1.fq, OUTDIR/short_2.fq (pairs of 100 bases, 30x) and
OUTDIR/long.fq (reads of 1000 to 2500 bases with about 10% errors, 15x).
SCALE multiplies the contig lengths.
"""
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from fixtures import random_bases, reverse_complement, write_fasta  # noqa: E402

rng = random.Random(25)
out = sys.argv[1]
scale = int(sys.argv[2]) if len(sys.argv) > 2 else 1
lengths = {"ctg1": 5000 * scale, "ctg2": 3000 * scale, "ctg3": 1500}
truth = {name: random_bases(rng, n) for name, n in lengths.items()}

draft, changes = {}, []
for name in ("ctg1", "ctg2"):
    seq = truth[name]
    d = []
    i = 0
    # Faults every ~150 bases, away from the contig's ends.
    events = {}
    for at in range(200, len(seq) - 200, 150):
        events[at + rng.randrange(40)] = rng.choice(["sub", "sub", "sub", "ins", "del", "iupac", "lower"])
    if name == "ctg1":
        events[2510] = "nrun"
    while i < len(seq):
        kind = events.get(i)
        b = seq[i]
        if kind == "sub":
            other = rng.choice([c for c in "ACGT" if c != b])
            changes.append((name, len(d) + 1, other, b))
            d.append(other)
        elif kind == "ins":  # the draft holds extra bases
            d.append(b)
            d.extend(random_bases(rng, rng.randrange(1, 4)))
        elif kind == "del":  # the draft lacks bases
            i += rng.randrange(1, 4)
            continue
        elif kind == "iupac":
            d.append({"A": "R", "G": "R", "C": "Y", "T": "Y"}[b])
        elif kind == "lower":
            d.extend(seq[i:i + 5].lower())
            i += 5
            continue
        elif kind == "nrun":
            d.extend("N" * 6)
            i += 6
            continue
        else:
            d.append(b)
        i += 1
    draft[name] = "".join(d)
c3 = list(truth["ctg3"])
for at in range(100, 1500, 200):
    c3[at] = "m" if at % 400 == 100 else "K"
    c3[at + 1] = c3[at + 1].lower()
c3[700:703] = "NNN"
draft["ctg3"] = "".join(c3)

with open(os.path.join(out, "genome.fa"), "w") as f:
    for name in lengths:
        write_fasta(f, name, truth[name], 70)
with open(os.path.join(out, "draft.fa"), "w") as f:
    for name in lengths:
        write_fasta(f, name, draft[name], 60)
with open(os.path.join(out, "expected.fa"), "w") as f:
    for name in lengths:
        write_fasta(f, name, truth[name] if name != "ctg3" else draft[name].upper(), 60)
with open(os.path.join(out, "changes.txt"), "w") as f:
    for c in changes:
        f.write("%s\t%d\t%s\t%s\n" % c)


def mutate(seq, rate):
    """About rate errors per base: substitutions, insertions and deletions."""
    r = []
    for b in seq:
        x = rng.random()
        if x < rate * 0.3:
            r.append(rng.choice("ACGT"))
        elif x < rate * 0.8:
            r.append(b)
            r.append(rng.choice("ACGT"))
        elif x < rate:
            continue
        else:
            r.append(b)
    return "".join(r)


with open(os.path.join(out, "short_1.fq"), "w") as f1, open(os.path.join(out, "short_2.fq"), "w") as f2:
    n = 0
    for name in ("ctg1", "ctg2"):
        seq = truth[name]
        for _ in range(len(seq) * 30 // 200):
            frag = rng.randrange(250, 350)
            at = rng.randrange(0, len(seq) - frag)
            left, right = seq[at:at + 100], reverse_complement(seq[at + frag - 100:at + frag])
            if rng.random() < 0.5:
                left, right = right, left
            n += 1
            for f, r in ((f1, left), (f2, right)):
                r = "".join(rng.choice("ACGT") if rng.random() < 0.002 else b for b in r)
                f.write("@s%d\n%s\n+\n%s\n" % (n, r, "I" * len(r)))

with open(os.path.join(out, "long.fq"), "w") as f:
    n = 0
    for name in ("ctg1", "ctg2"):
        seq = truth[name]
        for _ in range(len(seq) * 15 // 1750):
            size = min(rng.randrange(1000, 2500), len(seq))
            at = rng.randrange(0, len(seq) - size + 1)
            r = mutate(seq[at:at + size], 0.10)
            if rng.random() < 0.5:
                r = reverse_complement(r)
            n += 1
            f.write("@l%d\n%s\n+\n%s\n" % (n, r, "+" * len(r)))
