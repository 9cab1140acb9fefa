#!/usr/bin/env python3
"""Helpers of the engine benchmark (run by hand from engine_bench.sh).

plant REF OUT MAP: copies the FASTA reference with SNPs and small indels planted
  and writes, per sequence, the offsets that map mutated positions back.
score TRUTH.sam MAP FORMAT RESULT [RESULT...]: compares aligner output (SAM or the
  probe's table) with the simulator's true positions and prints the figures.
pairs TRUTH.sam MAP RESULT.sam: the same for read pairs (the simulator's SAM holds
  both reads of a pair under one name, told apart by the first/second flags).
pairs-table TRUTH.txt RESULT.sam: the pair figures against lines of "name read
  sequence position" (read 1 or 2, 0-based position).
"""
import bisect
import os
import random
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from fixtures import read_fasta, write_fasta  # noqa: E402


def plant(ref, out, mapfile):
    rnd = random.Random(11286)
    with open(out, "w") as fo, open(mapfile, "w") as fm:
        for header, letters in read_fasta(ref):
            name, seq = header.split()[0], letters.upper()
            res, shifts, mpos = [], [], 0  # shifts: (mutated position, ref - mutated)
            i = 0
            while i < len(seq):
                r = rnd.random()
                if r < 0.001:  # SNP
                    res.append(rnd.choice([b for b in "ACGT" if b != seq[i]]))
                    i += 1
                    mpos += 1
                elif r < 0.00115:  # insertion of 1-3 bases
                    n = rnd.randint(1, 3)
                    res.append("".join(rnd.choice("ACGT") for _ in range(n)) + seq[i])
                    mpos += n + 1
                    i += 1
                    shifts.append((mpos, i - mpos))
                elif r < 0.0013:  # deletion of 1-3 bases
                    i += rnd.randint(1, 3)
                    shifts.append((mpos, i - mpos))
                else:
                    res.append(seq[i])
                    i += 1
                    mpos += 1
            write_fasta(fo, name, "".join(res), 80)
            fm.write(name + "\t" + " ".join("%d:%d" % x for x in shifts) + "\n")


def load_map(mapfile):
    m = {}
    for line in open(mapfile):
        name, _, rest = line.rstrip("\n").partition("\t")
        pairs = [tuple(map(int, p.split(":"))) for p in rest.split()] if rest else []
        m[name] = ([p[0] for p in pairs], [p[1] for p in pairs])
    return m


def to_ref(m, name, pos):
    keys, vals = m[name]
    k = bisect.bisect_right(keys, pos) - 1
    return pos + (vals[k] if k >= 0 else 0)


def read_of(flag):
    """1 or 2: which read of its pair a SAM record holds."""
    return 2 if flag & 0x80 else 1


def truth_positions(sam, m, paired=False):
    """Reference and 0-based position of each read, by name (by name and read
    1 or 2 for pairs)."""
    t = {}
    for line in open(sam):
        if line.startswith("@"):
            continue
        f = line.split("\t")
        key = (f[0], read_of(int(f[1]))) if paired else f[0]
        t[key] = (f[2], to_ref(m, f[2], int(f[3]) - 1))
    return t


LEADING_CLIP = re.compile(r"^(?:(\d+)H)?(?:(\d+)S)?")


def read_start(pos, cigar):
    """The reference position of a record's first read base: its leftmost
    aligned base less a leading clip (an aligner may clip the read's end, at an
    indel say, where the simulator aligned it through)."""
    m = LEADING_CLIP.match(cigar)
    return pos - sum(int(g) for g in m.groups() if g)


def sam_records(path):
    """Yields (read name, flag, sequence, 0-based start, mapq) of primary SAM
    records, the start being that of the read's first base (read_start);
    sequence and position are None when unplaced."""
    for line in open(path):
        if line.startswith("@"):
            continue
        f = line.split("\t")
        flag = int(f[1])
        if flag & 0x900:
            continue
        name = f[0].split("/")[0]
        if flag & 4:
            yield name, flag, None, None, 0
        else:
            yield name, flag, f[2], read_start(int(f[3]) - 1, f[5]), int(f[4])


def results(path, fmt):
    """Yields (read name, sequence, 0-based leftmost position, mapq) of primary alignments or None."""
    if fmt == "sam":
        for name, _flag, seq, pos, mapq in sam_records(path):
            yield name, seq, pos, mapq
        return
    for line in open(path):
        f = line.rstrip("\n").split("\t")
        if int(f[2]) == 0:
            yield f[0], None, None, 0
        else:
            seq, pos, _strand, _score, mapq, _ = f[3].split(":", 5)
            yield f[0], seq, int(pos) - 1, int(mapq)


def score(truthsam, mapfile, fmt, path):
    m = load_map(mapfile)
    t = truth_positions(truthsam, m)
    n = correct = wrong20 = unplaced = 0
    for name, seq, pos, mapq in results(path, fmt):
        n += 1
        if seq is None:
            unplaced += 1
            continue
        ts, tp = t[name]
        if ts == seq and abs(tp - pos) <= 20:
            correct += 1
        elif mapq >= 20:
            wrong20 += 1
    print("%d\t%d\t%.4f\t%d\t%d" % (n, correct, correct / max(n, 1), wrong20, unplaced))


def count_pairs(t, path):
    """Pairs, pairs with both reads within 20 bases of their origin (t: read
    key -> (sequence, 0-based position)), pairs marked proper, reads placed
    wrongly with MAPQ >= 20, reads not placed."""
    right = {}   # name -> reads of the pair placed correctly
    proper = set()
    wrong20 = unplaced = 0
    for name, flag, seq, pos, mapq in sam_records(path):
        key = (name, read_of(flag))
        right.setdefault(name, 0)
        if seq is None:
            unplaced += 1
            continue
        if flag & 2 and key[1] == 1:
            proper.add(name)
        ts, tp = t[key]
        if ts == seq and abs(tp - pos) <= 20:
            right[name] += 1
        elif mapq >= 20:
            wrong20 += 1
    n = len(right)
    both = sum(1 for v in right.values() if v == 2)
    return n, both, len(proper), wrong20, unplaced


def print_pairs(figures):
    n, both, proper, wrong20, unplaced = figures
    print("%d\t%d\t%.4f\t%.4f\t%d\t%d" % (n, both, both / max(n, 1), proper / max(n, 1), wrong20, unplaced))


def score_pairs(truthsam, mapfile, path):
    """The pair figures against the simulator's SAM and the planting map."""
    print_pairs(count_pairs(truth_positions(truthsam, load_map(mapfile), paired=True), path))


def score_pairs_table(truthfile, path):
    """The pair figures against a table of "name read sequence position" lines
    (read 1 or 2, 0-based position)."""
    t = {}
    for line in open(truthfile):
        n, m, s, p = line.split()
        t[(n, int(m))] = (s, int(p))
    print_pairs(count_pairs(t, path))


if __name__ == "__main__":
    if sys.argv[1] == "plant":
        plant(*sys.argv[2:5])
    elif sys.argv[1] == "pairs":
        score_pairs(*sys.argv[2:5])
    elif sys.argv[1] == "pairs-table":
        score_pairs_table(*sys.argv[2:4])
    else:
        score(*sys.argv[2:6])
