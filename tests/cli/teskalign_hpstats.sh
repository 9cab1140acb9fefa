# --hpstats end to end: the five sections; on reads with single-base indels
# the length-1 row equals the 1I and 1D operations of the primary SAM records;
# a Casava 1.8 name lands in its flow-cell cell; below the command line the
# file does not depend on the thread count or the report format (SAM, Native,
# Extended, Pairwise), for single reads and for pairs whose name style changes
# part way through the run.
source "$TESK_TESTS/cli/lib.sh"
cd "$TMP"
B=${TESK_BIN:?}

python3 - <<'PY'
import os, sys
sys.path.insert(0, os.environ["TESK_TESTS"])
import random
from fixtures import random_bases, reverse_complement as rc
rnd = random.Random(18)
a, b = random_bases(rnd, 30000), random_bases(rnd, 20000)
with open("ref.fa", "w") as f:
    f.write(">chr1\n%s\n>chr2\n%s\n" % (a, b))

def indels(s):
    """Up to three single-base insertions or deletions, at least 12 bases apart
    and 15 from either end."""
    s = list(s)
    spots = sorted(rnd.sample(range(15, len(s) - 15, 12), rnd.choice([0, 1, 2, 3])), reverse=True)
    for i in spots:
        if rnd.random() < 0.5:
            del s[i]
        else:
            s.insert(i, rnd.choice("ACGT"))
    return "".join(s)

def read(f, name, seq):
    f.write("@%s\n%s\n+\n%s\n" % (name, seq, "I" * len(seq)))

with open("reads.fq", "w") as f:
    for i in range(600):
        seq = a if i % 2 else b
        p = rnd.randint(0, len(seq) - 120)
        r = indels(seq[p:p + 100])
        if rnd.random() < 0.5:
            r = rc(r)
        xy = (15343, 19739) if i == 7 else (2000, 1200)   # cells (1400, 1850) and (100, 0)
        read(f, "EAS139:136:FC706VJ:2:2104:%d:%d 1:Y:18:ATCACG" % xy, r)

# Pairs with four-colon names: X and Y above 999 read as offsets of 1000 in
# tenths until read 150 has a small X; from then on they are taken as read.
with open("p_1.fq", "w") as f1, open("p_2.fq", "w") as f2:
    for i in range(400):
        seq = a if i % 3 else b
        p = rnd.randint(0, len(seq) - 320)
        frag = seq[p:p + 300]
        x = 640 if i == 150 else rnd.randint(1000, 3000)
        name = "HWUSI-EAS100R:6:73:%d:%d#0" % (x, rnd.randint(1000, 3000))
        read(f1, name + "/1", indels(frag[:100]))
        read(f2, name + "/2", rc(indels(frag[-100:])))
PY
"$B/teskindex" ref.kdx ref.fa > /dev/null 2>&1 || fail "teskindex"

run() {  # run NAME OPTIONS...: aligns into NAME.out with its statistics in NAME.tsv
  local name=$1; shift
  expect_run 0 "$name" "$B/teskalign" -d ref.kdx -F STDFQ --hpstats "$name.tsv" "$@"
  mv out "$name.out"
  [ -s "$name.tsv" ] || fail "$name: no statistics file"
  tail -n +2 "$name.tsv" > "$name.body"
}

run sam1 -f reads.fq -o SAM -c 1
head -1 sam1.tsv | grep -q '^# .*teskalign -d ref.kdx -F STDFQ --hpstats sam1.tsv -f reads.fq -o SAM -c 1$' ||
  bad "command line: $(head -1 sam1.tsv)"
[ "$(grep '^#' sam1.body | tr '\n' '|')" = "#HPCOUNTS|#XYCOUNTS|#READ LENGTH|#INDELS|#INDELBYLENGTH|" ] ||
  bad "sections: $(grep '^#' sam1.body | tr '\n' '|')"

# Length-1 insertions and deletions against the CIGARs of the primary records.
ops=$(awk '!/^@/ && int($2 / 4) % 2 == 0 && int($2 / 256) % 2 == 0 && int($2 / 2048) % 2 == 0 {
  c = $6
  while (match(c, /[0-9]+[MIDNSHP=X]/)) {
    op = substr(c, RSTART, RLENGTH); c = substr(c, RSTART + RLENGTH)
    if (op == "1I") i++; else if (op == "1D") d++; else if (op ~ /[ID]$/) other++
  }
  n++
} END { print n + 0, i + 0, d + 0, other + 0 }' sam1.out)
set -- $ops
[ "$1" -gt 550 ] || bad "only $1 of 600 reads aligned"
[ "$2" -gt 150 ] && [ "$3" -gt 150 ] || bad "too few indels in the fixture: $ops"
[ "$4" = 0 ] || bad "indels longer than one base in the SAM: $ops"
row=$(awk '/^#INDELBYLENGTH/ { s = 1; next } s && $1 == 1 { print $2, $3 }' sam1.body)
[ "$row" = "$2 $3" ] || bad "length-1 row '$row', SAM has $2 1I and $3 1D"
# the aligned reads by cell and by length
xy=$(awk '/^#XYCOUNTS/ { s = 1; getline; next } /^#/ { s = 0 } s { printf "%s %s %s|", $1, $2, $3 }' sam1.body)
[ "$xy" = "100 0 $(($1 - 1))|1400 1850 1|" ] || bad "XYCOUNTS rows: $xy"
[ "$(awk '/^#READ LENGTH/ { s = 1; getline; next } /^#/ { s = 0 } s { n += $2 } END { print n }' sam1.body)" = "$1" ] ||
  bad "READ LENGTH counts"

run sam8 -f reads.fq -o SAM -c 8
run native8 -f reads.fq -o Native -c 8
run pairwise1 -f reads.fq -o Pairwise -c 1
for r in sam8 native8 pairwise1; do cmp -s sam1.body $r.body || bad "single reads: $r differs from SAM -c 1"; done

run psam1 -f p_1.fq p_2.fq -i 300,30 -o SAM -c 1
run psam8 -f p_1.fq p_2.fq -i 300,30 -o SAM -c 8
run pnative8 -f p_1.fq p_2.fq -i 300,30 -o Native -c 8
run ppairwise8 -f p_1.fq p_2.fq -i 300,30 -o Pairwise -c 8
run pextended1 -f p_1.fq p_2.fq -i 300,30 -o Extended -c 1
for r in psam8 pnative8 ppairwise8 pextended1; do cmp -s psam1.body $r.body || bad "pairs: $r differs from SAM -c 1"; done
# both name readings are in the table: cells below 200 (offset names) and at 600 and more
awk '/^#XYCOUNTS/ { s = 1; getline; next } /^#/ { s = 0 } s { if ($1 < 250) lo++; else if ($1 >= 600) hi++ }
  END { exit !(lo > 0 && hi > 0) }' psam1.body || bad "pairs: XYCOUNTS $(sed -n '/^#XYCOUNTS/,/^#READ/p' psam1.body | head -5)"
end_checks
