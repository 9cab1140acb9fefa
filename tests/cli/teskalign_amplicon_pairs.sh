# Read pairs on an amplicon panel: both mates of one amplicon lose their
# primers, carry ZP and count once as a pair (count table and BED score); a
# pair with one mate off the panel counts that end in SE5 or SE3 and clips
# only it; TLEN follows the clipped ends. samtools and picard read the SAM and
# the records do not depend on the thread count.
source "$TESK_TESTS/cli/lib.sh"
cd "$TMP"
B=${TESK_BIN:?}

python3 - <<'PY'
import random
rng = random.Random(11)
comp = str.maketrans("ACGT", "TGCA")
A = "".join(rng.choice("ACGT") for _ in range(6000))
open("ref.fa", "w").write(">chrA\n%s\n" % A)
rc = lambda s: s.translate(comp)[::-1]
pairs = [("amp1pair", A[100:200], rc(A[200:300])), ("amp2pair", A[1000:1100], rc(A[1150:1250])),
         ("amp2rev", rc(A[1150:1250]), A[1000:1100]), ("oneend5", A[3000:3100], rc(A[3150:3250])),
         ("oneend3", A[3850:3950], rc(A[4100:4200]))]
with open("r_1.fq", "w") as f1, open("r_2.fq", "w") as f2:
    for n, x, y in pairs:
        f1.write("@%s/1\n%s\n+\n%s\n" % (n, x, "I" * len(x)))
        f2.write("@%s/2\n%s\n+\n%s\n" % (n, y, "I" * len(y)))
open("panel.bed", "w").write("chrA\t100\t300\tamp1\t0\t+\t120\t280\nchrA\t1000\t1250\tamp2\t0\t-\t1022\t1228\n"
                             "chrA\t3000\t3200\tamp3\t0\t+\t3020\t3180\nchrA\t4000\t4200\tamp4\t0\t+\t4020\t4180\n")
PY
"$B/teskindex" ref.kdx ref.fa > /dev/null 2>&1 || fail "teskindex"
run() { expect_run 0 "$*" "$B/teskalign" -d ref.kdx -f r_1.fq r_2.fq -F STDFQ -i 300,30 -o SAM -o Sync --tags ZP "$@"; }
run --amplicons panel.bed 0 out.bed -c 1
grep -v '^@PG' out > c1.sam
mv err c1.err

# name FLAG POS CIGAR TLEN ZP (- for none)
cat > want.txt <<'EOF'
amp1pair 99 121 20S80M 160 amp1
amp1pair 147 201 80M20S -160 amp1
amp2pair 99 1023 22S78M 206 amp2
amp2pair 147 1151 78M22S -206 amp2
amp2rev 83 1151 78M22S -206 amp2
amp2rev 163 1023 22S78M 206 amp2
oneend5 99 3021 20S80M 230 -
oneend5 147 3151 100M -230 -
oneend3 99 3851 100M 330 -
oneend3 147 4101 80M20S -330 -
EOF
awk '!/^@/ { zp = "-"; for (i = 12; i <= NF; i++) if ($i ~ /^ZP:Z:/) zp = substr($i, 6)
     print $1, $2, $4, $6, $9, zp }' c1.sam > got.txt
diff want.txt got.txt > diff.txt || bad "records: $(cat diff.txt)"
# a pair counts once; a lone end in SE5 (forward) or SE3 (reverse); BED scores are the counts
printf '#\n#\tAmplicon\tCount\tSE5\tSE3\n#\tamp1\t1\t0\t0\n#\tamp2\t2\t0\t0\n#\tamp3\t0\t1\t0\n#\tamp4\t0\t0\t1\n' > table.txt
grep -A5 -x '#' c1.err | diff table.txt - > diff.txt || bad "count table: $(cat diff.txt)"
awk -F'\t' '{ printf "%s=%s ", $4, $5 }' out.bed > scores.txt
[ "$(cat scores.txt)" = "amp1=1 amp2=2 amp3=0 amp4=0 " ] || bad "BED scores: $(cat scores.txt)"

run --amplicons panel.bed 0 out4.bed -c 4
grep -v '^@PG' out | cmp -s - c1.sam || bad "the records depend on the thread count"
cmp -s out.bed out4.bed || bad "the BED counts depend on the thread count"

check_sam c1.sam ref.fa
end_checks
