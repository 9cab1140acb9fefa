#!/usr/bin/env python3
"""Writes the bundled demo reference and reads (run once; the outputs are committed).

The reference is a synthetic random genome of two sequences; the reads are
100-base single-end reads cut from both strands with a few substitutions and
the occasional small insertion or deletion, plus a handful of random reads that
match nowhere."""
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from fixtures import random_bases, random_quals, reverse_complement, write_fasta  # noqa: E402

rng = random.Random(20261217)


def randseq(n):
    return random_bases(rng, n)


ref = {"demoA": randseq(24000), "demoB": randseq(16000)}
with open("demo_ref.fa", "w") as f:
    for name, s in ref.items():
        write_fasta(f, name + " synthetic demo sequence", s, 60)

with open("demo_reads.fq", "w") as f:
    for i in range(1, 201):
        if i % 40 == 0:
            read = randseq(100)
        else:
            name = rng.choice(list(ref))
            s = ref[name]
            start = rng.randrange(0, len(s) - 120)
            read = list(s[start:start + 110])
            for _ in range(rng.randrange(0, 3)):
                p = rng.randrange(10, 100)
                read[p] = rng.choice([b for b in "ACGT" if b != read[p]])
            r = rng.random()
            if r < 0.1:
                del read[rng.randrange(20, 80)]
            elif r < 0.2:
                read.insert(rng.randrange(20, 80), rng.choice("ACGT"))
            read = "".join(read)[:100]
            if rng.random() < 0.5:
                read = reverse_complement(read)
        qual = random_quals(rng, len(read), 25, 41)
        f.write("@demo_%d\n%s\n+\n%s\n" % (i, read, qual))
