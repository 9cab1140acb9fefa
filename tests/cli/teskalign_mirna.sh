# teskalign -m: reads of a hairpin's mature arm carry the opposite-strand
# partner found within the -m distance (ZH/ZL in SAM, the partner columns in
# the Native report). SAM output passes samtools.
. "$TESK_TESTS/cli/lib.sh"
B=$TESK_BIN
cd "$TMP"

# chrA: a hairpin whose star arm (the mature arm's reverse complement with one
# purine/pyrimidine mismatch) lies 15 bases downstream. chrB: a hairpin whose
# star arm lies upstream and differs from the reverse complement by a
# transition only (a perfect partner on purine/pyrimidine codes, while the read
# itself stays unique), and a purine-only stretch where nothing pairs.
# Reads have Phred 40 everywhere (penalties capped at 30): on the partner's
# purine/pyrimidine codes a matching base costs 3 (halved to 1 at the partner
# search's scale of 2) and a mismatch 30 (15), so a perfect partner scores 44
# (22 x 1 x 2) and one mismatch 72 ((21 + 15) x 2).
python3 - <<'PY'
import random
rng = random.Random(11)
comp = str.maketrans("ACGT", "TGCA")
rc = lambda s: s.translate(comp)[::-1]
rnd = lambda n: "".join(rng.choice("ACGT") for _ in range(n))
m1, m2 = rnd(22), rnd(22)
star1 = list(rc(m1))
star1[8] = "C" if star1[8] in "AG" else "A"
star1 = "".join(star1)
star2 = list(rc(m2))
star2[10] = {"A": "G", "G": "A", "C": "T", "T": "C"}[star2[10]]
star2 = "".join(star2)
a = rnd(3000)
a = a[:1000] + m1 + a[1022:1037] + star1 + a[1059:]
b = rnd(3000)
b = b[:1963] + star2 + b[1985:2000] + m2 + b[2022:]
pur = "".join(rng.choice("AG") for _ in range(200))
b = b[:2400] + pur + b[2600:]
with open("ref.fa", "w") as f:
    f.write(">chrA\n%s\n>chrB\n%s\n" % (a, b))
reads = [("mature1", m1), ("mature1rc", rc(m1)), ("star1", star1), ("mature2", m2),
         ("nopartner", pur[90:112])]
with open("reads.fq", "w") as f:
    for n, s in reads:
        f.write("@%s\n%s\n+\n%s\n" % (n, s, "I" * len(s)))
# name, flag, reference, position, ZH, ZL
with open("expect.txt", "w") as f:
    f.write("mature1\t0\tchrA\t1001\t72\t1038\n")
    f.write("mature1rc\t16\tchrA\t1001\t72\t1038\n")
    f.write("star1\t0\tchrA\t1038\t72\t1001\n")
    f.write("mature2\t0\tchrB\t2001\t44\t1964\n")
    f.write("nopartner\t0\tchrB\t2491\t512\t2491\n")
PY
"$B/teskindex" ref.kdx ref.fa > index.log 2>&1 || { cat index.log; fail "teskindex"; }

"$B/teskalign" -d ref.kdx -f reads.fq -F STDFQ -m -r None -o SAM -c 1 > out.sam 2> err.txt || { cat err.txt; fail "teskalign -m -o SAM"; }
samtools view -S out.sam > view.txt 2> view.err || { cat view.err; fail "samtools rejects the SAM output"; }
[ "$(wc -l < view.txt)" = 5 ] || fail "expected 5 records, got: $(cat view.txt)"
while IFS=$'\t' read -r name flag ref pos zh zl; do
  line=$(grep "^$name	" view.txt) || fail "$name: no record"
  got=$(echo "$line" | cut -f2-4)
  [ "$got" = "$(printf '%s\t%s\t%s' "$flag" "$ref" "$pos")" ] || fail "$name: placed at $got"
  # the partner is no mate: no mate fields
  [ "$(echo "$line" | cut -f7-9)" = "$(printf '*\t0\t0')" ] || fail "$name: mate fields: $line"
  echo "$line" | grep -q "	ZH:i:$zh	ZL:i:$zl\(	\|$\)" || fail "$name: expected ZH:i:$zh ZL:i:$zl in: $line"
done < expect.txt

# Native: after status, score and quality the partner score; after the read's
# location ('>chr', position, strand) the partner's ('.', position, strand).
"$B/teskalign" -d ref.kdx -f reads.fq -F STDFQ -m -r None -c 1 > out.txt 2> err.txt || { cat err.txt; fail "teskalign -m Native"; }
while IFS=$'\t' read -r name flag ref pos zh zl; do
  line=$(grep "^@$name	" out.txt) || fail "$name: no Native line"
  strand=F; pstrand=R
  [ "$flag" = 16 ] && { strand=R; pstrand=F; }
  got=$(echo "$line" | cut -f5,6,8-14)
  want=$(printf 'U\t0\t%s\t>%s\t%s\t%s\t.\t%s\t%s' "$zh" "$ref" "$pos" "$strand" "$zl" "$pstrand")
  [ "$got" = "$want" ] || fail "$name: Native columns '$got', expected '$want'"
done < expect.txt

# Pairwise: the partner score follows the alignment score and quality.
"$B/teskalign" -d ref.kdx -f reads.fq -F STDFQ -m -r None -o Pairwise -c 1 > out.pw 2> err.txt || { cat err.txt; fail "teskalign -m Pairwise"; }
[ "$(grep -c ' Score=0, Quality=[0-9]*, miRNA=72$' out.pw)" = 3 ] || fail "Pairwise miRNA scores: $(grep Score= out.pw)"
grep -q ' Score=0, Quality=[0-9]*, miRNA=44$' out.pw || fail "Pairwise: no miRNA=44 line"

# The partner distance bounds the search: with -m 5 the star arm 15 bases away is out of reach.
"$B/teskalign" -d ref.kdx -f reads.fq -F STDFQ -m 5 -r None -o SAM -c 1 > near.sam 2> err.txt || { cat err.txt; fail "teskalign -m 5"; }
zh=$(grep '^mature1	' near.sam | grep -o 'ZH:i:[0-9]*')
[ -n "$zh" ] && [ "$zh" != "ZH:i:72" ] || fail "-m 5 still finds the partner 15 bases away: $zh"

# A distance whose partner tables could not be held is refused at once.
expect_status 255 "-m 2000000000" "$B/teskalign" -d ref.kdx -f reads.fq -F STDFQ -m 2000000000 -o SAM > big.sam 2> big.err
grep -q "hairpin length must be less than 10000000" big.err || fail "-m 2000000000: $(cat big.err)"

# Results do not depend on the thread count.
"$B/teskalign" -d ref.kdx -f reads.fq -F STDFQ -m -r None -o SAM -c 4 -o Sync > out4.sam 2> err.txt || { cat err.txt; fail "4 threads"; }
diff <(grep -v '^@PG' out.sam) <(grep -v '^@PG' out4.sam) > /dev/null || fail "4 threads differ from 1"
exit 0
