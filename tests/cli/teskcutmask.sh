#!/bin/bash
# teskcutmask: fragment masking by case only (checked with seqtk and samtools
# faidx on the output), output order and line length, argument and site-list
# errors, and the pipeline teskutil tag -> teskcutmask -> teskindex on an
# index whose titles carry M5 tags.
source "$TESK_TESTS/cli/lib.sh"
B="$TESK_BIN"
T=$TMP
cd "$T"

python3 - <<'PY'
import random
random.seed(5)
def rnd(n): return ''.join(random.choice('ACGT') for _ in range(n))
with open('ref.fa', 'w') as f:
    f.write('>chr1 first\n' + rnd(500) + '\n')
    f.write('>chr2\n' + rnd(130) + '\n')
    f.write('>chr3\n' + rnd(300) + '\n')
PY
"$B/teskindex" -k 8 -s 1 ref.kdx ref.fa > /dev/null 2>&1 || fail "index build"

# Masking: sites at 100 and 300 on a 500-base sequence.
printf 'chr1 100\nchr1 300\n' > sites
mask() {  # maxlength -> out.fa
    "$B/teskcutmask" ref.kdx "$1" < sites > out.fa 2> err || fail "teskcutmask $1: $(cat err)"
    samtools faidx out.fa || fail "samtools cannot index the output for $1"
    [ "$(seqtk seq -U out.fa | tail -1)" = "$(samtools faidx ref.fa chr1 | seqtk seq -U - | tail -1)" ] ||
        fail "maxlength $1 changed more than letter case"
}
region() { samtools faidx out.fa "chr1:$1" | grep -v '^>' | tr -d '\n'; }
mask 250
region 1-500 | grep -q '[acgt]' && fail "maxlength 250: lower case found"
mask 150
region 1-103 | grep -q '[acgt]' && fail "maxlength 150: 1-103 not upper case"
region 104-500 | grep -q '[ACGT]' && fail "maxlength 150: 104-500 not lower case"
mask 100
region 1-500 | grep -q '[ACGT]' && fail "maxlength 100: upper case found"
[ "$(grep -c '^>' out.fa)" = 1 ] || fail "sequences without sites were written"
awk '!/^>/ && length($0) != 60' out.fa | head -n -1 | grep -q . && fail "lines other than the last are not 60 letters"

# Sites of one sequence may be close: no base is written twice.
printf 'chr1 10\nchr1 12\nchr1 13\n' > sites
"$B/teskcutmask" ref.kdx 1 < sites > out.fa 2> err || fail "close sites: $(cat err)"
[ "$(grep -v '^>' out.fa | tr -d '\n' | wc -c)" = 500 ] || fail "close sites: wrong number of letters"

# Order of first appearance; a 130-letter sequence in lines of 60, 60 and 10.
printf 'chr2 5\nchr1 7\n' > sites
"$B/teskcutmask" ref.kdx 250 < sites > out.fa 2> err || fail "two sequences"
[ "$(grep '^>' out.fa | tr '\n' ' ')" = ">chr2 >chr1 " ] || fail "sequence order: $(grep '^>' out.fa)"
[ "$(sed -n '2,4p' out.fa | awk '{ printf "%d ", length($0) }')" = "60 60 10 " ] || fail "line lengths"

# An empty list writes nothing.
"$B/teskcutmask" ref.kdx 250 < /dev/null > out.fa || fail "empty list status"
[ -s out.fa ] && fail "empty list wrote output"

# Arguments.
"$B/teskcutmask" --help > out 2>&1; rc=$?
[ $rc -eq 0 ] && grep -q '^teskcutmask V1.0$' out || fail "--help"
for args in "" "ref.kdx" "ref.kdx 250 x"; do
    "$B/teskcutmask" $args < /dev/null > out 2> err; rc=$?
    [ $rc -eq 255 ] && grep -q 'Wrong number of arguments for teskcutmask' err || fail "args '$args': $rc"
done
for m in 0 abc -3; do
    "$B/teskcutmask" ref.kdx $m < /dev/null > out 2> err; rc=$?
    [ $rc -eq 255 ] && grep -q 'Maxlength should be >0' err || fail "maxlength $m: $rc"
done

# Site-list errors name the line and stop with status 255.
while IFS='|' read -r list msg; do
    printf "$list" > sites
    "$B/teskcutmask" ref.kdx 250 < sites > out 2> err; rc=$?
    [ $rc -eq 255 ] || fail "list '$list': status $rc"
    grep -qF "$msg" err || fail "list '$list': message $(cat err)"
done <<'CASES'
chr1 5\nchr1\t9\n|teskcutmask: Error on line 2 didn't find a delimiter 'chr1	9'.
chr1 5\nchrX 9\n|Error on line 2: sequence chrX is not in the index.
chr1 0\n|Error on line 1: position 0 is below 1.
chr1 501\n|Error on line 1: position 501 is past the end of chr1 (500 bases).
chr1 5\nchr1 x12\n|Error on line 2: position 'x12' is not a number.
chr1 50\nchr1 20\n|Error on line 2: position 20 is not above the previous site 50.
chr1 5\nchr2 5\nchr1 90\n|Error on line 3: sequence chr1 appears again after other sequences.
CASES

# Pipeline on an index built with -5, with the sort the usage prints: the tag
# search prints the names without the M5 tag that -5 appends after a tab;
# teskcutmask finds them and the masked FASTA indexes again with the same digests.
"$B/teskindex" -5 -k 8 -s 1 m5.kdx ref.fa > /dev/null 2>&1 || fail "-5 index"
"$B/teskutil" tag m5.kdx CCGG 2> /dev/null | sort -k 1,1 -k2,2n > ccgg.tsv
[ -s ccgg.tsv ] || fail "no CCGG sites found"
grep -q "M5:" ccgg.tsv && fail "site names carry the M5 tag"
"$B/teskcutmask" m5.kdx 60 < ccgg.tsv > masked.fa 2> err || fail "pipeline teskcutmask: $(cat err)"
"$B/teskindex" -b -m -5 -k 8 -s 1 masked.kdx masked.fa > /dev/null 2> err || fail "pipeline teskindex: $(cat err)"
[ "$("$B/isteskindex" -p masked.kdx)" = 1 ] || fail "masked index is not a bisulphite index"
grep -q '[acgt]' masked.fa && grep -q '[ACGT]' masked.fa || fail "pipeline output is not mixed case"
"$B/teskutil" headers m5.kdx | grep -o 'M5:[0-9a-f]*' | sort > m5.before
"$B/teskutil" headers masked.kdx | grep -o 'M5:[0-9a-f]*' | sort > m5.after
[ -s m5.after ] && comm -13 m5.before m5.after | grep -q . && fail "masked sequences got other digests"
echo ok
