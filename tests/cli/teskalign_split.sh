# Split mates (--pechimera): a mate whose 3' 60 bases lie near its read on
# chr1 and whose first 40 bases come from chr2 is reported clipped on chr1
# with a supplementary record at the chr2 origin, the two naming each other in
# SA fields; without --pechimera nothing is supplementary. Picard reads both;
# --hpstats counts the split read once; Native and Pairwise show the clipped mate.
source "$TESK_TESTS/cli/lib.sh"
cd "$TMP"
B=${TESK_BIN:?}

python3 "$TESK_TESTS/cli/chimera_fixture.py" split
"$B/teskindex" ref.kdx ref.fa > /dev/null 2>&1 || fail "teskindex"
run() { "$B/teskalign" -d ref.kdx -f r_1.fq r_2.fq -F STDFQ -i 300,30 -c 1 "$@"; }

expect_run 0 "--pechimera" run -o SAM --pechimera
mv out split.sam
rec() { awk -v f="$1" '$1 == "split" && $2 == f' split.sam; }
field() { tr '\t' '\n' | grep "^$1:" | cut -d: -f3-; }
prim=$(rec 147) supp=$(rec 2177)
[ "$(echo "$prim" | cut -f3,4,6)" = "$(printf 'chr1\t5241\t60M40S')" ] || bad "clipped mate: $prim"
[ "$(echo "$supp" | cut -f3,4,6,7,8,9)" = "$(printf 'chr2\t3001\t40M60S\tchr1\t5001\t0')" ] || bad "supplementary: $supp"
# each names the other: position, strand, CIGAR, MAPQ, NM
[ "$(echo "$prim" | field SA)" = "chr2,3001,+,40M60S,$(echo "$supp" | cut -f5),$(echo "$supp" | field NM);" ] ||
  bad "SA of the clipped mate: $prim"
[ "$(echo "$supp" | field SA)" = "chr1,5241,-,60M40S,$(echo "$prim" | cut -f5),$(echo "$prim" | field NM);" ] ||
  bad "SA of the supplementary record: $supp"
[ "$(samtools view -c -f 0x800 split.sam)" = 1 ] || bad "supplementary records: $(samtools view -f 0x800 split.sam | cut -f1-6)"
# the other pairs are untouched: proper pairs, no SA
[ "$(grep -v '^@' split.sam | grep -c 'SA:Z')" = 2 ] || bad "SA fields elsewhere"
[ "$(samtools view -c -f 0x2 split.sam)" = 62 ] || bad "proper pairs: $(samtools view -c -f 0x2 split.sam)"

# the same records with four threads (with -v the structural-variant search runs too;
# its different-sequence penalty is what the clipped bases must cost at least)
expect_run 0 "-c 1 -v" run -o SAM -o Sync --pechimera -v 40 70
grep -v '^@PG' out > c1.sam
expect_run 0 "-c 4 -v" "$B/teskalign" -d ref.kdx -f r_1.fq r_2.fq -F STDFQ -i 300,30 -c 4 -o SAM -o Sync --pechimera -v 40 70
grep -v '^@PG' out > c4.sam
cmp -s c1.sam c4.sam || bad "the records depend on the thread count"
grep -q "SA:Z:chr2,3001" c4.sam || bad "-v: the split is gone"

expect_run 0 "without --pechimera" run -o SAM
mv out plain.sam
[ "$(samtools view -c -f 0x800 plain.sam)" = 0 ] || bad "supplementary without --pechimera"
for f in split.sam plain.sam; do
  PicardCommandLine ValidateSamFile I=$f MODE=SUMMARY IGNORE_WARNINGS=true IGNORE=MISSING_READ_GROUP \
    > picard.out 2>&1 || bad "picard ValidateSamFile $f: $(grep -E 'ERROR' picard.out | head -5)"
done

# --hpstats counts each read once, the supplementary record not again: the
# same tables from SAM and Native
for o in SAM Native; do
  expect_run 0 "--hpstats -o $o" run --pechimera -o $o --hpstats hp_$o.tsv
  tail -n +2 hp_$o.tsv > hp_$o.body
done
cmp -s hp_SAM.body hp_Native.body || bad "--hpstats differs between SAM and Native: $(diff hp_SAM.body hp_Native.body | head -5)"
[ "$(awk '/^#READ LENGTH/ { on = 1 } on && $1 == 100 { print $2 }' hp_SAM.tsv)" = 62 ] || bad "reads counted: $(grep -A3 'READ LENGTH' hp_SAM.tsv)"

# Native and Pairwise: the same clipped mate (60 bases at 5241, 40 left over)
expect_run 0 "Native" run --pechimera
[ "$(awk -F'\t' '$1 == "@split/2" { print $6, $9, $NF }' out)" = "0 5241 61x40" ] || bad "Native: $(grep '^@split/2' out)"
expect_run 0 "Pairwise" run --pechimera -o Pairwise
awk '/Query=@split\/2/ { on = 1 } on && /^Sbjct/ { print $2, $NF; exit }' out > sbjct
[ "$(cat sbjct)" = "5241 5300" ] || bad "Pairwise: $(cat sbjct)"
end_checks
