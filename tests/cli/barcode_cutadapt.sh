#!/usr/bin/env bash
# teskbarcode's counts against cutadapt's demultiplexing (anchored 5' tags, at
# most one mismatch, no indels) on reads whose tag bases all have quality 40:
# exact tags, one mismatch, two mismatches and reads of no tag.
set -u
. "$TESK_TESTS/cli/lib.sh"
command -v cutadapt > /dev/null || fail "cutadapt is not installed (make deps installs it)"
d=$TMP/c
python3 "$TESK_TESTS/cli/barcode_fixture.py" "$d" stdfq 5 --q30 --repeat=50 || fail "fixture"
cd "$d"
awk '$1 != "Distance" && $1 != "Format" && $1 !~ /^#/ { printf ">%s\n%s\n", $1, $2 }' tags.txt > tags.fa
mkdir -p cut out
cutadapt -e 1 --no-indels -g ^file:tags.fa -o "cut/{name}.fq" reads_1.fq > cut.log 2>&1 || { cat cut.log; fail "cutadapt"; }
"$TESK_BIN/teskbarcode" -b tags.txt -d out -F STDFQ -f reads_1.fq > report 2> err || { cat err; fail "teskbarcode"; }
while read -r id tag count; do
  [ "$id" = ID ] && continue
  name=$id; [ "$id" = NC ] && name=unknown
  theirs=$(( $(wc -l < "cut/$name.fq") / 4 ))
  [ "$count" = "$theirs" ] || bad "$id: teskbarcode $count, cutadapt $theirs"
done < <(sed -n '/^ID\tTag\tCount$/,/^NC\t/p' report)
end_checks
echo "teskbarcode and cutadapt: the same counts"
