# Read pairs end to end: pairs cut 300 bases apart from a random two-sequence
# reference align as proper pairs (FLAG, mate position, template length), a
# mate from elsewhere leaves its read alone, a whole-fragment repeat is a
# repeat, a mate in a masked stretch is rescued, adapter cuts are hard clips,
# Casava 1.8 pairs that failed the filter are skipped; samtools and picard read
# the SAM, and the records do not depend on the thread count.
source "$TESK_TESTS/cli/lib.sh"
cd "$TMP"
B=${TESK_BIN:?}

python3 - <<'PY'
import random
rnd = random.Random(16)
a = "".join(rnd.choice("ACGT") for _ in range(20000))
b = "".join(rnd.choice("ACGT") for _ in range(12000))
b = b[:5000] + a[2000:2400] + b[5400:]      # a whole fragment twice
with open("ref.fa", "w") as f:
    f.write(">chrA\n%s\n>chrB\n%s\n" % (a, b))
comp = {"A": "T", "C": "G", "G": "C", "T": "A"}
rc = lambda s: "".join(comp[c] for c in reversed(s))
r1, r2, truth = open("r_1.fq", "w"), open("r_2.fq", "w"), open("truth.txt", "w")
def pair(name, x, y):
    r1.write("@%s/1\n%s\n+\n%s\n" % (name, x, "I" * len(x)))
    r2.write("@%s/2\n%s\n+\n%s\n" % (name, y, "I" * len(y)))
for i in range(60):
    seq, s = (a, "chrA") if i % 3 else (b, "chrB")
    p = rnd.randint(100, len(seq) - 500)
    if 1500 < p < 2500 or (s == "chrB" and 4500 < p < 5500):   # not in the repeat
        p = 7000
    frag = seq[p:p + 300]
    if i % 2 == 0:   # read 1 forward, read 2 reverse
        pair("p%d" % i, frag[:100], rc(frag[-100:]))
        truth.write("p%d %s %d %d 99 147\n" % (i, s, p + 1, p + 201))
    else:            # read 1 reverse
        pair("p%d" % i, rc(frag[-100:]), frag[:100])
        truth.write("p%d %s %d %d 83 163\n" % (i, s, p + 201, p + 1))
pair("random", a[9000:9100], "".join(rnd.choice("ACGT") for _ in range(100)))
pair("repeat", a[2050:2150], rc(a[2250:2350]))
# other orientations and fragments shorter than the reads (default adapters behind them)
def more(fname, pairs):
    with open(fname + "_1.fq", "w") as f1, open(fname + "_2.fq", "w") as f2:
        for n, x, y in pairs:
            f1.write("@%s/1\n%s\n+\n%s\n" % (n, x, "I" * len(x)))
            f2.write("@%s/2\n%s\n+\n%s\n" % (n, y, "I" * len(y)))
ad1, ad2 = "AGATCGGAAGAGCGGTTCAGCAGGAATGCCGAG", "AGATCGGAAGAGCGTCGTGTAGGGAAAGAGTGTA"
more("mp", [("mp", rc(a[10400:10500]), a[10600:10700])])
more("ss", [("ss", a[10600:10700], a[10400:10500])])
more("nmate", [("n", a[3000:3100], "N" * 85 + rc(a[3200:3300])[85:])])
more("ov", [("ov", (a[12000:12080] + ad1)[:100], (rc(a[12000:12080]) + ad2)[:100])])
# 3000 pairs of one fragment length (350) to learn from
# a lower-case stretch that teskindex -m leaves out of the index: mates in it
# are found only from the other read
m = a[:6000] + a[6000:6400].lower() + a[6400:]
with open("mref.fa", "w") as f:
    f.write(">chrA\n%s\n" % m)
more("mask", [("m1", a[5900:6000], rc(a[6100:6200])), ("m2", a[6200:6300], rc(a[6400:6500]))])
learn = []
for i in range(3000):
    p = rnd.choice([rnd.randint(2600, 19000), rnd.randint(100, 1100)])
    learn.append(("l%d" % i, a[p:p + 100], rc(a[p + 250:p + 350])))
more("learn", learn)
PY
"$B/teskindex" ref.kdx ref.fa > /dev/null 2>&1 || fail "teskindex"

expect_run 0 "pairs" "$B/teskalign" -d ref.kdx -f r_1.fq r_2.fq -F STDFQ -i 300,30 -o SAM -o Sync -c 1
grep -v '^@PG' out > c1.sam
# every pair where it was cut, as a proper pair
while read -r name seq pos1 pos2 f1 f2; do
  got=$(awk -v n="$name" '$1 == n { printf "%s %s %s %s %s %s|", $2, $3, $4, $7, $8, $9 }' out)
  s1=$((pos1 < pos2 ? 300 : -300))
  want="$f1 $seq $pos1 = $pos2 $s1|$f2 $seq $pos2 = $pos1 $((-s1))|"
  [ "$got" = "$want" ] || bad "$name: got '$got', want '$want'"
done < truth.txt
# a random mate: read 1 placed alone, read 2 unmapped beside it
[ "$(awk '$1 == "random" { printf "%s ", $2 }' out)" = "73 133 " ] || bad "random mate: $(grep '^random' out | cut -f1-9)"
# the repeated fragment: both reads without alignment, marked as a repeat
[ "$(awk '$1 == "repeat" { printf "%s ", $2 }' out)" = "77 141 " ] || bad "repeat: $(grep '^repeat' out | cut -f1-9)"
grep '^repeat' out | grep -q 'ZS:Z:R' || bad "repeat without ZS:Z:R"
# ... and with -r All 5 both placements, the second marked secondary
expect_run 0 "-r All 5" "$B/teskalign" -d ref.kdx -f r_1.fq r_2.fq -F STDFQ -i 300,30 -o SAM -r All 5
[ "$(awk '$1 == "repeat" && int($2 / 256) % 2 { n++ } END { print n + 0 }' out)" = 2 ] || bad "-r All: $(grep '^repeat' out | cut -f1-9)"

# -i MP (-+), ++ and a range of fragment lengths
check() {  # check WHAT OPTIONS... : want holds "FLAG POS PNEXT TLEN" of each record (index IDX, default ref.kdx)
  local what=$1; shift
  expect_run 0 "$what" "$B/teskalign" -d "${IDX:-ref.kdx}" -F STDFQ -o SAM "$@"
  got=$(awk '!/^@/ { printf "%s %s %s %s|", $2, $4, $8, $9 }' out)
  [ "$got" = "$want" ] || bad "$what: got '$got', want '$want'"
}
want="83 10401 10601 300|163 10601 10401 -300|" check "-i MP" -f mp_1.fq mp_2.fq -i MP 300,30
want="67 10601 10401 -300|131 10401 10601 300|" check "-i ++" -f ss_1.fq ss_2.fq -i ++ 300,30
want="$(awk '$1 == "p0" { printf "%s %s %s %s|", $2, $4, $8, $9 }' c1.sam)" check "-i 200-600" -f r_1.fq r_2.fq -i 200-600 -# 1
# mates overlapping into the adapters are cut to the fragment with -a
want="99 12001 12001 80|147 12001 12001 -80|" check "-a" -f ov_1.fq ov_2.fq -i 300,30 -a
# the cut bases are hard clips: SEQ holds the 80 that are left
[ "$(awk '!/^@/ { printf "%s %d ", $6, length($10) }' out)" = "80M20H 80 20H80M 80 " ] || bad "-a: $(grep -v '^@' out | cut -f1-9)"
samtools view -b out > /dev/null 2>&1 || bad "-a: samtools cannot read the hard-clipped records"
# ... as is an adapter cut from a single read
expect_run 0 "-a single read" "$B/teskalign" -d ref.kdx -F STDFQ -o SAM -f ov_1.fq -a AGATCGGAAGAGCGGTTCAGCAGGAATGCCGAG
[ "$(awk '!/^@/ { printf "%s %s %d", $2, $6, length($10) }' out)" = "0 80M20H 80" ] || bad "-a single: $(grep -v '^@' out | cut -f1-9)"
# pairs without overlap are unchanged by -a
want="$(awk '$1 == "p0" { printf "%s %s %s %s|", $2, $4, $8, $9 }' c1.sam)" check "-a without overlap" -f r_1.fq r_2.fq -i 300,30 -a -# 1

# a mate inside a masked stretch is found by rescue; alone it is not found
"$B/teskindex" -m mref.kdx mref.fa > /dev/null 2>&1 || fail "teskindex -m"
IDX=mref.kdx want="99 5901 6101 300|147 6101 5901 -300|99 6201 6401 300|147 6401 6201 -300|" check "masked mate" -f mask_1.fq mask_2.fq -i 300,30 -o Sync
expect_run 0 "masked read alone" "$B/teskalign" -d mref.kdx -F STDFQ -o SAM -f mask_2.fq
[ "$(awk '$1 == "m1/2" { printf "%s %s", $2, $NF }' out)" = "4 ZS:Z:NM" ] || bad "masked read alone: $(grep -v '^@' out | head -1)"

# Casava 1.8 pairs flagged Y are counted and skipped (--ILQ_SKIP, the default)
for s in 1 2; do
  awk -v s=$s 'NR % 4 == 1 { n = (NR - 1) / 4; printf "@INST:7:FC:1:1101:%d:%d %d:%s:0:ACGT\n", 1000 + n, 2000 + n, s, n % 5 ? "N" : "Y"; next } { print }' r_$s.fq > cas_$s.fq
done
expect_run 0 "Casava 1.8" "$B/teskalign" -d ref.kdx -f cas_1.fq cas_2.fq -F ILM1.8 -i 300,30 -o SAM -o Sync
[ "$(grep -vc '^@' out)" = $((2 * (62 - 13))) ] || bad "Casava 1.8: $(grep -vc '^@' out) records"
awk '!/^@/ { split($1, f, ":"); if ((f[6] - 1000) % 5 == 0) exit 1 }' out || bad "Casava 1.8: a flagged pair reported"
grep -q "Chastity Filter: *26 " err || bad "Casava 1.8: $(grep -i chastity err)"
grep -q "Paired Reads: *62$" err || bad "Casava 1.8: $(grep 'Paired Reads' err)"
expect_run 0 "Casava 1.8 --ILQ_USE" "$B/teskalign" -d ref.kdx -f cas_1.fq cas_2.fq -F ILM1.8 -i 300,30 -o SAM --ILQ_USE
[ "$(grep -vc '^@' out)" = 124 ] || bad "--ILQ_USE: $(grep -vc '^@' out) records"

# a mate of Ns lifts the pair threshold of -t 60 above 0: read 1 still aligns alone
want="73 3001 3001 0|133 3001 3001 0|" check "mate of Ns" -f nmate_1.fq nmate_2.fq -i 300,30 -t 60

# the same pairs from every paired input form
grep -v '^@' c1.sam | cut -f2-9 > cols.txt
gzip -c r_1.fq > r_1.fq.gz && gzip -c r_2.fq > r_2.fq.gz
paste -d'\n' <(paste - - - - < r_1.fq) <(paste - - - - < r_2.fq) | tr '\t' '\n' > inter.fq
samtools import -1 r_1.fq -2 r_2.fq -o ubam.bam 2> /dev/null || fail "samtools import"
paste <(paste - - - - < r_1.fq | cut -f1,2,4 | sed 's/^@//; s/\/1\t/\t/') <(paste - - - - < r_2.fq | cut -f2,4) > pairs.tsv
while read -r what opts; do
  # shellcheck disable=SC2086
  expect_run 0 "$what" "$B/teskalign" -d ref.kdx -i 300,30 -o SAM -o Sync -c 1 $opts
  grep -v '^@' out | cut -f2-9 | cmp -s - cols.txt || bad "$what: other columns than two FASTQ files"
done <<'LIST'
gzip -f r_1.fq.gz r_2.fq.gz -F STDFQ
interleaved -f inter.fq --interleaved -F STDFQ
unaligned-BAM -f ubam.bam -F BAMPE
unaligned-BAM-as-BAM -f ubam.bam -F BAM
tab-separated -f pairs.tsv -F TSV
LIST
# read files that do not pair up
head -8 r_2.fq > short_2.fq
expect_run 255 "unequal files" "$B/teskalign" -d ref.kdx -f r_1.fq short_2.fq -F STDFQ -i 300,30 -o SAM
grep -q "EOF on R2(short_2.fq) but not R1" err || bad "unequal files: $(tail -2 err)"
sed '1s/p0/px/' r_2.fq > names_2.fq
expect_run 255 "mismatched names" "$B/teskalign" -d ref.kdx -f r_1.fq names_2.fq -F STDFQ -i 300,30 -o SAM
grep -q "Read headers do not match at Record # 1" err || bad "mismatched names: $(tail -3 err)"

# the same pairs in the other formats
expect_run 0 "Native" "$B/teskalign" -d ref.kdx -f r_1.fq r_2.fq -F STDFQ -i 300,30 -o Native -o Sync -c 1
read -r _ _ p1 p2 _ _ < <(grep '^p0 ' truth.txt)
[ "$(awk '$1 ~ /^@p0\// { printf "%s %s %s|", $2, $9, $12 }' out)" = "L $p1 $p2|R $p2 $p1|" ] || bad "Native: $(grep '^@p0/' out | cut -f1,2,9-13)"
expect_run 0 "Pairwise" "$B/teskalign" -d ref.kdx -f r_1.fq r_2.fq -F STDFQ -i 300,30 -o Pairwise
[ "$(grep -c '^ALIGNED PAIRS:' out)" -ge 60 ] || bad "Pairwise: $(grep -c '^ALIGNED PAIRS:' out) aligned pairs"

# the run learns the fragment length: its histogram and mean in the run log,
# between batches or (--NonC) inside the one batch
for nonc in "" --NonC; do
  expect_run 0 "learning $nonc" "$B/teskalign" -d ref.kdx -f learn_1.fq learn_2.fq -F STDFQ -i 300,30 -o SAM -c 4 $nonc
  awk '/^# Fragment Length Distribution/ { on = 1 } on && /^#\t[0-9]/ && $2 <= 350 && 350 <= $3 { n = $4 } END { exit !(n >= 2990) }' err ||
    bad "learnt histogram $nonc: $(grep -A4 'Fragment Length' err)"
  mean=$(awk '/^# Mean/ { print $3 }' err)
  [ "${mean%,}" -ge 348 ] && [ "${mean%,}" -le 351 ] || bad "learnt mean $nonc: $(grep '^# Mean' err)"
  grep -q "Proper Pairs: *3000 " err || bad "proper pairs $nonc: $(grep 'Proper Pairs' err)"
done

# the same records with 4 threads
expect_run 0 "pairs -c 4" "$B/teskalign" -d ref.kdx -f r_1.fq r_2.fq -F STDFQ -i 300,30 -o SAM -o Sync -c 4
grep -v '^@PG' out > c4.sam
cmp -s c1.sam c4.sam || bad "the records depend on the thread count"

# samtools and picard read it; properly paired reads are twice the proper pairs
expect_run 0 "-r Random" "$B/teskalign" -d ref.kdx -f r_1.fq r_2.fq -F STDFQ -i 300,30 -o SAM -r Random
mv out random.sam
proper=$(awk '/Proper Pairs:/ { print $4 }' err)
samtools flagstat random.sam > flagstat.txt 2>&1 || bad "samtools flagstat"
[ "$(awk '/properly paired/ { print $1 }' flagstat.txt)" = $((2 * proper)) ] || bad "properly paired vs $proper proper pairs"
samtools calmd random.sam ref.fa > /dev/null 2> calmd.err || bad "samtools calmd"
! grep -q 'different' calmd.err || bad "calmd: $(head -3 calmd.err)"
PicardCommandLine ValidateSamFile I=random.sam MODE=SUMMARY IGNORE_WARNINGS=true IGNORE=MISSING_READ_GROUP \
  > picard.out 2>&1 || bad "picard ValidateSamFile: $(grep -E 'ERROR' picard.out | head -5)"
end_checks
