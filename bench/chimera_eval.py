#!/usr/bin/env python3
"""Helpers of the chimeric-pair benchmark (run by hand from chimera_bench.sh).

plant REF N OUT.fa OUT.map: writes N translocations (two sequences) and N
  inversions (one sequence) as junction contigs of 2 x HALF bases: the contig's
  first half is a forward stretch of one place, its second half a stretch of
  another place (forward for a translocation, reverse-complemented for an
  inversion). The map holds, per contig, where each half comes from.
score TRUTH.sam MAP RESULT.sam: compares an aligner's paired SAM with the
  simulator's read positions on the contigs and prints one line of figures:
  spanning reads, those with a supplementary record at a true place,
  supplementary records, those at no true place (all, and with MAPQ >= 20),
  straddling pairs, those with both primary records at their true places.
"""
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from fixtures import read_fasta, write_fasta  # noqa: E402

HALF = 1500
SLOP = 10   # how far a reported position may lie from the true one
PIECE = 20  # a read spans the junction when both pieces hold this many bases

COMP = {"A": "T", "C": "G", "G": "C", "T": "A"}


def rc(s):
    return "".join(COMP.get(c, "N") for c in reversed(s))


def plant(ref, n, out, mapfile):
    rnd = random.Random(18)
    seqs = [(h.split()[0], s.upper()) for h, s in read_fasta(ref)]
    usable = [(name, s) for name, s in seqs if len(s) > 4 * HALF]
    weights = [len(s) for _, s in usable]

    def place(name_seq):
        name, s = name_seq
        for _ in range(1000):
            p = rnd.randint(HALF, len(s) - 2 * HALF)
            if "N" not in s[p:p + HALF]:
                return name, p, s[p:p + HALF]
        raise SystemExit("no stretch without N in " + name)

    with open(out, "w") as fo, open(mapfile, "w") as fm:
        for k in range(2 * n):
            a = rnd.choices(usable, weights)[0]
            na, pa, sa = place(a)
            if k < n and len(usable) > 1:  # translocation: another sequence
                b = a
                while b is a:
                    b = rnd.choices(usable, weights)[0]
                nb, pb, sb = place(b)
                strand = "+"
            else:  # inversion: a reversed stretch 2 to 20 kbp on
                nb = na
                pb = min(pa + HALF + rnd.randint(2000, 20000), len(a[1]) - HALF - 1)
                sb = rc(a[1][pb:pb + HALF])
                strand = "-"
            name = "j%d" % k
            write_fasta(fo, name, sa + sb, 80)
            fm.write("%s\t%s\t%d\t%s\t%d\t%s\n" % (name, na, pa, nb, pb, strand))


def refpos(m, lo, hi):
    """(sequence, leftmost reference position) of contig bases [lo, hi) within one half."""
    na, pa, nb, pb, strand = m
    if hi <= HALF:
        return na, pa + lo
    lo, hi = lo - HALF, hi - HALF
    return (nb, pb + lo) if strand == "+" else (nb, pb + HALF - hi)


def score(truth, mapfile, result):
    maps = {}
    for line in open(mapfile):
        c, na, pa, nb, pb, strand = line.split()
        maps[c] = (na, int(pa), nb, int(pb), strand)
    reads = {}  # (name, side) -> (pieces, contig interval)
    for line in open(truth):
        if line.startswith("@"):
            continue
        f = line.split("\t")
        name, side = f[0].rsplit("/", 1) if "/" in f[0] else (f[0], None)
        flag = int(f[1])
        side = side or ("1" if flag & 0x40 else "2")
        lo = int(f[3]) - 1
        hi = lo + len(f[9])
        m = maps[f[2]]
        if lo < HALF < hi:
            pieces = [refpos(m, lo, HALF), refpos(m, HALF, hi)]
            spanning = HALF - lo >= PIECE and hi - HALF >= PIECE
        else:
            pieces = [refpos(m, lo, hi)]
            spanning = False
        half = 0 if hi <= HALF else 1 if lo >= HALF else None
        reads[(name, side)] = (pieces, spanning, half)
    primary, supp = {}, {}
    for line in open(result):
        if line.startswith("@"):
            continue
        f = line.split("\t", 10)
        flag = int(f[1])
        if flag & 0x4:
            continue
        key = (f[0].rsplit("/", 1)[0], "1" if flag & 0x40 else "2")
        rec = (f[2], int(f[3]) - 1, int(f[4]))
        if flag & 0x800:
            supp.setdefault(key, []).append(rec)
        elif not flag & 0x100:
            primary[key] = rec

    def near(rec, pieces):
        return any(rec[0] == s and abs(rec[1] - p) <= SLOP for s, p in pieces)

    spanning = [k for k, v in reads.items() if v[1]]
    spanning_ok = sum(1 for k in spanning if any(near(r, reads[k][0]) for r in supp.get(k, [])))
    wrong = [r for k, recs in supp.items() for r in recs if k not in reads or not near(r, reads[k][0])]
    supp_wrong, wrong20 = len(wrong), sum(1 for r in wrong if r[2] >= 20)
    supp_all = sum(len(v) for v in supp.values())
    # pairs whose reads lie wholly in different halves of a contig
    straddling = straddle_ok = 0
    for (name, side), (pieces, _, half) in reads.items():
        mate = reads.get((name, "2"))
        if side != "1" or mate is None or half is None or mate[2] is None or half == mate[2]:
            continue
        straddling += 1
        if near(primary.get((name, "1"), ("", -99)), pieces) and near(primary.get((name, "2"), ("", -99)), mate[0]):
            straddle_ok += 1
    print("%d\t%d\t%d\t%d\t%d\t%d\t%d" % (len(spanning), spanning_ok, supp_all, supp_wrong, wrong20, straddling, straddle_ok))


if __name__ == "__main__":
    if sys.argv[1] == "plant":
        plant(sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5])
    elif sys.argv[1] == "score":
        score(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        raise SystemExit(__doc__)
