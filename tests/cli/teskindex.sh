#!/bin/bash
# teskindex end to end: every index kind checked bucket by bucket against an
# independent decoder, MD5 tags against samtools, compressed input,
# reproducibility, isteskindex on the results, and the error paths.
source "$TESK_TESTS/cli/lib.sh"
B="$TESK_BIN"
D="python3 $TESK_TESTS/kdxdump.py"
T=$TMP
trap 'chmod -R u+w "$T"; rm -rf "$T"' EXIT
cd "$T"

python3 - <<'PY'
import random
random.seed(2)
with open('ref.fa', 'w') as f:
    s = ''.join(random.choice('ACGTacgtNRYn.') for _ in range(300))
    f.write('>s1 first sequence\n' + s[:150] + '\r\n' + s[150:] + '\n')
    f.write('>s2\n')
    s = ''.join(random.choice('ACGT') for _ in range(66000))
    for i in range(0, len(s), 70):
        f.write(s[i:i + 70] + '\n')
    f.write('>empty\n')
    f.write('>s3\tM5:' + 'x' * 32 + ' tail\n' + ''.join(random.choice('acgtACGTM') for _ in range(257)) + '\n')
PY
sed 's/\r$//' ref.fa > ref.unix.fa

# Every kind: the buckets hold exactly the positions computed from the FASTA.
while read -r opts; do
    "$B/teskindex" $opts -t 3 x.kdx ref.fa > /dev/null 2> err || fail "build $opts: $(cat err)"
    $D check x.kdx ref.fa $(echo "$opts" | sed 's/-k //; s/-s //') || fail "index differs from the FASTA for $opts"
done <<'OPTS'
-k 6 -s 1
-k 7 -s 3 -m
-k 6 -s 2 -b
-k 7 -s 1 -b -m
-k 6 -s 1 -c
OPTS

# Kinds through isteskindex.
"$B/teskindex" -k 8 -s 1 n.kdx ref.fa > /dev/null 2>&1 || fail "nucleotide build"
"$B/teskindex" -k 8 -s 1 -b b.kdx ref.fa > /dev/null 2>&1 || fail "bisulphite build"
"$B/teskindex" -k 8 -s 1 -c c.kdx ref.fa > /dev/null 2>&1 || fail "colour build"
for kind in n:0 b:1 c:2; do
    f=${kind%:*}.kdx; want=${kind#*:}
    "$B/isteskindex" "$f"; rc=$?
    [ $rc -eq "$want" ] || fail "isteskindex $f status $rc, want $want"
    [ "$("$B/isteskindex" -p "$f")" = "$want" ] || fail "isteskindex -p $f"
done
cp n.kdx pad.kdx; head -c 4096 /dev/zero >> pad.kdx
[ "$("$B/isteskindex" -p pad.kdx)" = 0 ] || fail "4096 padding bytes refused"
head -c 1 /dev/zero >> pad.kdx
[ "$("$B/isteskindex" -p pad.kdx)" = -16 ] || fail "4097 padding bytes accepted"
cp n.kdx flip.kdx
printf '\x55' | dd of=flip.kdx bs=1 seek=5000 conv=notrunc 2> /dev/null
out=$("$B/isteskindex" -p flip.kdx 2> err); rc=$?
[ "$out" = -19 ] && [ $rc -eq 255 ] || fail "flipped byte: '$out' status $rc"
grep -q 'Checksum error on Index. Possible file system error.' err || fail "checksum message"

# Sequences, bases and header texts.
$D seqs n.kdx --bases > seqsb
sed -n '1~2p' seqsb > seqs
sed -n '2~2p' seqsb > stored
grep -qx '0 1 300 >s1 first sequence' seqs || fail "first record: $(head -1 seqs)"
grep -qx '1 302 66000 >s2' seqs || fail "second record starts after one separator"
grep -qx '2 66303 0 >empty' seqs || fail "empty sequence record"
awk '/^>/ { if (n++) print s; s = ""; next } { s = s $0 } END { print s }' ref.unix.fa | tr 'a-z.' 'A-ZN' > want
cmp -s stored want || fail "stored bases differ from the FASTA"

# MD5 tags agree with samtools dict; an existing tag keeps its place.
"$B/teskindex" -k 8 -s 1 -5 m.kdx ref.fa > /dev/null 2>&1 || fail "-5 build"
samtools dict ref.unix.fa 2> /dev/null | awk -F'\t' '/^@SQ/ { for (i = 1; i <= NF; i++) if ($i ~ /^M5:/) print $i }' > want.m5
$D seqs m.kdx > mseqs
grep -o 'M5:[0-9a-f]*' mseqs > got.m5
# samtools digests '.' as itself; the index stores it as N, so only s1 may differ.
diff <(tail -n +2 want.m5) <(tail -n +2 got.m5) > /dev/null || fail "M5 tags differ from samtools dict"
grep -q "^3 .* >s3	M5:$(sed -n 4p want.m5 | cut -c4-) tail$" mseqs || fail "existing M5 tag not replaced in place"
[ "$(grep -c . got.m5)" = 4 ] || fail "not every header got an M5 tag"

# Compressed input, thread counts and repeated builds give the same bytes.
gzip -c ref.fa > ref.fa.gz; bzip2 -c ref.fa > ref.fa.bz2
"$B/teskindex" -k 8 -s 1 -t 1 -n n.kdx g.kdx ref.fa.gz > /dev/null 2>&1 || fail "gzip build"
"$B/teskindex" -k 8 -s 1 -t 8 -n n.kdx z.kdx ref.fa.bz2 > /dev/null 2>&1 || fail "bzip2 build"
cmp -s n.kdx g.kdx || fail "gzip input or one thread gives another index"
cmp -s n.kdx z.kdx || fail "bzip2 input or eight threads gives another index"

# A title at the very end of a file without a line end; "null" is skipped.
printf '>t1\nACGTACGTAC\n>t2 last' > tail.fa
"$B/teskindex" -k 6 -s 1 tail.kdx tail.fa null > /dev/null 2>&1 || fail "title at end of file"
$D seqs tail.kdx | grep -qx '1 12 0 >t2 last' || fail "title at end of file: $($D seqs tail.kdx)"

# Automatic k and step.
"$B/teskindex" -k 14 auto.kdx ref.fa > /dev/null 2> err || fail "auto build"
grep -q '^# Building with \([0-9]\|1[0-4]\)-mer and step of [0-9] bp.$' err || fail "automatic k above -k: $(cat err)"
"$B/teskindex" -s 2 auto.kdx ref.fa > /dev/null 2> err || fail "auto build -s"
grep -q 'step of [2-8] bp' err || fail "automatic step below -s"

# Step and k from the input size, with sparse files standing in for large
# inputs (the build then stops at once: they do not hold FASTA).
for f in big20:20000000000 big40:40000000000 big1g:1000000001 one1g:1000000000; do
    printf 'x\n' > "${f%:*}.fa"; truncate -s "${f#*:}" "${f%:*}.fa"
done
"$B/teskindex" -k 14 -s 1 x.kdx big20.fa > /dev/null 2> err
grep -q 'Warning: Adjusting s to 5 due to large reference sequence.' err || fail "20 GB input: no step adjustment"
grep -q 'Building with' err && fail "20 GB input with -k and -s printed the automatic choice"
"$B/teskindex" -k 14 -s 1 x.kdx big40.fa > /dev/null 2> err; rc=$?
[ $rc -eq 255 ] && grep -q 'Maximum sequence file length for Teskindex is 20Gbyte, your files are 37.3G bytes.' err ||
    fail "40 GB input: $rc $(cat err)"
"$B/teskindex" x.kdx big1g.fa > /dev/null 2> err
grep -q 'step of [2-8] bp' err || fail "just over 10^9 bytes does not start at step 2: $(cat err)"
# At step 1 a gigabyte of input needs about 5 GB; smaller hosts choose a larger step.
if [ "$(awk '/^MemTotal/ { print $2 }' /proc/meminfo)" -gt 8000000 ]; then
    "$B/teskindex" x.kdx one1g.fa > /dev/null 2> err
    grep -q 'step of 1 bp' err || fail "10^9 bytes does not start at step 1: $(cat err)"
fi
rm -f big20.fa big40.fa big1g.fa one1g.fa

# Output lines.
"$B/teskindex" -k 8 -s 1 -b out.kdx ref.fa > out 2> err || fail "build for output lines"
grep -qx '# Creating [0-9]* indexing threads.' out || fail "thread line on stdout"
grep -qx '# teskindex (3.9) - Universal k-mer index constructor.' err || fail "banner"
grep -qx '# teskindex -k 8 -s 1 -b out.kdx ref.fa ' err || fail "argument line"
grep -qx '# For Bisulphite treated DNA (Methylation Mode Index).' err || fail "kind line"
grep -q '^# Index memory size  *[0-9.]*Gbyte.$' err && grep -qx '# Done.' err || fail "closing lines"

# Errors: message and status.
check() {  # want-status grep-pattern args...
    local want=$1 pat=$2; shift 2
    "$B/teskindex" "$@" > so 2> se; local rc=$?
    [ $rc -eq "$want" ] || fail "teskindex $*: status $rc, want $want"
    grep -q -- "$pat" so se || fail "teskindex $*: no '$pat' in: $(cat so se)"
}
printf 'ACGT\n' > nofasta.fa
printf '>a\nACGT\n>b\nAC-T\n' > badcode.fa
printf '>dup x\nACGT\n' > dup1.fa; printf '>dup y\nACGT\n' > dup2.fa
printf '>m\tM5:abc\nACGT\n' > shortm5.fa
: > empty.fa
check 0 'Usage:' --help
check 255 "Unknown option \`-?'." --HELP x.kdx ref.fa
check 255 "Unknown option \`-x'." -x x.kdx ref.fa
check 255 "Unknown option \`-k'." x.kdx ref.fa -k
check 255 'For full list of options enter' -t -1 x.kdx ref.fa
check 255 'The number of threads (-t -1) cannot be negative.' -t -1 x.kdx ref.fa
# Numeric values are read whole: a text, a suffix, an empty value, an
# overflow or a sign is refused before anything is built.
while read -r opt val; do
    [ "$val" = "''" ] && val=
    check 255 "teskindex: Error: Expecting a non-negative integer for $opt, not '$val'." $opt "$val" -s 1 bad.kdx ref.fa
    grep -q 'For full list of options enter' se || fail "teskindex $opt '$val': no help line"
    [ -e bad.kdx ] && fail "teskindex $opt '$val' wrote an index"
done <<'BAD'
-k abc
-k 2x
-k ''
-k 99999999999
-k -8
-k +8
-s 2x
-s 1.5
-t 4threads
-t 3000000000
BAD
check 255 'Please supply an index filename and at least one sequence file' x.kdx
check 255 'k-mer size should be in range 6 to 15' -k 16 -s 1 x.kdx ref.fa
check 255 'k-mer size should be in range 6 to 19' -b -k 20 -s 1 x.kdx ref.fa
check 255 'Bisulphite and Colour Space cannot be used together' -b -c -k 12 -s 1 x.kdx ref.fa
check 255 "step size 's' should be in range 1 to 8" -k 8 -s 9 x.kdx ref.fa
check 255 'does not appear to be in fasta format' -k 8 -s 1 x.kdx nofasta.fa
check 255 'Error: Invalid NA code in badcode.fa at line 3.' -k 8 -s 1 x.kdx badcode.fa
check 255 'Error: Duplicate FASTA sequence dup in file dup2.fa.' -k 8 -s 1 x.kdx dup1.fa dup2.fa
check 255 'Error: M5 tag in shortm5.fa at line 1 is followed by fewer than 32 characters.' -5 -k 8 -s 1 x.kdx shortm5.fa
check 255 'Error opening missing.fa.' -k 8 -s 1 x.kdx missing.fa
check 255 'No sequences found' -k 8 -s 1 x.kdx empty.fa
"$B/teskindex" > so 2> se; rc=$?
[ $rc -eq 0 ] && grep -q 'Usage:' se && ! grep -q 'Usage:' so || fail "no arguments: usage on stderr, status 0"

# A failed rebuild leaves the existing index untouched and no temporary file.
cp n.kdx keep.kdx
check 255 'Invalid NA code' -k 8 -s 1 keep.kdx badcode.fa
cmp -s n.kdx keep.kdx || fail "failed rebuild changed the existing index"
ls | grep -q 'keep.kdx.tmp' && fail "temporary file left behind"
mkdir ro; chmod 555 ro
if [ "$(id -u)" != 0 ]; then
    check 255 ' Error creating file ro/x.kdx' -k 8 -s 1 ro/x.kdx ref.fa
fi
echo ok
