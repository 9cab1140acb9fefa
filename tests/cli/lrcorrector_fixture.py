#!/usr/bin/env python3
"""Long reads cut from a random genome with about 10% errors, and paired short
reads from the same genome, for tesklrcorrector.

  lrcorrector_fixture.py OUTDIR

Writes OUTDIR/genome.fa; OUTDIR/lr.fa, the long reads read1 .. read5 (with
about 4% substitutions, 3% deletions and 3% insertions; some bases lower
case), chim (two distant pieces of the genome joined by 20 bases of no genome,
so that no proper pair spans the joint) and nocov (bases of no genome, holding an N run, which no
short read matches); OUTDIR/truth.fa, the error-free genome pieces of read1 ..
read5; OUTDIR/sr_1.fq and OUTDIR/sr_2.fq, 2 x 100 base pairs of 300-base
fragments covering the genome about 30 times, with 0.2% substitutions.
"""
import os
import random
import sys

rng = random.Random(26)
COMP = str.maketrans("ACGT", "TGCA")


def bases(n):
    return "".join(rng.choice("ACGT") for _ in range(n))


def noisy(seq):
    out = []
    for b in seq:
        r = rng.random()
        if r < 0.04:
            out.append(rng.choice([c for c in "ACGT" if c != b]))
        elif r < 0.07:
            continue
        elif r < 0.10:
            out.append(b)
            out.append(rng.choice("ACGT"))
        else:
            out.append(b)
    s = "".join(out)
    # a few lower-case stretches: the corrector writes upper case
    return s[:50] + s[50:80].lower() + s[80:]


def fasta(path, records):
    with open(path, "w") as f:
        for name, seq in records:
            f.write(">%s\n" % name)
            for i in range(0, len(seq), 70):
                f.write(seq[i:i + 70] + "\n")


out = sys.argv[1]
genome = bases(30000)
fasta(os.path.join(out, "genome.fa"), [("genome", genome)])

truth, longreads = [], []
for i, (start, length) in enumerate([(1000, 3000), (5000, 2500), (9000, 3500), (14000, 3000), (20000, 2800)]):
    name = "read%d" % (i + 1)
    t = genome[start:start + length]
    truth.append((name, t))
    longreads.append((name, noisy(t)))
longreads.append(("chim", genome[23500:25000] + bases(20) + genome[26500:28000]))
nocov = bases(400)
longreads.append(("nocov", nocov[:150] + "NNNN" + nocov[150:200].lower() + nocov[200:]))
fasta(os.path.join(out, "lr.fa"), longreads)
fasta(os.path.join(out, "truth.fa"), truth)

with open(os.path.join(out, "sr_1.fq"), "w") as f1, open(os.path.join(out, "sr_2.fq"), "w") as f2:
    pairs = 30 * len(genome) // 200
    for n in range(pairs):
        frag = int(rng.gauss(300, 20))
        start = rng.randrange(0, len(genome) - frag)
        piece = genome[start:start + frag]
        if rng.random() < 0.5:
            piece = piece.translate(COMP)[::-1]
        ends = [piece[:100], piece[-100:].translate(COMP)[::-1]]
        for f, e in zip((f1, f2), ends):
            e = "".join(rng.choice("ACGT") if rng.random() < 0.002 else b for b in e)
            f.write("@p%d\n%s\n+\n%s\n" % (n, e, "F" * len(e)))
