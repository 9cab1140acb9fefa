# teskalign --amplicons: primer bases soft-clipped in CIGAR and POS, ZP tags,
# the count table in the run log and the BED output with the counts; the SAM
# checked by samtools.
. "$TESK_TESTS/cli/lib.sh"
B=$TESK_BIN
cd "$TMP" || exit 1

# Two random sequences, a panel of three amplicons (comment lines between the
# records) and reads cut from the reference: primer to primer, ending inside
# the insert, on both strands, one outside every amplicon and one starting two
# bases before amp3 (an amplicon only with delta 2).
python3 - <<'PY'
import random
rng = random.Random(11)
comp = str.maketrans("ACGT", "TGCA")
A = "".join(rng.choice("ACGT") for _ in range(3000))
C = "".join(rng.choice("ACGT") for _ in range(2000))
open("ref.fa", "w").write(">chrA\n%s\n>chrB desc\n%s\n" % (A, C))
rc = lambda s: s.translate(comp)[::-1]
reads = [("full1", A[100:300]), ("part1", A[100:250]), ("full2r", rc(A[1000:1250])),
         ("part2r", rc(A[1100:1250])), ("full3", C[500:720]), ("none", A[2000:2150]),
         ("early3", C[498:650])]
with open("reads.fq", "w") as f:
    for n, r in reads:
        f.write("@%s\n%s\n+\n%s\n" % (n, r, ("I" * 9 + "5") * (len(r) // 10) + "I" * (len(r) % 10)))
open("panel.bed", "w").write(
    "# panel\nchrA\t100\t300\tamp1\t0\t+\t120\t280\nchrA\t1000\t1250\tamp2\t0\t-\t1022\t1228\n"
    "#between\nchrB\t500\t720\tamp3\t0\t+\t520\t700\n")
PY
"$B/teskindex" ref.kdx ref.fa >index.log 2>&1 || fail "teskindex: $(cat index.log)"
align() { "$B/teskalign" -d ref.kdx -f reads.fq -o SAM "$@"; }

align --tags ZP --amplicons panel.bed 0 out.bed >out.sam 2>log || fail "run failed: $(cat log)"
samtools view -b -o out.bam out.sam 2>st.err || fail "samtools rejects the SAM: $(cat st.err)"
[ "$(samtools view -c out.bam)" = 7 ] || fail "samtools counts $(samtools view -c out.bam) records"

# name flag POS CIGAR ZP (- for none)
cat >want.txt <<'EOF'
early3	0	499	152M	-
full1	0	121	20S160M20S	amp1
full2r	16	1023	22S206M22S	amp2
full3	0	521	20S180M20S	amp3
none	0	2001	150M	-
part1	0	121	20S130M	amp1
part2r	16	1101	128M22S	amp2
EOF
samtools view out.bam | awk -F'\t' -v OFS='\t' '{ zp = "-"; for (i = 12; i <= NF; i++) if ($i ~ /^ZP:Z:/) zp = substr($i, 6);
    print $1, $2, $4, $6, zp }' | sort >got.txt
diff want.txt got.txt >diff.txt || fail "records differ: $(cat diff.txt)"

# The count table closes the statistics in the run log (standard error in SAM mode).
printf '#\n#\tAmplicon\tCount\tSE5\tSE3\n#\tamp1\t2\t0\t0\n#\tamp2\t2\t0\t0\n#\tamp3\t1\t0\t0\n' >table.txt
grep -A4 -x '#' log >gottable.txt
diff table.txt gottable.txt >diff.txt || fail "count table: $(cat diff.txt)"
grep -q '^# Done at ' log || fail "no end line after the table"
! grep -q '^#' out.sam || fail "run-log lines on standard output"

# BED output: the input's columns with the counts as scores, in file order;
# every score is the number of records naming the amplicon.
printf 'chrA\t100\t300\tamp1\t2\t+\t120\t280\nchrA\t1000\t1250\tamp2\t2\t-\t1022\t1228\nchrB\t500\t720\tamp3\t1\t+\t520\t700\n' >bed.txt
diff bed.txt out.bed >diff.txt || fail "BED output: $(cat diff.txt)"
awk -F'\t' 'NF != 8 || !($2 < $7 && $7 < $8 && $8 < $3) { print "bad line " NR; exit 1 }
    NR > 1 && $1 == c && $2 < s { print "unsorted at " NR; exit 1 } { c = $1; s = $2 }' out.bed ||
    fail "BED output inconsistent"
samtools view out.bam | grep -o 'ZP:Z:[^[:space:]]*' | sort | uniq -c | awk '{ sub("ZP:Z:", "", $2); print $2 "\t" $1 }' >zp.txt
awk -F'\t' -v OFS='\t' '$5 > 0 { print $4, $5 }' out.bed | diff - zp.txt >diff.txt || fail "scores vs ZP tags: $(cat diff.txt)"

# Several threads give the same records and counts; delta 2 takes in the read
# that starts two bases early; a gzip panel reads the same; without the ZP
# switch the clips stay, the tags go.
align -c 3 --tags ZP --amplicons panel.bed 0 out3.bed >out3.sam 2>log3 || fail "3 threads: $(cat log3)"
diff <(grep -v '^@PG' out.sam | sort) <(grep -v '^@PG' out3.sam | sort) >diff.txt || fail "3 threads differ: $(cat diff.txt)"
cmp -s out.bed out3.bed || fail "3 threads: BED differs"
align --tags ZP --amplicons panel.bed 2 d2.bed >d2.sam 2>d2.log || fail "delta 2: $(cat d2.log)"
grep -P '^early3\t0\tchrB\t521\t\d+\t22S130M\t.*\tZP:Z:amp3' d2.sam >/dev/null || fail "delta 2: $(grep '^early3' d2.sam)"
grep -qxF "$(printf 'chrB\t500\t720\tamp3\t2\t+\t520\t700')" d2.bed || fail "delta 2 BED: $(cat d2.bed)"
gzip -c panel.bed >panel.bed.gz
align --tags ZP --amplicons panel.bed.gz gz.bed >gz.sam 2>gz.log || fail "gzip panel: $(cat gz.log)"
cmp -s out.bed gz.bed || fail "gzip panel: BED differs: $(cat gz.bed)"
align --amplicons panel.bed >plain.sam 2>plain.log || fail "plain: $(cat plain.log)"
grep -q 'ZP:Z:' plain.sam && fail "ZP written while its switch is off"
grep -qP '^full1\t0\tchrA\t121\t\d+\t20S160M20S\t' plain.sam || fail "plain: $(grep '^full1' plain.sam)"
grep -qxF "$(printf '#\tamp1\t2\t0\t0')" plain.log || fail "plain: no count table"

# An output file that cannot be created: the message (no newline of its own),
# the summary, no file, and status 255.
expect_status 255 "unwritable BED output" align --amplicons panel.bed "$TMP/no/out.bed" >x.sam 2>x.log
grep -qF "Unable to open '$TMP/no/out.bed' for write. Error: 'No such file or directory'# Done at " x.log ||
    fail "unwritable output: $(cat x.log)"
[ ! -e "$TMP/no/out.bed" ] || fail "a BED file appeared"

# A panel naming a sequence the index does not hold stops before any read.
printf 'chrA\t100\t300\tamp1\t0\t+\t120\t280\nchrZ\t1\t90\tz\t0\t+\t10\t80\n' >badchr.bed
expect_status 255 "unknown chromosome" align --amplicons badchr.bed >y.sam 2>y.log
grep -qxF "$(printf 'Error on line 2 of Amplicon Bed file: chrZ\t1\t90\tz\t0\t+\t10\t80')" y.log &&
    grep -qx 'Chromosome not found in reference index.' y.log || fail "unknown chromosome: $(cat y.log)"
echo "teskalign_amplicons: passed"
