# tesksort -n: records that tie under the name order keep their input order,
# so the output does not depend on the sort memory (-m). teskutil bgzf of an
# empty input writes the 28-byte end-of-file block in every mode.
. "$TESK_TESTS/cli/lib.sh"
B=$TESK_BIN
cd "$TMP"
python3 - <<'PY'
out = ["@HD\tVN:1.6\tSO:unsorted", "@SQ\tSN:c1\tLN:100000"]
for i in range(60000):
    # 50 names, each on 1200 records that differ only in their XI tag.
    out.append("r%d\t4\t*\t0\t0\t*\t*\t0\t0\t%s\t%s\tXI:i:%d" % (i % 50, "ACGT" * 25, "I" * 100, i))
open("tie.sam", "w").write("\n".join(out) + "\n")
PY
samtools view -b -o tie.bam tie.sam || fail "samtools"
# What a stable name sort gives: names in order, each name's records in input order.
samtools view tie.bam | LC_ALL=C sort -s -t $'\t' -k1,1 >want
for m in 1G 4M 1M; do
  "$B/tesksort" -n -m $m -o n$m.bam tie.bam 2>log || { cat log >&2; fail "-n -m $m"; }
  samtools view n$m.bam | cmp -s - want || fail "-n -m $m: ties out of input order"
done

# Inputs that claim to be sorted are checked while they are merged: another
# tool's name order (r2 before r10) or a coordinate order broken after the
# header was written is an error naming the file, never a merge out of order.
sq='@SQ	SN:c1	LN:1000'
rec() { printf '%s	0	c1	%d	60	4M	*	0	0	ACGT	IIII
' "$1" "$2"; }
{ printf "@HD	VN:1.6	SO:queryname
$sq
"; rec r1 5; rec r2 9; rec r10 1; } | samtools view -b -o natural.bam - || fail "samtools"
{ printf "@HD	VN:1.6	SO:coordinate
$sq
"; rec a 5; rec b 90; rec c 40; } | samtools view -b -o coord.bam - || fail "samtools"
while IFS='|' read -r what opts file msg; do
  expect_run 255 "$what" "$B/tesksort" $opts -o out.bam $file
  grep -qF "tesksort: Error: $file is not sorted by $msg" err || { cat err >&2; fail "$what: message"; }
  [ ! -e out.bam ] || fail "$what: an output file was left"
done <<LIST
name order of another tool|-n|natural.bam|read name
coordinates out of order|-m 64M|coord.bam|coordinate
assumed sorted|-a|coord.bam|coordinate
LIST
# The same files sorted for real are fine.
"$B/tesksort" -n -f -o out.bam natural.bam 2>err || { cat err >&2; fail "-n -f"; }
[ "$(samtools view out.bam | cut -f1 | paste -sd,)" = r1,r10,r2 ] || fail "-n -f: order"

for mode in "" -1 "-b 128" "-b 16" "-c 1"; do
  "$B/teskutil" bgzf $mode </dev/null >e.gz 2>err || { cat err >&2; fail "bgzf $mode: status"; }
  [ "$(od -An -tx1 e.gz | tr -d ' \n')" = 1f8b08040000000000ff0600424302001b0003000000000000000000 ] \
    || fail "bgzf $mode: empty input is not the end-of-file block"
  gzip -t e.gz || fail "bgzf $mode: gzip -t"
done
echo ok
