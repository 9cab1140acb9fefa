# tesksort duplicate marking and removal on name-grouped BAM files made at
# test time (tests/cli/dup_fixture.py plants the copies and says which records
# the rules flag), cross-checked with picard MarkDuplicates and samtools
# fixmate/sort/markdup.
source "$TESK_TESTS/cli/lib.sh"
SORT="$TESK_BIN/tesksort"
FIX="$TESK_TESTS/cli/dup_fixture.py"
export LC_ALL=C
cd "$TMP"
mkdir tmpd
export TMPDIR="$TMP/tmpd"

python3 "$FIX" 1 400 12 rules exp.txt > f.sam
samtools view -b -o f.bam f.sam || fail "samtools could not make f.bam"

# Name and flag (0x400 taken off) of every record flagged as a duplicate.
marked() { samtools view -f 1024 "$1" | awk -F'\t' '{ print $1 "\t" $2 - 1024 }' | sort; }
# The records the fixture says the rules flag, for the given kinds and classes.
expected() {
  awk -F'\t' -v kinds=" $1 " -v classes=" ${2:-optical same other} " \
    '$1 == "mark" && index(kinds, " " $2 " ") && index(classes, " " $3 " ") { print $5 "\t" $6 }' exp.txt | sort
}
# Unique, PCR duplicates, excess same tile, optical (and library size) of the
# primary proper pairs of a library in a run log.
row() {
  awk -v lib="$2" '/Duplicate Metrics for Library/ { cur = $NF; cls = "" } /Alignments$/ { cls = $2 }
    cur == lib && cls == "Primary" && /Proper Pairs/ { print $4, $5, $6, $7, $8; exit }' "$1"
}
# A column of picard's metrics file for a library.
picard_metric() {
  awk -F'\t' -v lib="$2" -v col="$3" '/^LIBRARY/ { for (i = 1; i <= NF; i++) c[$i] = i; next }
    (col in c) && $1 == lib { print $c[col] }' "$1"
}
# Records of a kind (and library) the fixture planted; half-u: unmapped mates.
planted() {
  awk -F'\t' -v k="$1" -v lib="${2:-}" '$1 == "mark" && (lib == "" || $4 == lib) &&
    ($2 == k || (k == "half-u" && $2 == "half" && int($6 / 4) % 2 == 1) ||
     (k == "half-m" && $2 == "half" && int($6 / 4) % 2 == 0))' exp.txt | wc -l
}

# Marking: the same output for any thread count, exactly the planted copies
# flagged, the tags gone, and the metrics the rules give.
for c in 1 4; do
  "$SORT" --md -c $c -m 64M -o md$c.bam f.bam 2> log$c.txt || fail "--md -c $c: $(tail -3 log$c.txt)"
done
cmp <(samtools view -h --no-PG md1.bam) <(samtools view -h --no-PG md4.bam) > /dev/null || fail "-c 1 and -c 4 differ"
cmp <(sed -n '/Duplicate Metrics/,/Done/p' log1.txt) <(sed -n '/Duplicate Metrics/,/Done/p' log4.txt) > /dev/null ||
  fail "-c 1 and -c 4: metrics differ"
samtools quickcheck md1.bam || fail "--md: quickcheck"
[ "$(samtools view -c md1.bam)" = "$(samtools view -c f.bam)" ] || fail "--md: record count"
diff <(marked md1.bam) <(expected "pair sec half") > /dev/null || fail "--md: flagged records are not the planted copies"
samtools view md1.bam | grep -qP '\tZ[q5]:i:' && fail "--md: Zq or Z5 left on records"
while read -r _ lib u o s x t; do
  e=$((t >= 2 ? x / (t - 1) : 0))
  pcr=$((x + e)) ex=$((s - e))
  if [ $ex -lt 0 ]; then pcr=$((pcr - ex)) ex=0; fi
  read -r -a got <<< "$(row log1.txt "$lib")"
  [ "${got[*]:0:4}" = "$u $pcr $ex $o" ] || fail "metrics of $lib: got '${got[*]}', want '$u $pcr $ex $o'"
  [ -n "${got[4]:-}" ] || fail "metrics of $lib: no library size"
done < <(grep '^rows' exp.txt)

# Removal drops exactly the flagged records; --includeSE flags the single-end
# copies too; --opticalOnly only the optical copies, without a library size;
# --pcrFree gives no library size either.
"$SORT" --rd -c 2 -m 64M -o rd.bam f.bam 2> /dev/null || fail "--rd"
cmp <(samtools view rd.bam) <(samtools view -F 1024 md1.bam) > /dev/null || fail "--rd: not exactly the unflagged records"
"$SORT" --md --ise -c 2 -m 64M -o ise.bam f.bam 2> /dev/null || fail "--ise"
diff <(marked ise.bam) <(expected "pair sec half se") > /dev/null || fail "--ise: flagged records"
"$SORT" --md --xs --kt -c 2 -m 64M -o xs.bam f.bam 2> /dev/null || fail "--xs"
diff <(marked xs.bam) <(expected "pair half") > /dev/null || fail "--xs: flagged records"
samtools view -f 256 xs.bam | grep -qP '\tZ[q5]:i:' && fail "--xs: secondaries carry the duplicate tags"
"$SORT" --md --opticalonly -c 2 -m 64M -o oo.bam f.bam 2> oo.txt || fail "--opticalOnly"
diff <(marked oo.bam) <(expected "pair sec half" optical) > /dev/null || fail "--opticalOnly: flagged records"
read -r -a got <<< "$(row oo.txt libA)"
[ -z "${got[4]:-}" ] || fail "--opticalOnly: library size printed"
"$SORT" --md --pcrfree -c 2 -m 64M -o pf.bam f.bam 2> pf.txt || fail "--pcrFree"
read -r -a got <<< "$(row pf.txt libA)"
[ -z "${got[4]:-}" ] || fail "--pcrFree: library size printed"

# Custom read-name patterns: three groups (tile, X, Y) or four (lane, tile,
# X, Y) find the same tiles as the built-in parser here.
for rnr in '^(.*):([0-9]+):([0-9]+)$' '^SIM:7:FC1:([0-9]+):([0-9]+):([0-9]+):([0-9]+)$'; do
  "$SORT" --md --rnr "$rnr" -c 2 -m 64M -o rnr.bam f.bam 2> rnr.txt || fail "--rnr $rnr"
  diff <(marked rnr.bam) <(marked md1.bam) > /dev/null || fail "--rnr $rnr: flagged records"
  [ "$(row rnr.txt libB)" = "$(row log1.txt libB)" ] || fail "--rnr $rnr: metrics"
done

# Keeping the tags: a valid indexed BAM whose Z5 is the mate's unclipped 5'
# position and Zq the pair's quality sum; read again as sorted input it is
# marked the same way.
"$SORT" --md --kt -i -c 2 -m 64M -o kt.bam f.bam 2> /dev/null || fail "--kt -i"
samtools quickcheck kt.bam || fail "--kt: quickcheck"
cp kt.bam ref.bam
samtools index ref.bam
for region in chr1 chr2:1-500000 chr1:1000000-2000000; do
  [ "$(samtools view -c kt.bam "$region")" = "$(samtools view -c ref.bam "$region")" ] || fail "--kt -i: region $region"
done
samtools view kt.bam | python3 -c '
import re, sys
def five(f):
    flag, pos = int(f[1]), int(f[3]) - 1
    ops = [(int(n), o) for n, o in re.findall(r"(\d+)([MIDNSHP=X])", f[5])]
    clip = 0
    for n, o in (reversed(ops) if flag & 16 else ops):
        if o == "H":
            continue
        if o not in "SI":
            break
        clip += n
    if flag & 16:
        return pos + sum(n for n, o in ops if o in "MDN=X") - 1 + clip
    return pos - clip
prim = {}
for line in sys.stdin:
    f = line.rstrip("\n").split("\t")
    if int(f[1]) & 0x90D == 1:
        prim[(f[0], int(f[1]) & 0xC0)] = f
bad = 0
for (name, bit), f in prim.items():
    mate = prim[(name, bit ^ 0xC0)]
    tags = dict((t[:2], t[5:]) for t in f[11:])
    qsum = sum(ord(c) - 33 for c in f[10] + mate[10])
    bad += int(tags.get("Z5", "x") != str(five(mate)) or tags.get("Zq", "x") != str(qsum))
sys.exit(1 if bad or len(prim) < 500 else 0)
' || fail "--kt: Z5 or Zq values"
"$SORT" --md -c 2 -m 64M -o again.bam kt.bam 2> log.txt || fail "sorted input with tags: $(tail -3 log.txt)"
grep -q "is already sorted" log.txt || fail "sorted input with tags: not taken as sorted"
diff <(marked again.bam) <(marked kt.bam) > /dev/null || fail "sorted input with tags: flagged records differ"

# picard MarkDuplicates and samtools markdup on the same reads. Both leave
# secondary alignments and the unmapped mates of half-mapped pairs unflagged
# and check single-end reads, which tesksort checks only with --includeSE.
samtools sort -o cs.bam f.bam 2> /dev/null || fail "samtools sort"
PicardCommandLine MarkDuplicates I=cs.bam O=picard.bam M=picard.txt OPTICAL_DUPLICATE_PIXEL_DISTANCE=100 \
  VALIDATION_STRINGENCY=SILENT > /dev/null 2>&1 || fail "picard MarkDuplicates"
for lib in libA libB; do
  rg=${lib#lib}
  pairs=$(($(samtools view -c -f 1025 -F 2316 -r "$rg" md1.bam) / 2))
  [ "$pairs" = "$(picard_metric picard.txt $lib READ_PAIR_DUPLICATES)" ] || fail "picard: pair duplicates of $lib"
  read -r -a got <<< "$(row log1.txt $lib)"
  [ "${got[3]}" = "$(picard_metric picard.txt $lib READ_PAIR_OPTICAL_DUPLICATES)" ] || fail "picard: optical pairs of $lib"
  [ "$(samtools view -c -f 1024 -F 1 -r "$rg" md1.bam)" = 0 ] || fail "single-end reads flagged without --ise"
  half=$(samtools view -c -f 1033 -F 2308 -r "$rg" md1.bam)
  [ "$half" = "$(planted half-m $lib)" ] || fail "mapped ends of half-mapped pairs of $lib"
  [ "$(picard_metric picard.txt $lib UNPAIRED_READ_DUPLICATES)" = $((half + $(planted se $lib))) ] ||
    fail "picard: unpaired duplicates of $lib are not the half-mapped pairs and the single-end copies"
done
[ "$(samtools view -c -f 1280 picard.bam)" = 0 ] || fail "picard flagged secondaries"
[ "$(samtools view -c -f 1280 md1.bam)" = "$(planted sec)" ] || fail "flagged secondaries"
[ "$(samtools view -c -f 1029 picard.bam)" = 0 ] || fail "picard flagged unmapped mates"
[ "$(samtools view -c -f 1029 md1.bam)" = "$(planted half-u)" ] || fail "flagged unmapped mates"

samtools fixmate -m f.bam - 2> /dev/null | samtools sort -o fm.bam - 2> /dev/null || fail "samtools fixmate/sort"
samtools markdup -d 100 -f stats.txt fm.bam smd.bam 2> /dev/null || fail "samtools markdup"
stat() { awk -F': ' -v k="$1" '$1 == k { print $2 }' stats.txt; }
[ "$(stat "DUPLICATE PAIR")" = "$(planted pair)" ] || fail "samtools: pair duplicates"
[ "$(stat "DUPLICATE PAIR OPTICAL")" = "$(expected pair optical | wc -l)" ] || fail "samtools: optical pairs"
[ "$(stat "DUPLICATE SINGLE")" = $(($(planted half-m) + $(planted se))) ] || fail "samtools: single duplicates"

# The library size against picard's on copies spread over many tiles.
python3 "$FIX" 2 20000 60 spread sexp.txt | samtools view -b -o s.bam - || fail "spread fixture"
"$SORT" --md -c 4 -m 256M -o smd.bam s.bam 2> slog.txt || fail "--md spread: $(tail -3 slog.txt)"
samtools sort -o scs.bam s.bam 2> /dev/null
PicardCommandLine MarkDuplicates I=scs.bam O=spicard.bam M=spicard.txt VALIDATION_STRINGENCY=SILENT > /dev/null 2>&1 ||
  fail "picard MarkDuplicates (spread)"
for lib in libA libB; do
  read -r -a got <<< "$(row slog.txt $lib)"
  theirs=$(picard_metric spicard.txt $lib ESTIMATED_LIBRARY_SIZE)
  awk -v a="${got[4]:-0}" -v b="$theirs" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(b > 0 && d <= 0.02 * b) }' ||
    fail "library size of $lib: ${got[4]:-none}, picard $theirs"
done

# Read groups beyond 255 keep their own numbers: a copy in group 257 next to
# its original in group 1 is not optical; one in the same group is.
seq100=$(printf 'ACGT%.0s' $(seq 25))
pair() {  # name read-group quality position
  local q
  q=$(printf "%100s" "" | tr ' ' "$3")
  printf '%s\t99\tchr1\t%d\t60\t100M\t=\t%d\t400\t%s\t%s\tRG:Z:%s\n' "$1" "$4" $(($4 + 300)) "$seq100" "$q" "$2"
  printf '%s\t147\tchr1\t%d\t60\t100M\t=\t%d\t-400\t%s\t%s\tRG:Z:%s\n' "$1" $(($4 + 300)) "$4" "$seq100" "$q" "$2"
}
{
  printf '@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chr1\tLN:100000\n'
  for i in $(seq 257); do printf '@RG\tID:g%d\tLB:lib\tSM:s\n' "$i"; done
  pair SIM:7:FC1:1:1101:1000:1000 g1 I 1001
  pair SIM:7:FC1:1:1101:1005:1005 g257 5 1001
  pair SIM:7:FC1:1:1101:3000:1000 g1 I 5001
  pair SIM:7:FC1:1:1101:3005:1005 g1 5 5001
} | samtools view -b -o rg.bam - || fail "read group fixture"
"$SORT" --md -c 2 -m 64M -o rgmd.bam rg.bam 2> rglog.txt || fail "257 read groups"
read -r -a got <<< "$(row rglog.txt lib)"
[ "${got[*]:0:4}" = "2 1 0 1" ] || fail "257 read groups: metrics '${got[*]}'"

# Unique tags: values of 1500 bytes group the pairs they are equal for.
long=$(printf 'A%.0s' $(seq 1500))
{
  printf '@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chr1\tLN:100000\n'
  pair SIM:7:FC1:1:1101:1000:1000 g1 I 1001 | sed "s/\$/\tXU:Z:${long}/"
  pair SIM:7:FC1:1:1102:1000:1000 g1 5 1001 | sed "s/\$/\tXU:Z:${long}/"
  pair SIM:7:FC1:1:1103:1000:1000 g1 4 1001 | sed "s/\$/\tXU:Z:${long}B/"
} | samtools view -b -o ut.bam - 2> /dev/null || fail "unique tag fixture"
"$SORT" --md --ut XU -c 2 -m 64M -o utmd.bam ut.bam 2> /dev/null || fail "--ut with long values"
[ "$(samtools view -f 1024 utmd.bam | cut -f 1 | sort -u)" = SIM:7:FC1:1:1102:1000:1000 ] || fail "--ut: flagged records"
"$SORT" --md -c 2 -m 64M -o utall.bam ut.bam 2> /dev/null || fail "without --ut"
[ "$(samtools view -c -f 1024 utall.bam)" = 4 ] || fail "without --ut: flagged records"

# Errors: status 255 with the messages.
expect_status 255 "sorted input without tags" "$SORT" --md -m 64M -o x.bam cs.bam 2> log.txt
grep -q "^Error: Z5 tag not found on read SIM:" log.txt || fail "sorted input without tags: message"
grep -q "^BAM file '.*cs.bam' likely pre-sorted without --markduplicates --keeptags.$" log.txt ||
  fail "sorted input without tags: second line"
expect_status 255 "input not grouped by name" "$SORT" --md -f -m 64M -o x.bam cs.bam 2> log.txt
grep -q "^Error: Mate for read SIM:.* was not found.$" log.txt || fail "not grouped by name: message"
grep -q "^BAM file '.*cs.bam' must be grouped by read name for marking duplicates.$" log.txt ||
  fail "not grouped by name: second line"
expect_status 255 "--rnr with two groups" "$SORT" --md --rnr ':([0-9]+):([0-9]+)$' -m 64M -o x.bam f.bam 2> log.txt
grep -qF "Error: Regular expression ':([0-9]+):([0-9]+)\$' returned 2 fields, it should return at least tile, X & Y coordinates." log.txt ||
  fail "--rnr with two groups: message"
expect_status 255 "--rnr with five groups" "$SORT" --md --rnr '(.):(.):(.):(.):(.)' -m 64M -o x.bam f.bam 2> log.txt
grep -q "returned 5 fields" log.txt || fail "--rnr with five groups: message"
expect_status 255 "--rnr that does not compile" "$SORT" --md --rnr ':([0-9]+' -m 64M -o x.bam f.bam 2> log.txt
grep -q "^Error: Read name regular expression ':(\[0-9\]+' parsing error [0-9]*.$" log.txt || fail "--rnr compile error: message"
# A unique tag of a type BAM does not define ('d', made by patching an 8-byte Z value).
{
  printf '@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chr1\tLN:100000\n'
  pair SIM:7:FC1:1:1101:1000:1000 g1 I 1001 | sed 's/$/\tXD:Z:ABCDEFG/'
} | samtools view -b -u -o raw.bam - 2> /dev/null
bgzip -dc raw.bam | LC_ALL=C sed 's/XDZABCDEFG/XDdABCDEFG/g' | bgzip -c > dtag.bam
bgzip -dc dtag.bam | grep -aq XDdABC || fail "could not make the 'd' tag fixture"
expect_status 255 "unique tag of type d" "$SORT" --md --ut XD -m 64M -o x.bam dtag.bam 2> log.txt
grep -q "Unique tag XD of unknown type 'd' in record 'SIM:7:FC1:1:1101:1000:1000' of '.*dtag.bam'" log.txt ||
  fail "unique tag of type d: message"
echo "tesksort duplicates: all checks passed"
