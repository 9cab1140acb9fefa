#!/bin/bash
# Index queries of teskutil on an index built at test time: sequences and
# regions against samtools faidx, tag loci against a direct search, k-mer
# counts, header lists, the index report, and the refusals.
set -uo pipefail
U="$TESK_BIN/teskutil"
. "$TESK_TESTS/cli/lib.sh"
T=$TMP

python3 - "$T/ref.fa" <<'PY'
import random, sys
random.seed(3)
f = open(sys.argv[1], "w")
for name, l in [("chr1 first chromosome", 2500), ("chr2", 777), ("3", 150), ("chrM\tmito", 333)]:
    f.write(">" + name + "\n")
    s = "".join(random.choice("ACGT") for _ in range(l))
    for i in range(0, l, 70):
        f.write(s[i:i + 70] + "\n")
PY
"$TESK_BIN/teskindex" -k 8 -s 1 "$T/ref.kdx" "$T/ref.fa" > /dev/null 2>&1 || fail "teskindex step 1"
"$TESK_BIN/teskindex" -k 8 -s 2 "$T/ref2.kdx" "$T/ref.fa" > /dev/null 2>&1 || fail "teskindex step 2"
samtools faidx "$T/ref.fa" || fail "samtools faidx"

# Body lines of a FASTA text (headers dropped, joined).
body() { grep -v '^>' | tr -d '\n'; }

# Regions: teskutil arguments | samtools region | reverse strand | expected header
while IFS='|' read -r args region rev header; do
  "$U" sequence "$T/ref.kdx" $args > "$T/out" 2>/dev/null || fail "sequence $args: status $?"
  [ "$(head -1 "$T/out")" = "$header" ] || fail "sequence $args: header $(head -1 "$T/out")"
  if [ "$rev" = r ]; then
    samtools faidx -i "$T/ref.fa" "$region" > "$T/exp"
  else
    samtools faidx "$T/ref.fa" "$region" > "$T/exp"
  fi
  [ "$(body < "$T/out")" = "$(body < "$T/exp")" ] || fail "sequence $args differs from samtools faidx $region"
  awk 'NR > 1 && length($0) > 100 { exit 1 }' "$T/out" || fail "sequence $args: line longer than 100"
done <<'CASES'
chr1 100 200|chr1:100-200|f|>chr1:100..200
chr1 200 100|chr1:100-200|r|>chr1:200..100
chr1:200-100|chr1:100-200|r|>chr1:200..100
chr1:1-2500|chr1|f|>chr1 first chromosome
chr1 100 +10|chr1:100-109|f|>chr1:100..109
chr1 100 -10|chr1:91-100|r|>chr1:100..91
chr1:100--10|chr1:91-100|r|>chr1:100..91
chr2 9999|chr2:777-777|f|>chr2:777..777
chr2 5 2000|chr2:5-777|f|>chr2:5..777
chr1 2400 1|chr1:1-2400|r|>chr1:2400..1
3|3|f|>3
1|chr2|f|>chr2
mito|chrM|f|>chrM	mito
>chr2|chr2|f|>chr2
CASES

# 101 bases: two lines of 100 and 1.
[ "$("$U" sequence "$T/ref.kdx" chr1 100 200 2>/dev/null | awk 'NR > 1 { printf "%d ", length($0) }')" = "100 1 " ] \
  || fail "line split of 101 bases"

# The whole genome: every header line, bases in lines of 60.
"$U" sequence "$T/ref.kdx" > "$T/genome" 2>/dev/null || fail "whole genome status"
python3 - "$T/ref.fa" "$T/genome" <<'PY' || fail "whole genome differs"
import sys
recs = []
for line in open(sys.argv[1]):
    line = line.rstrip("\n")
    if line.startswith(">"): recs.append([line, ""])
    else: recs[-1][1] += line
exp = "".join(h + "\n" + "".join(s[i:i+60] + "\n" for i in range(0, len(s), 60)) for h, s in recs)
sys.exit(0 if open(sys.argv[2]).read() == exp else 1)
PY

# Headers: index, length (as samtools faidx), start, header text.
"$U" headers "$T/ref.kdx" > "$T/h" 2>/dev/null || fail "headers status"
[ "$(head -1 "$T/h")" = "$(printf 'I\tLength\tStart\tHeader')" ] || fail "headers title line"
cmp <(tail -n +2 "$T/h" | awk -F'\t' '{ print $1, $2 + 0 }') <(awk '{ print NR - 1, $2 }' "$T/ref.fa.fai") \
  || fail "headers lengths"
cmp <(tail -n +2 "$T/h" | cut -f4-) <(grep '^>' "$T/ref.fa") || fail "headers text"
"$U" n2mhdrs "$T/ref.kdx" > "$T/n2m" 2>/dev/null || fail "n2mhdrs status"
cmp "$T/n2m" <(printf '>chr1\t>chr1\n>chr2\t>chr2\n>3\t>3\n>chrM\tmito\t>chrM\tmito\n') || fail "n2mhdrs output"

# Tag loci agree with a direct search (a locus is indexed when a whole k-mer
# starts there), for step 1 and for step 2 through the one-base extensions.
for tag in ACGTA GGA T; do
  python3 - "$T/ref.fa" "$tag" 8 > "$T/exp" <<'PY'
import sys
seqs = []
for line in open(sys.argv[1]):
    line = line.rstrip("\n")
    # The name a tag search prints ends at the first blank or tab.
    if line.startswith(">"): seqs.append([line[1:].replace("\t", " ").split(" ")[0], ""])
    else: seqs[-1][1] += line
tag, K = sys.argv[2], int(sys.argv[3])
for n, s in seqs:
    for i in range(len(s) - K + 1):
        if s.startswith(tag, i): print(n, i + 1)
PY
  for idx in ref ref2; do
    "$U" tag "$T/$idx.kdx" "$tag" > "$T/got" 2>"$T/err" || fail "tag $tag $idx: status"
    cmp <(sort "$T/got") <(sort "$T/exp") || fail "tag $tag on $idx differs from a direct search"
    grep -q "^Found $(wc -l < "$T/exp") occurrences of $tag.$" "$T/err" || fail "tag $tag count line"
  done
done

# k-mer counts: k 1 gives four lines summing to the indexed positions; k 2
# agrees with a direct count over the indexed positions.
"$U" kmers "$T/ref.kdx" 1 > "$T/k1" 2>/dev/null || fail "kmers 1 status"
[ "$(tail -n +2 "$T/k1" | cut -f1 | tr -d '\n')" = ACGT ] || fail "kmers 1 words"
[ "$(tail -n +2 "$T/k1" | awk '{ s += $2 } END { print s }')" = $((2500 + 777 + 150 + 333 - 4 * 7)) ] || fail "kmers 1 sum"
"$U" kmers "$T/ref.kdx" 2 > "$T/k2" 2>/dev/null || fail "kmers 2 status"
python3 - "$T/ref.fa" "$T/k2" <<'PY' || fail "kmers 2 counts"
import sys, collections, itertools
seqs = []
for line in open(sys.argv[1]):
    if line.startswith(">"): seqs.append("")
    else: seqs[-1] += line.strip()
c = collections.Counter(s[i:i+2] for s in seqs for i in range(len(s) - 7))
exp = "k-mer\tFrequency\n" + "".join("%s\t%d\n" % ("".join(w), c["".join(w)]) for w in itertools.product("ACGT", repeat=2))
sys.exit(0 if open(sys.argv[2]).read() == exp else 1)
PY

# Index report of an intact index: stored and computed checksum agree.
"$U" index "$T/ref.kdx" > "$T/rep" 2>/dev/null || fail "index status"
grep -q '^K-mer Size  8$' "$T/rep" || fail "index report k"
[ "$(sed -n 's/^Checksum    //p' "$T/rep")" = "$(sed -n 's/^Original    //p' "$T/rep")" ] || fail "index checksum"

# Refusals: command | status | text on standard error
head -c 100 "$T/ref.kdx" > "$T/short.kdx"
head -c 5000 /dev/urandom > "$T/random.kdx"
while IFS='|' read -r cmd want text; do
  "$U" $cmd > /dev/null 2>"$T/err"
  rc=$?
  [ "$rc" = "$want" ] || fail "$cmd: status $rc, expected $want"
  grep -qF -- "$text" "$T/err" || fail "$cmd: message $(cat "$T/err")"
done <<CASES
sequence|255|Insufficient arguments for sequence function
sequence $T/ref.kdx 4|1|beyond the last sequence
sequence $T/ref.kdx 99999999999999999999|1|beyond the last sequence
sequence $T/ref.kdx chr|1|Two or more sequence headers match the expression 'chr'
sequence $T/ref.kdx chrX|1|No sequence headers match the expression 'chrX'
kmers $T/ref.kdx|255|Insufficient arguments for kmer function
kmers $T/ref.kdx 0|255|out of range
kmers $T/ref.kdx 9|255|out of range
kmers $T/ref.kdx x|255|out of range
tag $T/ref.kdx ACGTACGTA|255|is longer than the index k-mer length (8)
index $T/short.kdx|255|does not appear to be a valid teskindex
index $T/random.kdx|255|does not appear to be a valid teskindex
headers $T/random.kdx|255|does not appear to be a valid teskindex
index|255|Insufficient arguments for index function
CASES
# Bisulphite index: the C-to-T table and the G-to-A table each count the
# converted k-mers of every word.
"$TESK_BIN/teskindex" -k 8 -s 1 -b "$T/bs.kdx" "$T/ref.fa" > /dev/null 2>&1 || fail "teskindex -b"
"$U" kmers "$T/bs.kdx" 2 > "$T/bs2" 2>/dev/null || fail "kmers on a bisulphite index: status"
python3 - "$T/ref.fa" "$T/bs2" <<'PY' || fail "kmers on a bisulphite index: counts"
import sys, collections, itertools
seqs = []
for line in open(sys.argv[1]):
    if line.startswith(">"): seqs.append("")
    else: seqs[-1] += line.strip()
words = [s[i:i+2] for s in seqs for i in range(len(s) - 7)]
ct = collections.Counter(w.replace("C", "T") for w in words)
ga = collections.Counter(w.replace("G", "A") for w in words)
exp = "k-mer\tFrequency\n" + "".join("%s\t%d\t%d\n" % (w, ct[w.replace("C", "T")], ga[w.replace("G", "A")])
                                     for w in map("".join, itertools.product("ACGT", repeat=2)))
sys.exit(0 if open(sys.argv[2]).read() == exp else 1)
PY
"$U" tag "$T/bs.kdx" ACG > /dev/null 2>"$T/err"
[ $? = 255 ] && grep -q "needs a nucleotide index" "$T/err" || fail "tag on a bisulphite index should be refused"
echo "teskutil_index: ok"
