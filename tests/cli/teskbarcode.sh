#!/usr/bin/env bash
# teskbarcode end to end: reads with planted tags in every read format (made
# by barcode_fixture.py with the output tree they must give), gzip input and
# output, the options that change what is written, and the errors.
set -u
. "$TESK_TESTS/cli/lib.sh"
bin="$TESK_BIN/teskbarcode"
fixture="$TESK_TESTS/cli/barcode_fixture.py"

# run_case NAME FORMAT POSITION FIXTURE-OPTIONS -- TESKBARCODE-OPTIONS...: makes the
# fixture in its own folder, runs the tool there and compares the output tree
# and the counts report with the expected ones.
run_case() {
  local what=$1 fmt=$2 pos=$3 fopts=$4; shift 5
  local d="$TMP/$what"
  python3 "$fixture" "$d" "$fmt" "$pos" ${fopts/--gz/} || { bad "$what: fixture"; return; }
  # --gz: the read files compressed (the outputs keep the names without .gz)
  if [ -z "${fopts##*--gz*}" ] && [ -n "$fopts" ]; then
    for f in "$d"/*; do case $f in */tags.txt | */expected*) ;; *) [ -f "$f" ] && gzip "$f" ;; esac; done
  fi
  mkdir -p "$d/out"
  (cd "$d" && "$bin" -b tags.txt -d out "$@" > stdout 2> stderr) || { cat "$d/stderr"; bad "$what: exit status"; return; }
  diff -r "$d/expected" "$d/out" > "$d/diff" || { head -20 "$d/diff"; bad "$what: output tree"; }
  sed -n '/^ID\tTag\tCount$/,/^NC\t/p' "$d/stdout" | diff "$d/expected.counts" - || bad "$what: counts report"
}

run_case stdfq5 stdfq 5 "" -- -F STDFQ -f reads_1.fq
run_case stdfq3 stdfq 3 "" -- -F STDFQ -f reads_1.fq
run_case fa3 fa 3 "" -- -F FA -f reads_1.fa
run_case faqual5 faqual 5 "" -- -f reads_1.fa
run_case ilmfq ilmfq H "" -- -F ILMFQ -f reads_1.fq
run_case ilm18 ilm18 H "" -- -F ILM1.8 -f reads_1.fq
run_case ilm18use ilm18 H --ilq-use -- -F ILM1.8 --ILQ_USE -f reads_1.fq
run_case qseq qseq 5 "" -- -F QSEQ -f s_1_1_qseq.txt
run_case qseqout qseq 5 --qseq-out -- -F QSEQ --QSEQ_OUT -f s_1_1_qseq.txt
run_case qsequse qseq 5 --ilq-use -- -F QSEQ --ILQ_USE -f s_1_1_qseq.txt
run_case prb prb 5 "" -- -F PRB -f s_1_prb.txt
run_case prbnseq prbnseq 5 "" -- -F PRBnSEQ -f s_1_prb.txt
run_case pairs stdfq 55 "" -- -F STDFQ -f reads_1.fq reads_2.fq
run_case index qseq Q "" -- -F QSEQ -f s_1_1_qseq.txt -i s_1_2_qseq.txt
run_case indexout qseq Q --qseq-out -- -F QSEQ --QSEQ_OUT -f s_1_1_qseq.txt -i s_1_2_qseq.txt
# index reads under a Format record of 3' tags: classified by their first bases,
# written without their last ones
x=$TMP/index3; mkdir -p "$x/out"
cp "$TMP/index/s_1_1_qseq.txt" "$TMP/index/s_1_2_qseq.txt" "$x/"
sed 's/^Format 5/Format 3/' "$TMP/index/tags.txt" > "$x/tags.txt"
(cd "$x" && "$bin" -b tags.txt -d out -F QSEQ -f s_1_1_qseq.txt -i s_1_2_qseq.txt > stdout 2>&1) || bad "index reads, Format 3"
[ "$(sed -n 2p "$x/out/ACGTAC/s_1_2.fq")" = AC ] || bad "index read of a Format 3 tag set keeps its first bases"
run_case faqualgz faqual 5 --gz -- -f reads_1.fa.gz
run_case qseqgz qseq 5 --gz -- -F QSEQ -f s_1_1_qseq.txt.gz
run_case prbnseqgz prbnseq 5 --gz -- -F PRBnSEQ -f s_1_prb.txt.gz
run_case ncoff stdfq 5 --nc-off -- -F STDFQ --NC_OFF -f reads_1.fq
[ -e "$TMP/ncoff/out/NC" ] && bad "--NC_OFF wrote an NC folder"

# 3' tags in front of the adapter (-a: the default adapter): a classified read
# keeps only the bases before its tag, an NC read all of them
a=$TMP/adapter; mkdir -p "$a/out"
printf 'Distance 3\nFormat 3\ns1 ACGTAC\ns2 CATGCA\n' > "$a/tags.txt"
printf '@r1\nGGGGTTTTCCACGTACTCGTATGCCGTC\n+\nIIIIIIIIIIIIIIIIIIIIIIIIIIII\n@r2\nGGGGTTTTCCCATGCATCGTATG\n+\nIIIIIIIIIIIIIIIIIIIIIII\n@r3\nGGGGTTTTCCAAAAAATCGTATG\n+\nIIIIIIIIIIIIIIIIIIIIIII\n' > "$a/r.fq"
(cd "$a" && "$bin" -b tags.txt -d out -F STDFQ -a -f r.fq > stdout 2>&1) || bad "-a run"
[ "$(cat "$a/out/ACGTAC/r.fq.fq")" = "$(printf '@r1\nGGGGTTTTCC\n+\nIIIIIIIIII')" ] || bad "-a: r1 keeps the bases before its tag"
[ "$(cat "$a/out/CATGCA/r.fq.fq")" = "$(printf '@r2\nGGGGTTTTCC\n+\nIIIIIIIIII')" ] || bad "-a: r2"
[ "$(sed -n 2p "$a/out/NC/r.fq.fq")" = GGGGTTTTCCAAAAAATCGTATG ] || bad "-a: the NC read is untrimmed"

# pairs with the tag in side 1's header and at side 2's 5' end: side 1 keeps its bases
h=$TMP/hdrpair; mkdir -p "$h/out"
printf 'Distance 3\nFormat H 5\ns1 ACGTAC\ns2 CATGCA\n' > "$h/tags.txt"
printf '@r1#ACGTAC/1\nGGGGTTTTCC\n+\nhhhhhhhhhh\n' > "$h/a.fq"
printf '@r1#ACGTAC/2\nACGTACTTGG\n+\nhhhhhhhhhh\n' > "$h/b.fq"
(cd "$h" && "$bin" -b tags.txt -d out -F ILMFQ -f a.fq b.fq > stdout 2>&1) || bad "header and 5' pair run"
[ "$(sed -n 2p "$h/out/ACGTAC/a.fq")" = GGGGTTTTCC ] || bad "side 1 of a header-tagged pair lost bases"
[ "$(sed -n 2p "$h/out/ACGTAC/b.fq")" = TTGG ] || bad "side 2 of the pair keeps its tag"

d=$TMP/stdfq5
# the run log around the report
grep -qx "# teskbarcode (1.00) - Tagged Read Classifier." "$d/stdout" || bad "banner"
grep -qx "#  teskbarcode -b tags.txt -d out -F STDFQ -f reads_1.fq " "$d/stdout" || bad "command line echo"
grep -qx "# Opening barcode tag file 'tags.txt'..." "$d/stdout" || bad "tag file line"
grep -qx "# Format 5 " "$d/stdout" && grep -qx "# Distance 3" "$d/stdout" || bad "Distance and Format lines"
tail -n 1 "$d/stdout" | grep -q "^# Finished at " || bad "finish line"
[ "$(stat -c %a "$d/out/ACGTAC")" = 750 ] || bad "tag folder mode $(stat -c %a "$d/out/ACGTAC")"
# the outputs read back through the read source
for f in "$d"/out/*/reads_1.fq.fq; do
  got=$("$TESK_PROBES/readsprobe" -F 8 "$f" 2> /dev/null | grep -v '^# ') || bad "$f does not read back"
  [ "$got" = "$(cat "$d/expected/${f#"$d"/out/}")" ] || bad "$f read back differs from the input reads trimmed"
done

# gzip input and --GZIP output: the same files, compressed
gzip -c "$d/reads_1.fq" > "$d/reads_1.fq.gz"
mkdir -p "$d/gz"
(cd "$d" && "$bin" -b tags.txt -d gz --GZIP -F STDFQ -f reads_1.fq.gz > gz.stdout 2> gz.stderr) || bad "--GZIP run"
for f in "$d"/out/*/reads_1.fq.fq; do
  t=$(basename "$(dirname "$f")")
  g="$d/gz/$t/reads_1.fq.fq.gz"
  gzip -t "$g" || bad "$t: gzip -t"
  cmp -s <(gzip -dc "$g") "$f" || bad "$t: the gzip file holds other bytes than the plain one"
done

# bzip2 input: the same output tree
bzip2 -c "$d/reads_1.fq" > "$d/reads_1.fq.bz2"
mkdir -p "$d/bz"
(cd "$d" && "$bin" -b tags.txt -d bz -F STDFQ -f reads_1.fq.bz2 > /dev/null 2>&1) || bad "bzip2 input"
diff -r "$d/expected" "$d/bz" > /dev/null || bad "bzip2 input: output tree"

# errors: message and status 255
expect_error() {
  local what=$1 msg=$2; shift 2
  local got=0
  (cd "$d" && "$bin" "$@" > "$TMP/err.out" 2> "$TMP/err") || got=$?
  [ "$got" = 255 ] || { cat "$TMP/err"; bad "$what: status $got"; return; }
  grep -qF -- "$msg" "$TMP/err" || { cat "$TMP/err"; bad "$what: no '$msg'"; }
}
expect_error "no -b" "A barcode tag file must be specified using the -b option." -F STDFQ -f reads_1.fq
expect_error "-b without a value" "teskbarcode: Problem processing command line arguments: Expecting a filename for -b option. at '-b'" -f reads_1.fq -b
expect_error "-d without a value" "Expecting a folder name for -d option." -b tags.txt -f reads_1.fq -d
expect_error "ambiguous -F" "Ambiguous -F option." -b tags.txt -F ilm -f reads_1.fq
expect_error "unknown option" "Unknown option." -b tags.txt -x -f reads_1.fq
expect_error "missing read file" "Error: Cannot open input sequence files. none.fq" -b tags.txt -F STDFQ -f none.fq
printf 'Format 5\nt ACGTAC\n' > "$d/nodist.txt"
expect_error "no Distance" "Error: Missing Distance record." -b nodist.txt -F STDFQ -f reads_1.fq
printf 'Distance 3\nt ACGTAC\n' > "$d/noformat.txt"
expect_error "no Format" "Error: Missing Format record." -b noformat.txt -F STDFQ -f reads_1.fq
printf 'Distance 3\nFormat 5\nt ACGTAC\nu ACGTA\n' > "$d/lengths.txt"
expect_error "tag lengths" "All bar code tags should be the same length, first tag was 6, this tag is 'ACGTA'." -b lengths.txt -F STDFQ -f reads_1.fq
printf 'Distance 3\nFormat H\nt ACGTAC\n' > "$d/header.txt"
expect_error "header tags of STDFQ" "Error: Header tags only work with ILMFQ and ILM1.8 File formats." -b header.txt -F STDFQ -f reads_1.fq
mkdir -p "$d/sub" && cp "$d/reads_1.fq" "$d/sub/"
expect_error "two inputs, one output name" "would both be written to demux files named reads_1.fq.fq" -b tags.txt -F STDFQ -f reads_1.fq sub/reads_1.fq
expect_error "output folder missing" "Error creating folder nowhere/" -b tags.txt -d nowhere -F STDFQ -f reads_1.fq
printf 'r1\tACGTACGGGG\tIIIIIIIIII\n' > "$d/reads.tsv"
expect_error "tab-separated input" "cannot write TSV input" -b tags.txt -F TSV -f reads.tsv
head -n 8 "$TMP/index/s_1_2_qseq.txt" > "$TMP/index/short_qseq.txt"
(cd "$TMP/index" && "$bin" -b tags.txt -d out -F QSEQ -f s_1_1_qseq.txt -i short_qseq.txt > /dev/null 2> err; echo $? > status)
[ "$(cat "$TMP/index/status")" = 255 ] && grep -qF "Error: Index-read file short_qseq.txt ends before read file s_1_1_qseq.txt." "$TMP/index/err" \
  || bad "index-read file ending first"
# a write that fails: the tag's file is the full device
mkdir -p "$d/full/ACGTAC"
ln -s /dev/full "$d/full/ACGTAC/reads_1.fq.fq"
expect_error "write failure" "Error writing demux file full/ACGTAC/reads_1.fq.fq - No space left on device" -b tags.txt -d full -F STDFQ -f reads_1.fq
ln -s /dev/full "$d/full/ACGTAC/reads_1.fq.fq.gz"
expect_error "gzip write failure" "Error writing demux file full/ACGTAC/reads_1.fq.fq.gz" -b tags.txt -d full --GZIP -F STDFQ -f reads_1.fq

# a standard output that cannot be written fails the run
got=0; (cd "$d" && "$bin" -b tags.txt -d out -F STDFQ -f reads_1.fq > /dev/full 2> "$TMP/full.err") || got=$?
[ "$got" = 255 ] && grep -qF "teskbarcode: Error writing output: No space left on device" "$TMP/full.err" || bad "report to a full disk: status $got"

# version and usage
[ "$("$bin" version)" = 1.00 ] || bad "version"
got=0; "$bin" --help > "$TMP/usage" || got=$?
[ "$got" = 255 ] && grep -q "^ -b tagfile          Specifies the bar code tag file.$" "$TMP/usage" || bad "usage"
end_checks
echo "teskbarcode: all checks passed"
