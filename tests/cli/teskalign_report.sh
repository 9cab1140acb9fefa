# teskalign end to end: the four report formats, the run log, SAM accepted by
# samtools and picard, read-order output with -o Sync, and write failures.
. "$TESK_TESTS/cli/lib.sh"
B=$TESK_BIN

# A random reference of two sequences (one with a long name and header tags)
# and reads cut from it: exact copies, a substitution, an insertion, a
# deletion, reverse strands, and reads that match nowhere.
python3 - "$TMP" <<'PY'
import random, sys
d = sys.argv[1]
rng = random.Random(7)
comp = str.maketrans("ACGT", "TGCA")
seqs = {"chrA": "".join(rng.choice("ACGT") for _ in range(6000)),
        "c" + "x" * 150: "".join(rng.choice("ACGT") for _ in range(4000))}
with open(d + "/ref.fa", "w") as f:
    f.write(">chrA AS:testasm\n")
    s = seqs["chrA"]
    f.write("\n".join(s[i:i + 70] for i in range(0, len(s), 70)) + "\n")
    name = "c" + "x" * 150
    f.write(">%s\n%s\n" % (name, seqs[name]))
reads = []
n = 0
for name, s in seqs.items():
    for k in range(30):
        n += 1
        p = rng.randrange(0, len(s) - 120)
        r = list(s[p:p + 100])
        kind = k % 5
        if kind == 1:
            r[50] = "A" if r[50] != "A" else "C"
        elif kind == 2:
            r.insert(45, "G")
            r = r[:100]
        elif kind == 3:
            r = list(s[p:p + 40] + s[p + 42:p + 102])
        r = "".join(r)
        if k % 2:
            r = r.translate(comp)[::-1]
        reads.append(("r%d" % n, r))
for i in range(5):
    reads.append(("junk%d" % i, "".join(rng.choice("ACGT") for _ in range(100))))
with open(d + "/reads.fq", "w") as f:
    for name, r in reads:
        f.write("@%s\n%s\n+\n%s\n" % (name, r, ("I" * 9 + "5") * (len(r) // 10) + "I" * (len(r) % 10)))
PY
: > "$TMP/empty.fq"

"$B/teskindex" "$TMP/ref.kdx" "$TMP/ref.fa" > "$TMP/index.log" 2>&1 || fail "teskindex: $(cat "$TMP/index.log")"
align() { "$B/teskalign" -d "$TMP/ref.kdx" "$@"; }

# Until the engine aligns single reads, teskalign refuses after loading the index.
if align -f "$TMP/reads.fq" -o SAM 2>&1 >/dev/null | grep -q 'Alignment is not available'; then
  echo "skipped: this build of teskalign does not align reads yet"
  exit 0
fi

# SAM: records on standard output, every run-log line on standard error.
align -f "$TMP/reads.fq" -o SAM > "$TMP/out.sam" 2> "$TMP/sam.log" || fail "SAM run failed: $(cat "$TMP/sam.log")"
grep -q '^# Interpreting input files as Sanger FASTQ\.$' "$TMP/sam.log" || fail "no input-format line on stderr"
grep -q '^# Done at ' "$TMP/sam.log" || fail "no summary on stderr"
! grep -q '^#' "$TMP/out.sam" || fail "run-log lines in the SAM output"
[ "$(head -1 "$TMP/out.sam")" = "$(printf '@HD\tVN:1.0\tSO:unsorted')" ] || fail "first header line"
grep -q "^@PG	ID:teskalign	PN:teskalign	VN:V3.09.04	CL:teskalign -d " "$TMP/out.sam" || fail "@PG line"
grep -q '^@SQ	SN:chrA	LN:6000	AS:testasm	M5:' "$TMP/out.sam" || fail "@SQ line of chrA"
[ "$(grep -vc '^@' "$TMP/out.sam")" -ge 65 ] || fail "fewer records than reads"

# The real tools accept it: BAM conversion, quickcheck, calmd finds nothing to change.
samtools view -b -o "$TMP/out.bam" "$TMP/out.sam" 2> "$TMP/view.err" || fail "samtools view: $(cat "$TMP/view.err")"
[ ! -s "$TMP/view.err" ] || fail "samtools view complained: $(cat "$TMP/view.err")"
samtools quickcheck "$TMP/out.bam" || fail "quickcheck"
samtools calmd "$TMP/out.bam" "$TMP/ref.fa" > /dev/null 2> "$TMP/calmd.err" || fail "calmd failed"
! grep -qi 'different' "$TMP/calmd.err" || fail "calmd changes MD/NM: $(head -5 "$TMP/calmd.err")"
grep -q 'MD:Z:' "$TMP/out.sam" || fail "no MD fields"
grep -Eq '	[0-9]+M1I[0-9]+M	' "$TMP/out.sam" || fail "no insertion in any CIGAR"
grep -Eq '	[0-9]+M2D[0-9]+M	' "$TMP/out.sam" || fail "no deletion in any CIGAR"

# @SQ M5 values equal samtools dict's.
samtools dict "$TMP/ref.fa" | grep '^@SQ' | sed 's/.*\(M5:[0-9a-f]*\).*/\1/' > "$TMP/m5.want"
grep '^@SQ' "$TMP/out.sam" | sed 's/.*\(M5:[0-9a-f]*\).*/\1/' > "$TMP/m5.got"
cmp -s "$TMP/m5.want" "$TMP/m5.got" || fail "M5 values differ from samtools dict"

# picard validates a run with a read group (it asks for one); NM and MD were checked by calmd.
align -f "$TMP/reads.fq" -o SAM '@RG\tID:g1\tSM:s1\tLB:lib1\tPL:ILLUMINA' > "$TMP/rg.sam" 2> /dev/null || fail "run with a read group"
grep -q "^@RG	ID:g1	SM:s1	LB:lib1	PL:ILLUMINA$" "$TMP/rg.sam" || fail "@RG line"
grep -v '^@' "$TMP/rg.sam" | grep -qv '	RG:Z:g1	LB:Z:lib1' && fail "records without RG/LB fields"
PicardCommandLine ValidateSamFile I="$TMP/rg.sam" MODE=SUMMARY IGNORE_WARNINGS=true \
  > "$TMP/picard.out" 2>&1 || fail "picard ValidateSamFile: $(grep -E 'ERROR' "$TMP/picard.out" | head -5)"

# -o Sync: read order, byte-identical whatever the thread count.
align -f "$TMP/reads.fq" -o SAM -o Sync -c 1 > "$TMP/sync1.sam" 2> /dev/null || fail "sync run -c 1"
align -f "$TMP/reads.fq" -o SAM -o Sync -c 4 > "$TMP/sync4.sam" 2> /dev/null || fail "sync run -c 4"
cmp -s <(grep -v "^@PG" "$TMP/sync1.sam") <(grep -v "^@PG" "$TMP/sync4.sam") || fail "-o Sync output depends on the thread count"
grep -v '^@' "$TMP/sync4.sam" | cut -f1 | awk '!seen[$0]++' > "$TMP/order"
printf '%s\n' $(grep '^@r\|^@junk' "$TMP/reads.fq" | cut -c2-) > "$TMP/order.want"
cmp -s "$TMP/order" "$TMP/order.want" || fail "-o Sync records are not in read order"

# Native, Extended and Pairwise: run log and records on standard output.
for fmt in Native Extended Pairwise; do
  align -f "$TMP/reads.fq" -o $fmt > "$TMP/$fmt.out" 2> "$TMP/$fmt.err" || fail "$fmt run: $(cat "$TMP/$fmt.err")"
  grep -q '^# Interpreting input files as Sanger FASTQ\.$' "$TMP/$fmt.out" || fail "$fmt: no input-format line"
  grep -q '^# Index Build Version: ' "$TMP/$fmt.out" || fail "$fmt: no index lines"
  grep -q '^#     Read Sequences:       65$' "$TMP/$fmt.out" || fail "$fmt: read count in summary"
  [ "$(tail -1 "$TMP/$fmt.out" | cut -c1-10)" = "# Done at " ] || fail "$fmt: summary is not last"
done
# A Native aligned line: 13 fields (no mismatch column) or 14.
awk -F'\t' '!/^#/ && $5 == "U" && (NF < 13 || NF > 14) { bad = 1 } END { exit bad }' "$TMP/Native.out" \
  || fail "Native line with a wrong field count"
awk -F'\t' '!/^#/ && $5 == "U" && $12 == "." && $13 == "." { ok = 1 } END { exit !ok }' "$TMP/Native.out" \
  || fail "Native single-end lines lack the three mate dots"
awk -F'\t' '!/^#/ && $1 ~ /^@junk/ && $5 != "NM" { bad = 1 } END { exit bad }' "$TMP/Native.out" \
  || fail "unaligned reads are not NM lines"
awk -F'\t' '!/^#/ && $7 == "U" && $10 != "0" { bad = 1 } END { exit bad }' "$TMP/Extended.out" \
  || fail "Extended pair column"
grep -q '^Query=@r1$' "$TMP/Pairwise.out" || fail "Pairwise query line"
grep -q '^ Strand=Minus/Plus$' "$TMP/Pairwise.out" || fail "Pairwise reverse strand block"

# No reads: status 0 and percentages 0.0, never nan.
align -f "$TMP/empty.fq" -F STDFQ -o Native > "$TMP/empty.out" 2>&1 || fail "empty input run"
grep -q '^#   Unique Alignment:        0 ( 0.0%)$' "$TMP/empty.out" || fail "empty run summary"
! grep -qi nan "$TMP/empty.out" || fail "nan in the summary"

# A write failure is an error, not a truncated report with status 0.
got=0
align -f "$TMP/reads.fq" -o SAM >&- 2> "$TMP/closed.err" || got=$?
[ "$got" = 255 ] || fail "closed stdout: status $got"
grep -q 'Error while writing output report' "$TMP/closed.err" || fail "closed stdout: no message"

# -c 0 never reaches the batch loop.
got=0
align -f "$TMP/reads.fq" -c 0 > /dev/null 2>&1 || got=$?
[ "$got" = 255 ] || fail "-c 0: status $got"
echo ok
