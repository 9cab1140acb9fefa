#!/usr/bin/env python3
"""Long reads with the SMRTbell adaptor planted at known places, and the
subreads tesklrcleaver must write for them.

  cleaver_fixture.py OUTDIR

Writes OUTDIR/reads.fa and OUTDIR/reads.fq (the same reads; FASTA in lines of
60, FASTQ on one line) and OUTDIR/expected.fa, OUTDIR/expected.fq: the kept
piece of each ZMW, its header carrying the read's own start plus the piece's
bounds, its bases upper case and broken after every read position that is a
multiple of 50, its qualities in lines of 50.
"""
import os
import random
import sys

ADAPTOR = "ATCTCTCTCTTTTCCTCCTCCTCCGTTGTTGTTGTTGAGAGAGAT"
rng = random.Random(27)


def bases(n):
    return "".join(rng.choice("ACGT") for _ in range(n))


def planted(lengths):
    """Insert lengths separated by adaptors; the inserts' (start, end) in the read."""
    seq, places = "", []
    for i, n in enumerate(lengths):
        if i:
            seq += ADAPTOR
        places.append((len(seq), len(seq) + n))
        seq += bases(n)
    return seq, places


# (zmw, [(own start, insert lengths, leading adaptor)], index of the kept piece
#  over the ZMW's pieces or None)
reads = []   # (name, seq)
kept = []    # (name, seq, own start, start, end)


def zmw(number, parts, pick):
    pieces = []
    for start, lengths, lead in parts:
        seq, places = planted(lengths)
        if lead:
            seq = ADAPTOR + seq
            places = [(a + 45, b + 45) for a, b in places]
        name = f"m1/{number}/{start}_{start + len(seq)}"
        reads.append((name, seq))
        pieces += [(name, seq, start, a, b) for a, b in places]
    if pick is not None:
        kept.append(pieces[pick])


zmw(100, [(2000, [4000, 5955], False)], 1)                 # one hit: the longer side
zmw(101, [(0, [3000], False)], 0)                          # no hit: the read itself
zmw(102, [(500, [3000, 3100, 2900], False)], 1)            # three alike: the middle
zmw(103, [(0, [2000, 2500, 2600, 2400, 1000], False)], 3)  # five: the median of the first four
zmw(104, [(0, [1500], False), (1600, [2500], False)], 1)   # two reads, no hit: the longer
zmw(105, [(0, [250], False)], None)                        # below the length limit
zmw(106, [(0, [4000], True)], 0)                           # adaptor at the start


def wrap(text, n):
    return "".join(text[i:i + n] + "\n" for i in range(0, len(text), n))


def qual(seq):
    return "".join(chr(35 + (i * 7) % 40) for i in range(len(seq)))


def main():
    out = sys.argv[1]
    with open(os.path.join(out, "reads.fa"), "w") as fa, open(os.path.join(out, "reads.fq"), "w") as fq:
        for name, seq in reads:
            fa.write(f">{name}\n{wrap(seq, 60)}")
            fq.write(f"@{name}\n{seq}\n+\n{qual(seq)}\n")
    with open(os.path.join(out, "expected.fa"), "w") as ea, open(os.path.join(out, "expected.fq"), "w") as eq:
        for name, seq, own, a, b in kept:
            head = name if (a, b) == (0, len(seq)) else f"{name.rsplit('/', 1)[0]}/{own + a}_{own + b}"
            body = ""
            for i in range(a, b):
                body += seq[i]
                if (i + 1) % 50 == 0:
                    body += "\n"
            if b % 50:
                body += "\n"
            ea.write(f">{head}\n{body}")
            eq.write(f"@{head}\n{body}+\n{wrap(qual(seq)[a:b], 50)}")


main()
