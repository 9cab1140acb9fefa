#!/usr/bin/env python3
"""Writes name-grouped SAM with planted duplicates for the duplicate-marking tests.

usage: dup_fixture.py SEED PAIRS TILES MODE EXPECT > reads.sam

Reads are named SIM:7:FC1:1:TILE:X:Y and belong to read group A (library libA)
or B (libB). PAIRS proper pairs go on chr1; about 15% of them get 1 to 3 copies
at the same unclipped outer positions (some copies soft-clipped) with base
qualities of 20 to 40 (the original has 40, so ties occur). Some pairs carry a
secondary alignment that their copies repeat. Pairs with an unmapped mate
(copies share the mate's bases) lie on chr2's first half, single-end reads with
copies on its second half, away from every pair end.

MODE rules: a copy is optical (same tile, within 20 pixels), same-tile (3000
pixels or more away) or on a tile of its own; one secondary alignment shares
the signature of a primary with lower qualities.
MODE spread: copies fall on random tiles at random places.

EXPECT receives what duplicate marking with the default settings must give:
  mark KIND CLASS LIB NAME FLAG  one line per record to flag 0x400; KIND is pair,
                                 sec, half or se (single-end: only with --includeSE),
                                 CLASS optical, same or other
  rows LIB U O S X T             primary proper pairs: unique pairs, optical,
                                 same-tile and other duplicate pairs, tiles seen
"""
import math
import random
import sys

seed, npairs, ntiles, mode, expect_path = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
rnd = random.Random(seed)
L = 100
TILES = [1101 + i for i in range(ntiles)]
LIBS = {"A": "libA", "B": "libB"}
DISTANCE = 100

reads = []          # each read: its SAM lines
marks = []          # (kind, class, lib, name, flag)
rows = {lib: [0, 0, 0, 0] for lib in LIBS.values()}  # U O S X
tiles_seen = {lib: set() for lib in LIBS.values()}
used_names = set()
used_pos = set()


def name_of(loc):
    return "SIM:7:FC1:1:%d:%d:%d" % loc


def take(loc):
    t, x, y = loc
    while (t, x, y) in used_names:
        y += 1
    used_names.add((t, x, y))
    return (t, x, y)


def fresh_location(xmax=30000):
    return take((rnd.choice(TILES), rnd.randrange(1000, xmax), rnd.randrange(1000, 30000)))


def seq(n):
    return "".join(rnd.choice("ACGT") for _ in range(n))


def fresh_pos(lo, hi):
    while True:
        p = rnd.randrange(lo, hi)
        if all((p + d) not in used_pos for d in range(-400, 401, 50)):
            used_pos.add(p)
            return p


def copy_locations(orig, n):
    """Locations of n copies of a read at orig."""
    t0, x0, y0 = orig
    locs = []
    others = [t for t in TILES if t != t0]
    rnd.shuffle(others)
    far = 0
    for _ in range(n):
        if mode == "spread":
            locs.append(fresh_location())
            continue
        kind = rnd.choice(["optical", "same", "other"])
        if kind == "optical":
            locs.append(take((t0, x0 + rnd.randrange(-20, 21), y0 + rnd.randrange(-20, 21))))
        elif kind == "same":
            far += 1
            locs.append(take((t0, x0 + 3000 * far, y0)))
        else:
            locs.append(fresh_location() if not others else take((others.pop(), rnd.randrange(1000, 30000),
                                                                   rnd.randrange(1000, 30000))))
    return locs


def classify(members):
    """members: (quality, location) of one duplicate set; returns the keeper and
    (member, class) of the others, by the marking rules."""
    order = sorted(members, key=lambda m: (-m[0], name_of(m[1])))
    out = []
    for i in range(1, len(order)):
        cls = "other"
        ti, xi, yi = order[i][1]
        for j in range(i):
            tj, xj, yj = order[j][1]
            if tj != ti:
                continue
            if int(math.sqrt((xi - xj) ** 2 + (yi - yj) ** 2)) < DISTANCE:
                cls = "optical"
                break
            cls = "same"
        out.append((order[i], cls))
    return order[0], out


def qual(q):
    return chr(33 + q) * L


def pair_read(loc, rg, p5f, p5r, q, clip, first_forward, secondary):
    """Lines of a proper pair: forward read with unclipped 5' p5f, reverse read
    with unclipped 5' (end) p5r, both 0-based."""
    name = name_of(loc)
    cf = cr = 0
    if clip == "f":
        cf = 5
    elif clip == "r":
        cr = 5
    fpos = p5f + cf
    fcig = "%dS%dM" % (cf, L - cf) if cf else "%dM" % L
    rend = p5r - cr
    rpos = rend - (L - cr) + 1
    rcig = "%dM%dS" % (L - cr, cr) if cr else "%dM" % L
    tlen = rend + 1 - fpos
    ff = 1 + 2 + 32 + (64 if first_forward else 128)
    rf = 1 + 2 + 16 + (128 if first_forward else 64)
    tag = "\tRG:Z:" + rg
    fwd = "%s\t%d\tchr1\t%d\t60\t%s\t=\t%d\t%d\t%s\t%s%s" % (name, ff, fpos + 1, fcig, rpos + 1, tlen, seq(L), qual(q), tag)
    rev = "%s\t%d\tchr1\t%d\t60\t%s\t=\t%d\t%d\t%s\t%s%s" % (name, rf, rpos + 1, rcig, fpos + 1, -tlen, seq(L), qual(q), tag)
    lines = [fwd, rev] if first_forward else [rev, fwd]
    if secondary is not None:
        lines.insert(1, "%s\t%d\tchr1\t%d\t0\t%dM\t=\t%d\t0\t%s\t%s%s" % (name, 355, secondary + 1, L, rpos + 1, seq(L), qual(q), tag))
    return lines, ff, rf


def pair_sets():
    for _ in range(npairs):
        rg = rnd.choice(sorted(LIBS))
        lib = LIBS[rg]
        p5f = fresh_pos(1000, 2_900_000)
        p5r = p5f + rnd.randrange(250, 500)
        ncopies = rnd.choice([1, 1, 2, 3]) if rnd.random() < 0.15 else 0
        secondary = fresh_pos(1000, 2_900_000) if rnd.random() < 0.15 else None
        first_forward = secondary is not None or rnd.random() < 0.5  # the secondary is the forward read's
        orig = fresh_location(9000 if mode == "rules" else 30000)
        members = [(40, orig, None)] + [(rnd.randrange(20, 41), loc, rnd.choice([None, "f", "r"]))
                                        for loc in copy_locations(orig, ncopies)]
        flags = {}
        for q, loc, clip in members:
            # A clipped copy may swap which mate is first, unless it is near the
            # original (an optical copy is the same cluster read again).
            near = loc[0] == orig[0] and abs(loc[1] - orig[1]) < 1000 and abs(loc[2] - orig[2]) < 1000
            swap = clip is not None and secondary is None and not near and rnd.random() < 0.5
            ff_here = not first_forward if swap else first_forward
            lines, ff, rf = pair_read(loc, rg, p5f, p5r, q, clip, ff_here, secondary)
            reads.append(lines)
            flags[loc] = (ff, rf)
            tiles_seen[lib].add(loc[0])
        keeper, dups = classify([(q, loc) for q, loc, _ in members])
        rows[lib][0] += 1
        for (q, loc), cls in dups:
            rows[lib][{"optical": 1, "same": 2, "other": 3}[cls]] += 1
            for f in flags[loc]:
                marks.append(("pair", cls, lib, name_of(loc), f))
            if secondary is not None:
                marks.append(("sec", cls, lib, name_of(loc), 355))


def primary_beats_secondary():
    """A pair P with lower qualities and the secondary alignment of another
    read Q with the same signature: P is kept, Q's secondary is flagged."""
    rg, lib = "A", "libA"
    a = fresh_pos(1000, 2_900_000)
    b = a + 300
    c = fresh_pos(1000, 2_900_000)
    ploc, qloc = fresh_location(), fresh_location()
    plines, _, _ = pair_read(ploc, rg, a, b, 25, None, True, None)
    qlines, _, _ = pair_read(qloc, rg, c, b, 40, None, True, a)
    reads.extend([plines, qlines])
    for loc in (ploc, qloc):
        tiles_seen[lib].add(loc[0])
    rows[lib][0] += 2
    _, [(_, cls)] = classify([(1, ploc), (0, qloc)])
    marks.append(("sec", cls, lib, name_of(qloc), 355))


def fragment_set(lo, hi):
    """Read group, library, position, strand and (quality, location) of the
    original and 0 to 2 copies of a read placed between lo and hi on chr2."""
    rg = rnd.choice(sorted(LIBS))
    orig = fresh_location()
    members = [(40, orig)] + [(rnd.randrange(20, 41), loc) for loc in copy_locations(orig, rnd.choice([0, 1, 2]))]
    return rg, LIBS[rg], fresh_pos(lo, hi), rnd.random() < 0.5, members


def half_mapped(count):
    for _ in range(count):
        rg, lib, p, rev, members = fragment_set(1000, 490_000)
        useq = seq(L)
        mf = 1 + 8 + 64 + (16 if rev else 0)
        uf = 1 + 4 + 128 + (32 if rev else 0)
        for q, loc in members:
            name = name_of(loc)
            tag = "\tRG:Z:" + rg
            reads.append(["%s\t%d\tchr2\t%d\t60\t%dM\t=\t%d\t0\t%s\t%s%s" % (name, mf, p + 1, L, p + 1, seq(L), qual(q), tag),
                          "%s\t%d\tchr2\t%d\t0\t*\t=\t%d\t0\t%s\t%s%s" % (name, uf, p + 1, p + 1, useq, qual(q), tag)])
            tiles_seen[lib].add(loc[0])
        _, dups = classify(members)
        for (q, loc), cls in dups:
            marks.append(("half", cls, lib, name_of(loc), mf))
            marks.append(("half", cls, lib, name_of(loc), uf))


def single_end(count):
    for _ in range(count):
        rg, lib, p, rev, members = fragment_set(510_000, 990_000)
        flag = 16 if rev else 0
        for q, loc in members:
            reads.append(["%s\t%d\tchr2\t%d\t60\t%dM\t*\t0\t0\t%s\t%s\tRG:Z:%s" % (name_of(loc), flag, p + 1, L, seq(L), qual(q), rg)])
        _, dups = classify(members)
        for (q, loc), cls in dups:
            marks.append(("se", cls, lib, name_of(loc), flag))


pair_sets()
if mode == "rules":
    primary_beats_secondary()
half_mapped(max(10, npairs // 20))
single_end(max(10, npairs // 20))
rnd.shuffle(reads)

print("@HD\tVN:1.6\tSO:unsorted")
print("@SQ\tSN:chr1\tLN:3000000")
print("@SQ\tSN:chr2\tLN:1000000")
for rg, lib in sorted(LIBS.items()):
    print("@RG\tID:%s\tLB:%s\tSM:sample\tPL:ILLUMINA" % (rg, lib))
for lines in reads:
    print("\n".join(lines))
with open(expect_path, "w") as out:
    for m in marks:
        out.write("mark\t%s\t%s\t%s\t%s\t%d\n" % m)
    for lib in sorted(rows):
        u, o, s, x = rows[lib]
        out.write("rows\t%s\t%d\t%d\t%d\t%d\t%d\n" % (lib, u, o, s, x, len(tiles_seen[lib])))
