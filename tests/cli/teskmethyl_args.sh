# teskmethyl on small hand-made pileups: messages and statuses of bad options and
# bad input, blank lines, the -r depth file, the contexts at gaps, and the VCF
# CG and CS columns of adjacent C and G calls.
source "$TESK_TESTS/cli/lib.sh"
M=$TESK_BIN/teskmethyl
cd "$TMP"

printf '>c1 test\nAAACGTTTACCAGGTTTTTTCAGTTTTTTTTT\n>c2\nGGGGCCCCAAAA\n' > ref.fa
"$TESK_BIN/teskindex" ref.kdx ref.fa > /dev/null 2>&1 || fail "teskindex"
q=IIIIIIIIII
line() {  # line CHROM POS REF CTBASES GABASES
  local ctq=${q:0:${#4}} gaq=${q:0:${#5}}
  printf '%s\t%s\t%s\t%d\t%s\t%s\t%d\t%s\t%s\n' "$1" "$2" "$3" ${#4} "${4:-*}" "${ctq:-*}" ${#5} "${5:-*}" "${gaq:-*}"
}
ten=..........
{ line c1 3 A "$ten" "$ten"; line c1 4 C "$ten" ""; line c1 5 G "" "$ten"; line c1 6 T "$ten" "$ten"
  line c1 10 C TTTTTTTTTT ""; line c1 11 C "$ten" ""; line c1 13 G "" AAAAAAAAAA; } > cg.txt

# --version: the version alone, nothing on standard error
[ "$("$M" --version 2> err.txt)" = V1.07 ] && [ ! -s err.txt ] || fail "--version"
"$M" --help | grep -q "Usage:   teskmethyl \[options\] < mpileup.txt" || fail "--help"

# adjacent C and G: CpG both ways; VCF CG Y, CS + and -
"$M" cg.txt > cg.bed 2> /dev/null || fail "cg BED"
grep -qP '^c1\t3\t4\tCpGm\t[0-9]+\t\+$' cg.bed && grep -qP '^c1\t4\t5\tCpGm\t[0-9]+\t-$' cg.bed || fail "CpG calls: $(cat cg.bed)"
# C at 10 then a gap: 11 follows, 12 is missing (no G two after), 13 is G two after 11
grep -qP '^c1\t9\t10\tCHHu\t' cg.bed && grep -qP '^c1\t10\t11\tCHGm\t' cg.bed || fail "contexts at a gap: $(cat cg.bed)"
"$M" -o VCF -d ref.kdx cg.txt > cg.vcf 2> /dev/null || fail "cg VCF"
grep -qP '^c1\t4\t.*:Y:\+:AACGT$' cg.vcf && grep -qP '^c1\t5\t.*:Y:-:ACGTT$' cg.vcf || fail "VCF CG/CS: $(grep -v '^#' cg.vcf)"
bcftools view cg.vcf > /dev/null 2> err.txt && [ ! -s err.txt ] || fail "bcftools view: $(cat err.txt)"

# a blank line breaks the context and reading goes on
{ line c1 4 C "$ten" ""; echo; line c1 5 G "" "$ten"; line c1 6 T "$ten" "$ten"; } > blank.txt
"$M" blank.txt > blank.bed 2> /dev/null || fail "blank line: status"
grep -qP '^c1\t3\t4\tCHHm\t' blank.bed && grep -qP '^c1\t4\t5\tCHHm\t' blank.bed || fail "blank line: $(cat blank.bed)"

# -r: the read-depth histograms
"$M" -r depth.tsv cg.txt > /dev/null 2>&1 || fail "-r"
[ "$(cat depth.tsv)" = "$(printf 'Strand\tReadDepth\tCount\nCT\t0\t2\nCT\t10\t5\nGA\t0\t3\nGA\t10\t4')" ] ||
  fail "-r file: $(cat depth.tsv)"
{ line c1 4 C "$(printf 'T%.0s' $(seq 150))" ""; } > deep.txt
sed -i "s/\tI*\t0/\t$(printf 'I%.0s' $(seq 150))\t0/" deep.txt
"$M" -r deep.tsv deep.txt > /dev/null 2>&1 && grep -qP '^CT\t150\t1$' deep.tsv || fail "-r with depth 150"

# -c 0: a cytosine without methylation reads is no NaN bin and no percent
{ line c1 4 C "" "$ten"; } > noreads.txt
"$M" -c 0 -% noreads.txt > nr.bed 2> nr.err || fail "-c 0: status"
[ ! -s nr.bed ] && ! grep -q nan nr.bed || fail "-c 0: $(cat nr.bed)"

# errors: message and status 255
err() {  # err PATTERN DESCRIPTION ARGS...
  local pat=$1 what=$2; shift 2
  local got=0
  "$M" "$@" > /dev/null 2> err.txt < cg.txt || got=$?
  [ "$got" = 255 ] || fail "$what: status $got"
  grep -q -- "$pat" err.txt || fail "$what: $(cat err.txt)"
}
err "Unknown -o option 'X'" "-o X" -o X
err "Unknown -o option ''" "empty -o" -o ""
err "Unknown option \`-z'" "-z" -z
err "For full list of options enter" "--bogus" --bogus
err "must be specified for VCF format report" "VCF without -d" -o VCF
err "Extra arguments on command line.. b.txt" "extra argument" a.txt b.txt
err "Failed to open 'missing.txt'" "missing input" missing.txt
err "Invalid -s value 'x'" "-s x" -s x
err "Invalid -q value '1.5'" "-q 1.5" -q 1.5
err "Failed to create '$TMP/no/dir/d.tsv'" "-r unwritable" -r "$TMP/no/dir/d.tsv"
{ line c9 4 C "$ten" ""; } > other.txt
err "Fatal Error: Sequence 'c9' in mpileup is not in the index." "chromosome not in the index" -d ref.kdx other.txt
err "Fatal Error: Sequence 'c9' in mpileup is not in the index." "VCF: chromosome not in the index" -o VCF -d ref.kdx other.txt
printf 'c1\t4\tC\t5\t...\tIIIII\t0\t*\t*\n' > short.txt
err "line 1: the CT bases hold 3 reads where the depth is 5" "fewer bases than the depth" short.txt
printf 'c1\t4\tC\t1\t.\tI\t0\t*\t*\nc1\t5\tG\t0\t*\t*\t2\t...\tIII\n' > long.txt
err "line 2: the GA bases hold more reads than the depth 2" "more bases than the depth" long.txt
printf 'c1\t4\tC\t3\t...\tI\t0\t*\t*\n' > quals.txt
err "line 1: the CT qualities are fewer than the depth 3" "fewer qualities than the depth" quals.txt
got=0; "$M" cg.txt > /dev/full 2> err.txt || got=$?
[ "$got" = 255 ] && grep -q "Error writing the report: No space left on device" err.txt || fail "/dev/full: status $got, $(cat err.txt)"

# odd but readable input: qualities below '!', a negative depth, many fields
printf 'c1\t4\tC\t2\t..\t\037\037\t0\t*\t*\n' > lowq.txt
"$M" lowq.txt > /dev/null 2>&1 || fail "qualities below '!'"
printf 'c1\t4\tC\t-3\t*\t*\t0\t*\t*\n' > neg.txt
"$M" -r neg.tsv neg.txt > /dev/null 2> neg.err || fail "negative depth: status"
grep -q "^# Warning: line 1 has a negative read depth" neg.err || fail "negative depth: no warning"
{ printf 'c1\t4\tC'; for i in $(seq 700); do printf '\t1\t.\tI'; done; echo; } > wide.txt
"$M" wide.txt > wide.bed 2> /dev/null || fail "a line of 2103 fields"
echo OK
