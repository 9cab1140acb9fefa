# tesklrcleaver: end to end with the real teskindex and teskalign on long reads
# with planted adaptors (FASTA and FASTQ), the option checks and messages, and
# with stub children the exact argument vectors, names that never reach a
# shell, and failing or missing children.
source "$TESK_TESTS/cli/lib.sh"
C=$TESK_BIN/tesklrcleaver
cd "$TMP"
python3 "$TESK_TESTS/cli/cleaver_fixture.py" . || fail "fixture"
mkdir real stub
ln -s "$TESK_BIN/teskindex" "$TESK_BIN/teskalign" real/
REAL=$TMP/real:/usr/bin:/bin

# FASTA in: the pieces the rules keep, in lines of 50; the run log on stderr
expect_run 0 "FASTA run" env PATH="$REAL" "$C" reads.fa
cmp -s out expected.fa || bad "FASTA output differs: $(diff out expected.fa | head -5)"
grep -q '^# tesklrcleaver Version 1.02.00$' err || bad "version line"
grep -q '^# Starting Teskindex\.$' err || bad "indexer line"
grep -qF '# Starting teskalign -c1 -d reads.fa.tesklrcleaver.kdx -f /dev/stdin -F FA -o SAM -o FullNW -g 0 -x 10 -t 150 -r EX 99999 2>/dev/stderr.' err ||
  bad "aligner line"
want='# Bell Adaptor Mappings          8
#                           Before      After
#                Reads          6          6
#             Subreads          7          6
#             Total bp      40815      20955
#   Longest Subread bp      39315      20955
# Reads < Length Limit          1          0
#    BP < Length Limit        250          0'
[ "$(grep -A9 'Bell Adaptor Mappings' err | grep -v '^$')" = "$want" ] || bad "statistics: $(tail -9 err)"
[ -f reads.fa.tesklrcleaver.kdx ] && [ ! -e reads.fa.tesklrcleaver.fasta ] || bad "FASTA input: index only"
# the output is FASTA that seqtk reads: every piece, with its length
[ "$(seqtk comp out | cut -f1,2 | tr '\t\n' ':,')" = "m1/100/6045_12000:5955,m1/101/0_3000:3000,m1/102/3545_6645:3100,m1/103/7235_9635:2400,m1/104/1600_4100:2500,m1/106/45_4045:4000," ] ||
  bad "piece lengths: $(seqtk comp out | cut -f1,2)"

# a full disk on standard output is an error, not a success
got=0
env PATH="$REAL" "$C" reads.fa > /dev/full 2> err.txt || got=$?
[ "$got" = 255 ] && grep -q 'Error writing the trimmed reads' err.txt || bad "/dev/full: status $got, $(tail -1 err.txt)"

# FASTQ in: FASTQ out with the qualities cut alike; --rmkdx removes what was made
expect_run 0 "FASTQ run" env PATH="$REAL" "$C" --RmKdx reads.fq
cmp -s out expected.fq || bad "FASTQ output differs: $(diff out expected.fq | head -5)"
grep -q '^# Making fasta file for Teskindex\.$' err || bad "FASTA copy line"
[ ! -e reads.fq.tesklrcleaver.kdx ] && [ ! -e reads.fq.tesklrcleaver.fasta ] || bad "--rmkdx left files"
expect_run 0 "FASTA --rmkdx" env PATH="$REAL" "$C" --rmkdx reads.fa
[ ! -e reads.fa.tesklrcleaver.kdx ] && [ -f reads.fa ] || bad "--rmkdx on FASTA input"

# -m in capitals changes the limit; -n and -e change nothing
expect_run 0 "--MINLENGTH" env PATH="$REAL" "$C" --MINLENGTH=3050 -n 7 -e 3 reads.fa
[ "$(grep -c '>' out)" = 3 ] || bad "--MINLENGTH=3050 kept $(grep '>' out | tr '\n' ' ')"

# option checks: message and status 255
err() {  # err PATTERN DESCRIPTION ARGS...
  local pat=$1 what=$2 got=0; shift 2
  "$C" "$@" > out 2> err.txt || got=$?
  [ "$got" = 255 ] || bad "$what: status $got"
  grep -qF -- "$pat" err.txt || bad "$what: $(cat err.txt)"
}
err 'Error: [--threshold|-t] 9 option must have a numeric argument 12a' "-t 12a" -t 12a reads.fa
err 'Error: [--adapter|-a] 9 option must have adapter nucleotide sequence acgt' "lower-case adaptor" --adapter=acgt reads.fa
err 'Error: [--gapPenalty|-g] 9 option must have a numeric argument' "-g -1" -g -1 reads.fa
err 'Error: [--minLength|-m] 9 option must have a numeric argument' "-m huge" -m 99999999999 reads.fa
err 'tesklrcleaver: Unknown option -z' "-z" -z reads.fa
err 'For full list of options enter' "-z hint" -z reads.fa
err 'tesklrcleaver: Error: no input files were specified' "no input"
err 'Unexpected EOF on input fastq file. Exiting!' "truncated FASTQ" "$(head -c 20000 reads.fq > cut.fq; echo cut.fq)"
err 'is not a regular file' "a pipe" <(cat reads.fa)
printf '@r1\nACGT\n+\nIIII\nr2\nACGT\n+\nIIII\n' > nohead.fq
err "Expecting new fastq header at line 5. Got 'r2'" "FASTQ header" nohead.fq
"$C" -h > out 2> /dev/null || bad "-h status"
grep -q 'Usage:   .*tesklrcleaver \[options\] longreads.fast\[a|q\]' out || bad "-h text"

# the FASTA copy is not written through a link planted at its name
ln -s victim.txt reads.fq.tesklrcleaver.fasta
err 'can not create' "link at the FASTA copy" reads.fq
[ ! -e victim.txt ] || bad "wrote through the link"
rm reads.fq.tesklrcleaver.fasta

# stub children: record their arguments and input
cat > stub/teskindex <<'SH'
#!/bin/sh
for a in "$@"; do printf '%s\n' "$a"; done > "$LOG/index.args"
echo "indexer says" # joined to stderr
: > "$1"
exit "${INDEX_STATUS:-0}"
SH
cat > stub/teskalign <<'SH'
#!/bin/sh
for a in "$@"; do printf '%s\n' "$a"; done > "$LOG/align.args"
cat > "$LOG/align.in"
[ -n "${ALIGN_KILL:-}" ] && kill -9 $$
printf '@HD\tVN:1.0\n'
exit "${ALIGN_STATUS:-0}"
SH
chmod +x stub/teskindex stub/teskalign
mkdir odd && name='odd/a b;touch pwned;$(touch pwned2).fq'
cp reads.fq "$name"
STUB=$TMP/stub:/usr/bin:/bin
expect_run 0 "stub run" env PATH="$STUB" LOG="$TMP" "$C" -t 100 -g 5 "$name"
[ "$(cat index.args)" = "$name.tesklrcleaver.kdx
$name.tesklrcleaver.fasta" ] || bad "indexer arguments: $(cat index.args)"
printf '%s\n' -c1 -d "$name.tesklrcleaver.kdx" -f /dev/stdin -F FA -o SAM -o FullNW -g 0 -x 5 -t 100 -r EX 99999 > want.args
cmp -s align.args want.args || bad "aligner arguments: $(cat align.args)"
[ "$(cat align.in)" = ">SMRTBelladaptor
ATCTCTCTCTTTTCCTCCTCCTCCGTTGTTGTTGTTGAGAGAGAT" ] || bad "aligner input: $(cat align.in)"
grep -q "^indexer says$" err && ! grep -q "indexer says" out || bad "indexer output not on stderr"
! ls pwned pwned2 odd/pwned 2> /dev/null | grep -q . || bad "the name ran a command"
# a long option's name is lower-cased, never its value
expect_run 0 "--Adapter=ACGTAC" env PATH="$STUB" LOG="$TMP" "$C" --Adapter=ACGTAC reads.fa
[ "$(sed -n 2p align.in)" = ACGTAC ] || bad "--Adapter value: $(cat align.in)"
env PATH="$STUB" LOG="$TMP" "$C" "$name" > out 2> /dev/null
[ "$(grep -c '^@m1/' out)" = 6 ] || bad "no hits: every read is kept whole or by the two-read rule"

# failing children: a message naming them and status 255
stubfail() {  # stubfail PATTERN DESCRIPTION ENV...
  local pat=$1 what=$2 got=0; shift 2
  env PATH="$STUB" LOG="$TMP" "$@" "$C" reads.fa > out 2> err.txt || got=$?
  [ "$got" = 255 ] || bad "$what: status $got"
  grep -qF -- "$pat" err.txt || bad "$what: $(cat err.txt)"
  [ ! -s out ] || bad "$what: wrote reads"
}
stubfail ' Error indexing (teskindex) the SMRT reads.' "indexer fails" INDEX_STATUS=3
stubfail ' Error aligning (teskalign)' "aligner fails" ALIGN_STATUS=2
stubfail 'killed by signal 9' "aligner killed" ALIGN_KILL=1
rm stub/teskalign
stubfail 'Error: Failed to run(execlp) teskalign -c1 -d reads.fa.tesklrcleaver.kdx' "no aligner" 
[ "$(grep -c 'tesklrcleaver Version' err.txt)" = 1 ] || bad "the failed child ran on: $(cat err.txt)"
grep -q 'exit status 127' err.txt || bad "exec failure status: $(cat err.txt)"
# an aligner that ends at once: never a silent SIGPIPE
printf '#!/bin/sh\nexit 1\n' > stub/teskalign && chmod +x stub/teskalign
stubfail 'teskalign' "aligner gone"
end_checks
