# Read pairs with --alt on a reference with an alternate scaffold of a chr1
# region (one SNP apart): a pair inside the region is one placement, reported
# on chr1 with its scaffold copy as the supplementary equivalent (0x800); a
# pair across the SNP is placed on the scaffold with chr1 as the equivalent;
# MAPQ and ZA as the alternate-scaffold-aware pair qualities give them; a
# pair elsewhere is unchanged by --alt; the reads of a pair that is none
# keep their mates in their records. samtools and picard read the SAM; the
# records do not depend on the thread count.
source "$TESK_TESTS/cli/lib.sh"
cd "$TMP"
B=${TESK_BIN:?}

python3 - <<'PY'
import random
rng = random.Random(11)
chr1 = "".join(rng.choice("ACGT") for _ in range(8000))
chr2 = "".join(rng.choice("ACGT") for _ in range(3000))
alt = list(chr1[2000:2800])
alt[300] = "A" if alt[300] != "A" else "C"          # chr1 base 2301 differs
alt = "".join(alt)
with open("ref.fa", "w") as f:
    f.write(">chr1\n%s\n>chr2\n%s\n" % (chr1, chr2))
    f.write(">chr1_alt rl:alt-scaffold rg:chr1:2001-2800\n%s\n" % alt)
rc = lambda s: s.translate(str.maketrans("ACGT", "TGCA"))[::-1]
pairs = [("shared", chr1[2050:2150], rc(chr1[2350:2450])),
         ("snp", alt[250:350], rc(alt[550:650])),
         ("outside", chr1[5000:5100], rc(chr1[5300:5400])),
         ("apart", chr1[2100:2200], chr1[7000:7100])]       # no pair: two reads on their own
with open("r_1.fq", "w") as f1, open("r_2.fq", "w") as f2:
    for n, x, y in pairs:
        f1.write("@%s/1\n%s\n+\n%s\n" % (n, x, "I" * 100))
        f2.write("@%s/2\n%s\n+\n%s\n" % (n, y, "I" * 100))
PY
"$B/teskindex" ref.kdx ref.fa > /dev/null 2>&1 || fail "teskindex"
run() { expect_run 0 "$*" "$B/teskalign" -d ref.kdx -f r_1.fq r_2.fq -F STDFQ -i 400,40 -o SAM -o Sync "$@"; }
# name FLAG RNAME POS MAPQ RNEXT PNEXT TLEN ZA ("-" when absent), one line per record
summary() {
  awk -F'\t' '!/^@/ { za = "-"; for (i = 12; i <= NF; i++) if ($i ~ /^ZA:f:/) za = substr($i, 6)
                      print $1, $2, $3, $4, $5, $7, $8, $9, za }' "$1"
}
run --alt -c 1
grep -v '^@PG' out > c1.sam
summary c1.sam > got.txt
cat > want.txt <<'EOF'
shared 99 chr1 2051 70 = 2351 400 3.01
shared 147 chr1 2351 70 = 2051 -400 3.01
shared 2145 chr1_alt 51 3 = 351 400 3.01
shared 2193 chr1_alt 351 3 = 51 -400 3.01
snp 99 chr1_alt 251 70 = 551 400 30
snp 147 chr1_alt 551 70 = 251 -400 30
snp 2145 chr1 2251 0 = 2551 400 0
snp 2193 chr1 2551 3 = 2251 -400 3.01
outside 99 chr1 5001 70 = 5301 400 -
outside 147 chr1 5301 70 = 5001 -400 -
apart 65 chr1 2101 70 = 7001 5000 3.01
apart 2113 chr1_alt 101 70 chr1 7001 0 3.01
apart 129 chr1 7001 70 = 2101 -5000 -
EOF
diff want.txt got.txt > diff.txt || bad "records with --alt: $(cat diff.txt)"

# a pair away from the scaffold: the same records without --alt
run
grep -v '^@PG' out | grep '^outside' > plain.txt
grep '^outside' c1.sam | cmp -s - plain.txt || bad "--alt changed a pair outside the region"

run --alt -c 4
grep -v '^@PG' out | cmp -s - c1.sam || bad "the records depend on the thread count"
check_sam c1.sam ref.fa
end_checks
