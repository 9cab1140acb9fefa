#!/bin/bash
# teskutil fafilt and addns: fafilt keeps the contigs seqtk keeps, in the
# input's line layout, the same bytes to a pipe as to a file and from gzip or
# bzip2 input; addns pads and rewraps as the worked example gives.
set -uo pipefail
U="$TESK_BIN/teskutil"
. "$TESK_TESTS/cli/lib.sh"
T=$TMP

# contigs of 1 to 400 bases in lines of 60 or 70, lengths 149, 150 and 151
# among them, text before the first header, and a short last contig
python3 - "$T" <<'PY'
import random, sys
d = sys.argv[1]
rng = random.Random(114)
out = ["ACGTACGT"]
lengths = [rng.randint(1, 400) for _ in range(300)] + [149, 150, 151, 12]
for i, n in enumerate(lengths):
    s = "".join(rng.choice("ACGTN") for _ in range(n))
    w = rng.choice([60, 70])
    out.append(">ctg%d len=%d" % (i, n))
    out += [s[j:j + w] for j in range(0, n, w)]
open(d + "/in.fa", "w").write("\n".join(out) + "\n")
# the expected output of -l 150: every block of a kept contig as written
keep = ["ACGTACGT"]
i = 1
while i < len(out):
    j = i + 1
    while j < len(out) and not out[j].startswith(">"): j += 1
    if sum(len(x) for x in out[i + 1:j]) >= 150: keep += out[i:j]
    i = j
open(d + "/want150.fa", "w").write("\n".join(keep) + "\n")
PY
"$U" fafilt -l 150 "$T/in.fa" > "$T/f150.fa" 2>"$T/err" || fail "fafilt: status $?"
cmp -s "$T/f150.fa" "$T/want150.fa" || fail "fafilt -l 150 layout: $(diff "$T/f150.fa" "$T/want150.fa" | head -5)"
kept=$(grep -c '^>' "$T/want150.fa")
grep -q "^In.....        304$" "$T/err" && grep -q "^Out.... *$kept$" "$T/err" && grep -q "^Short.. *$((304 - kept))$" "$T/err" ||
  fail "fafilt counts: $(cat "$T/err")"
for l in 1 150 151 390; do
  "$U" fafilt -l $l "$T/in.fa" 2>/dev/null | tail -n +2 | seqtk seq - > "$T/ours.fa"
  seqtk seq -L $l "$T/in.fa" > "$T/seqtk.fa"
  cmp -s "$T/ours.fa" "$T/seqtk.fa" || fail "fafilt -l $l keeps other contigs than seqtk seq -L $l"
done
"$U" fafilt -l 150 "$T/in.fa" 2>/dev/null | cat > "$T/pipe.fa"
cmp -s "$T/pipe.fa" "$T/f150.fa" || fail "fafilt to a pipe differs from fafilt to a file"
gzip -c "$T/in.fa" > "$T/in.fa.gz"
bzip2 -c "$T/in.fa" > "$T/in.fa.bz2"
for z in gz bz2; do
  "$U" fafilt -l 150 "$T/in.fa.$z" 2>/dev/null | cmp -s - "$T/f150.fa" || fail "fafilt on .$z input"
  "$U" addns -n 7 "$T/in.fa.$z" 2>/dev/null | cmp -s - <("$U" addns -n 7 "$T/in.fa" 2>/dev/null) || fail "addns on .$z input"
done
# two files are one stream; a missing file ends with status 255 after the earlier output
"$U" fafilt -l 150 "$T/in.fa" "$T/nope.fa" > "$T/two.fa" 2>"$T/err"
[ $? = 255 ] || fail "fafilt missing file: status"
grep -q "^Error opening fasta file '$T/nope.fa'$" "$T/err" || fail "fafilt missing file: $(cat "$T/err")"
cmp -s "$T/two.fa" "$T/f150.fa" || fail "fafilt: output before the missing file"

# addns: the worked example, -n 0, two contigs without end Ns, 60 a line
printf '>c1 desc\nNNNACGT\nNNACGTNNNN\n' > "$T/a.fa"
"$U" addns "$T/a.fa" > "$T/a.out" 2>"$T/a.err" || fail "addns: status"
want=$(python3 -c "s='N'*50+'ACGTNNACGT'+'N'*50; print('>c1 desc'); print('\n'.join(s[i:i+60] for i in range(0,len(s),60)))")
[ "$(cat "$T/a.out")" = "$want" ] || fail "addns example: $(cat "$T/a.out")"
grep -q "^N's added.....         93$" "$T/a.err" || fail "addns count: $(cat "$T/a.err")"
[ "$("$U" addns -n 0 "$T/a.fa" 2>/dev/null | tail -1)" = ACGTNNACGT ] || fail "addns -n 0"
printf '>a\nACGT\n>b\nGG\n' > "$T/b.fa"
"$U" addns "$T/b.fa" 2>"$T/b.err" > "$T/b.out" || fail "addns two contigs"
grep -q "^N's added.....        200$" "$T/b.err" && grep -q '^Avg. N.s/End.. 50.0$' "$T/b.err" || fail "addns two: $(cat "$T/b.err")"
"$U" addns -n 100 "$T/in.fa" 2>/dev/null | awk '!/^>/ && length($0) > 60 { bad = 1 } END { exit bad }' ||
  fail "addns writes lines longer than 60"

for sub in "fafilt -l 10" "addns"; do
  "$U" $sub "$T/in.fa" > /dev/full 2>"$T/err"
  [ $? = 255 ] && grep -q "Error writing output" "$T/err" || fail "$sub > /dev/full: $(cat "$T/err")"
done
echo "teskutil_fasta: ok"
