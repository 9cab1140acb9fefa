#!/usr/bin/env python3
"""Writes the bundled demo reference and reads (run once; the outputs are committed).

The reference is a synthetic random genome of two sequences; the reads are
100-base single-end reads cut from both strands with a few substitutions and
the occasional small insertion or deletion, plus a handful of random reads that
match nowhere."""
import random

rng = random.Random(20261217)


def randseq(n):
    return "".join(rng.choice("ACGT") for _ in range(n))


comp = str.maketrans("ACGT", "TGCA")
ref = {"demoA": randseq(24000), "demoB": randseq(16000)}
with open("demo_ref.fa", "w") as f:
    for name, s in ref.items():
        f.write(">%s synthetic demo sequence\n" % name)
        for i in range(0, len(s), 60):
            f.write(s[i:i + 60] + "\n")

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
                read = read.translate(comp)[::-1]
        qual = "".join(chr(33 + rng.randrange(25, 41)) for _ in read)
        f.write("@demo_%d\n%s\n+\n%s\n" % (i, read, qual))
