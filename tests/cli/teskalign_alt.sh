# teskalign --alt: a reference with an alternate scaffold of a chr1 region (one
# SNP apart). A read from the shared part is one placement (not a repeat) with
# its scaffold copy reported as supplementary; a read across the SNP is placed
# on the scaffold with chr1 as the supplementary equivalent. MAPQ and ZA as the
# alt-aware qualities give them; samtools and picard read the output.
. "$TESK_TESTS/cli/lib.sh"
B=$TESK_BIN
command -v samtools > /dev/null || fail "samtools not installed"

python3 - "$TMP" <<'PY'
import random, sys
d = sys.argv[1]
rng = random.Random(11)
chr1 = "".join(rng.choice("ACGT") for _ in range(5000))
chr2 = "".join(rng.choice("ACGT") for _ in range(3000))
alt = list(chr1[2000:2600])
alt[300] = "A" if alt[300] != "A" else "C"          # chr1 base 2301 differs
alt = "".join(alt)
with open(d + "/ref.fa", "w") as f:
    f.write(">chr1\n%s\n>chr2\n%s\n" % (chr1, chr2))
    f.write(">chr1_alt rl:alt-scaffold rg:chr1:2001-2600\n%s\n" % alt)
rc = lambda s: s.translate(str.maketrans("ACGT", "TGCA"))[::-1]
reads = [("shared", chr1[2100:2200]), ("snp", alt[250:350]), ("snprev", rc(alt[262:362])),
         ("unique", chr1[500:600])]
with open(d + "/reads.fq", "w") as f:
    for n, s in reads:
        f.write("@%s\n%s\n+\n%s\n" % (n, s, ("I" * 9 + "5") * (len(s) // 10)))
PY

"$B/teskindex" "$TMP/ref.kdx" "$TMP/ref.fa" > "$TMP/index.log" 2>&1 || fail "teskindex: $(cat "$TMP/index.log")"
"$B/teskalign" -d "$TMP/ref.kdx" -f "$TMP/reads.fq" -o SAM --alt > "$TMP/alt.sam" 2> "$TMP/alt.log" ||
  fail "teskalign --alt: $(cat "$TMP/alt.log")"

# name flag reference position MAPQ, then AS and ZA (or "-" when absent), one line per record;
# reads sorted by name (batches may finish in any order), the records of a read in their order
summary() {
  grep -v '^@' "$1" | awk -F'\t' '{
    as = "-"; za = "-";
    for (i = 12; i <= NF; i++) { if ($i ~ /^AS:i:/) as = substr($i, 6); if ($i ~ /^ZA:f:/) za = substr($i, 6) }
    print $1, $2, $3, $4, $5, as, za }' | sort -s -k1,1
}
summary "$TMP/alt.sam" > "$TMP/alt.txt"
cat > "$TMP/want.txt" <<'EOF'
shared 0 chr1 2101 70 0 3.01
shared 2048 chr1_alt 101 70 0 3.01
snp 0 chr1_alt 251 70 0 30
snp 2048 chr1 2251 70 30 0
snprev 16 chr1_alt 263 70 0 30
snprev 2064 chr1 2263 70 30 0
unique 0 chr1 501 70 0 -
EOF
diff "$TMP/want.txt" "$TMP/alt.txt" > "$TMP/diff.txt" || fail "records with --alt differ: $(cat "$TMP/diff.txt")"
# the scaffold's header line names the region it stands for
grep -q '^@SQ	SN:chr1_alt	LN:600	.*AH:chr1:2001-2600' "$TMP/alt.sam" || fail "@SQ line of the scaffold"

# samtools reads it: two supplementary records per linked read, no secondary ones
samtools view -b -o "$TMP/alt.bam" "$TMP/alt.sam" 2> "$TMP/sv.log" || fail "samtools view: $(cat "$TMP/sv.log")"
[ "$(samtools view -c -f 2048 "$TMP/alt.bam")" = 3 ] || fail "supplementary count"
[ "$(samtools view -c -f 256 "$TMP/alt.bam")" = 0 ] || fail "secondary records"
[ "$(samtools view -c "$TMP/alt.bam")" = 7 ] || fail "record count"
# NM and MD of every record (supplementary ones too) agree with samtools calmd
samtools calmd "$TMP/alt.bam" "$TMP/ref.fa" > /dev/null 2> "$TMP/calmd.err" || fail "samtools calmd"
! grep -q 'different' "$TMP/calmd.err" || fail "calmd: $(cat "$TMP/calmd.err")"
# picard validates it (no read group was given)
PicardCommandLine ValidateSamFile I="$TMP/alt.sam" MODE=SUMMARY IGNORE_WARNINGS=true IGNORE=MISSING_READ_GROUP \
  > "$TMP/picard.out" 2>&1 || fail "picard ValidateSamFile: $(grep -E 'ERROR' "$TMP/picard.out" | head -5)"
# the same records with 1 and 4 threads
for c in 1 4; do
  "$B/teskalign" -d "$TMP/ref.kdx" -f "$TMP/reads.fq" -o SAM -o Sync --alt -c $c 2> /dev/null | grep -v '^@PG' \
    > "$TMP/sync$c.sam" || fail "--alt -c $c"
done
cmp -s "$TMP/sync1.sam" "$TMP/sync4.sam" || fail "--alt output depends on the thread count"

# Without --alt the shared read is a two-way repeat and the SNP read's MAPQ
# reflects the chr1 copy 30 below; no ZA is written.
"$B/teskalign" -d "$TMP/ref.kdx" -f "$TMP/reads.fq" -o SAM > "$TMP/plain.sam" 2> "$TMP/plain.log" ||
  fail "teskalign: $(cat "$TMP/plain.log")"
summary "$TMP/plain.sam" > "$TMP/plain.txt"
cat > "$TMP/want.txt" <<'EOF'
shared 4 * 0 0 - -
snp 0 chr1_alt 251 30 0 -
snprev 16 chr1_alt 263 30 0 -
unique 0 chr1 501 70 0 -
EOF
diff "$TMP/want.txt" "$TMP/plain.txt" > "$TMP/diff.txt" || fail "records without --alt differ: $(cat "$TMP/diff.txt")"

# With an amplicon panel the finishing of linked reads still assigns amplicons:
# the shared read's chr1 record loses its primers and names the amplicon; its
# copy on the scaffold lies in no amplicon.
printf 'chr1\t2100\t2200\tampS\t0\t+\t2120\t2180\n' > "$TMP/panel.bed"
"$B/teskalign" -d "$TMP/ref.kdx" -f "$TMP/reads.fq" -o SAM --alt --tags ZP --amplicons "$TMP/panel.bed" \
  > "$TMP/amp.sam" 2> "$TMP/amp.log" || fail "teskalign --alt --amplicons: $(cat "$TMP/amp.log")"
got=$(awk -F'\t' '$1 == "shared" { zp = "-"; for (i = 12; i <= NF; i++) if ($i ~ /^ZP:Z:/) zp = substr($i, 6);
  printf "%s %s %s %s;", $3, $4, $6, zp }' "$TMP/amp.sam")
[ "$got" = "chr1 2121 20S60M20S ampS;chr1_alt 101 100M -;" ] || fail "amplicons with --alt: $got"
grep -q '^#	ampS	1	' "$TMP/amp.log" || fail "amplicon count: $(grep ampS "$TMP/amp.log")"
exit 0
