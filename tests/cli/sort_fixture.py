#!/usr/bin/env python3
"""Writes a random SAM file for the tesksort tests on standard output.

usage: sort_fixture.py COUNT SEED [REFS] [RGSAMPLE] [PGNAME]
REFS is a comma-separated list of name:length (default chr1:200000,chr2:150000,chrM:16000).
"""
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from fixtures import random_bases, random_quals  # noqa: E402

n = int(sys.argv[1])
random.seed(int(sys.argv[2]))
refs = [(r.split(":")[0], int(r.split(":")[1]))
        for r in (sys.argv[3] if len(sys.argv) > 3 else "chr1:200000,chr2:150000,chrM:16000").split(",")]
sample = sys.argv[4] if len(sys.argv) > 4 else "s1"
pgname = sys.argv[5] if len(sys.argv) > 5 else "gen"

print("@HD\tVN:1.6\tSO:unsorted\tGO:query")
for r, l in refs:
    print(f"@SQ\tSN:{r}\tLN:{l}")
print(f"@RG\tID:grp\tSM:{sample}")
print(f"@PG\tID:gen\tPN:{pgname}")
print(f"@PG\tID:post\tPN:post-{pgname}\tPP:gen")
for i in range(n):
    name = f"read{random.randrange(n * 2)}"
    length = random.choice([36, 100, 151])
    seq = random_bases(random, length)
    qual = random_quals(random, length)
    tags = "\tRG:Z:grp" if random.random() < 0.9 else ""
    if random.random() < 0.3:
        tags += "\tPG:Z:gen"
    if random.random() < 0.05:
        print(f"{name}\t4\t*\t0\t0\t*\t*\t0\t0\t{seq}\t{qual}{tags}")
        continue
    ref, reflen = random.choice(refs)
    pos = random.randrange(1, reflen - length - 500)
    flag = random.choice([0, 16, 99, 147, 83, 163, 256, 65, 129])
    cigar = random.choice([f"{length}M", f"10S{length - 10}M", f"{length // 2}M300N{length - length // 2}M"])
    print(f"{name}\t{flag}\t{ref}\t{pos}\t{random.randrange(61)}\t{cigar}\t=\t{pos}\t0\t{seq}\t{qual}{tags}"
          f"\tNM:i:{random.randrange(5)}\tHI:i:{random.randrange(3)}")
