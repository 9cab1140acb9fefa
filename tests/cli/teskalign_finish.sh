#!/usr/bin/env bash
# Settings completed on real indexes built by teskindex: nucleotide and
# bisulphite defaults, --alt, -v sequence groups; and teskalign itself, which
# loads the index and reports missing inputs.
set -u
B="$TESK_BIN"
P="$TESK_PROBES/paramprobe"
. "$TESK_TESTS/cli/lib.sh"
tmp=$TMP
cd "$tmp" || exit 1

awk 'BEGIN { srand(7); split("ACGT", b, "");
  n["chr1 primary"] = 3000; n["chr2"] = 2000; n["chr1_alt rl:alt-scaffold rg:chr1:101-400"] = 300;
  o[1] = "chr1 primary"; o[2] = "chr2"; o[3] = "chr1_alt rl:alt-scaffold rg:chr1:101-400";
  for (i = 1; i <= 3; i++) { print ">" o[i]; s = "";
    for (j = 0; j < n[o[i]]; j++) { s = s b[int(rand() * 4) + 1]; if (length(s) == 60) { print s; s = "" } }
    if (s != "") print s } }' >ref.fa
"$B/teskindex" -k 8 -s 1 n.kdx ref.fa >/dev/null 2>err || bad "nucleotide index: $(cat err)"
"$B/teskindex" -k 8 -s 1 -b b.kdx ref.fa >/dev/null 2>err || bad "bisulphite index: $(cat err)"

expect() {  # output-file name=value...
    local out=$1; shift
    local got=$'\n'$(<"$out")$'\n'
    for want in "$@"; do
        [[ "$got" == *$'\n'"$want"$'\n'* ]] || bad "$out: expected '$want', got '$(grep -F -- "${want%%=*}=" "$out" | head -1)'"
    done
}

"$P" --finish -d n.kdx >n.out 2>n.err || bad "probe on n.kdx: $(cat n.err)"
lg=$(sed -n 's/^index.logNg=//p' n.out)
[ "$lg" = 6 ] || bad "logNg of a 5.3 kbp genome: $lg"
expect n.out index.bisulphite=0 bisulphiteMask=0 homopolymerFilter=60 thresholdMode=2 \
    "thresholdOffset=$((lg + 1))" thresholdSlope=4.5 "minInformation=$((lg + 5))" \
    planWeights=0:7.15,1.582,1,1.461 bitsPerBase=1.9 altMode=0

"$P" --finish -d b.kdx -k >b.out 2>b.err || bad "probe on b.kdx: $(cat b.err)"
expect b.out index.bisulphite=1 bisulphiteMask=15 homopolymerFilter=120 thresholdSlope=5.625 \
    planWeights=0:11,0.5,1.5,1.6 bitsPerBase=1.7 calibrate=0
grep -qxF "# Warning: Quality calibration is disabled for for Bisulphite alignment mode." b.err ||
    bad "no calibration warning: $(cat b.err)"

"$P" --finish -d n.kdx --alt -v 10 20 30 '^>(chr[0-9]+)' -m >g.out 2>g.err || bad "probe with groups: $(cat g.err)"
expect g.out altMode=1 index.altcount=1 groups=0,1,0 svForm=2 "minInformation=$((lg + 2))"

# The program opens the read files, prints the run header and then loads the
# index: a missing read file is reported before a missing index; a bad index or
# amplicon BED file (checked against the index) follows the header.
"$B/teskalign" -d none.kdx -f reads.fq >out 2>err; rc=$?
[ "$rc" = 255 ] || bad "teskalign: status $rc"
grep -q "Cannot open input sequence files" err || bad "teskalign: $(cat err)"
grep -q "none.kdx" err && bad "teskalign: the index was opened before the reads: $(cat err)"
printf '@r1\nACGTACGTAC\n+\nIIIIIIIIII\n' >ok.fq
head -c 1000 n.kdx >short.kdx
while IFS='|' read -r what want args; do
    "$B/teskalign" $args -f ok.fq -F STDFQ >out 2>err; rc=$?
    [ "$rc" = 255 ] && grep -qF "$want" err || bad "$what: status $rc, $(cat err)"
    grep -q '^# Interpreting input files as Sanger FASTQ' out || bad "$what: no run header before the failure: $(cat out)"
done <<LIST
missing index|Error opening file none.kdx|-d none.kdx
damaged index|short.kdx does not appear to be a valid teskindex. Code 15|-d short.kdx
missing BED file|Error opening Amplicon BED file 'a.bed'|-d n.kdx --amplicons a.bed
LIST

end_checks
echo "teskalign_finish: passed"
