# Hostile BAM streams through every program that reads BAM (the read probe,
# tesksort, teskalign -F BAM): an absurd record block size or reference list is
# an error with the reader's message, never an uncaught exception, a huge
# allocation, a header written with a wrapped length or a read past a buffer.
. "$TESK_TESTS/cli/lib.sh"
B=$TESK_BIN
cd "$TMP"
python3 - <<'PY'
import os, sys
sys.path.insert(0, os.environ["TESK_TESTS"] + "/cli")
import mkbam
cases = {
    "block-size-max": mkbam.header() + mkbam.GOOD + mkbam.record(block_size=0x7fffffff),
    "ref-count-max": mkbam.header(n_ref=0x7fffffff),
    "ref-length-negative": mkbam.header(refs=((b"chr1", -100),)) + mkbam.GOOD,
    "ref-id-outside": mkbam.header() + mkbam.record(name=b"farref", refID=5, pos=10, flag=0),
}
for name, data in cases.items():
    open(name + ".raw", "wb").write(data)
open("ref.fa", "w").write(">chr1\n" + "ACGTTGCAAGGCTTAC" * 40 + "\n")
PY
"$B/teskindex" -k 8 -s 1 ref.kdx ref.fa >/dev/null 2>&1 || fail "teskindex"
asan=$(ldd "$B/tesksort" | grep -i asan || true)
# case|expected message (a fixed string)
while IFS='|' read -r c msg; do
  bgzip -c $c.raw >$c.bam
  for prog in probe sort align; do
    case $prog in
    probe) cmd=("$TESK_PROBES/bamprobe" view $c.bam);;
    sort) cmd=("$B/tesksort" -m 64M -o out.bam $c.bam);;
    align) cmd=("$B/teskalign" -d ref.kdx -F BAM -o SAM -f $c.bam);;
    esac
    rm -f out.bam
    got=0
    # 2 GB of address space is far more than any of these needs (a sanitizer
    # build reserves terabytes of shadow memory: no bound there).
    ( [ -n "$asan" ] || ulimit -v 2000000; exec "${cmd[@]}" ) >out 2>err || got=$?
    [ $prog = probe ] && [ $c = ref-id-outside ] && continue  # the probe does not check references
    [ $got = 255 ] || { cat err >&2; fail "$c/$prog: status $got, expected 255"; }
    grep -qF "$msg" err || { cat err >&2; fail "$c/$prog: message"; }
    grep -qi "sanitizer\|runtime error\|terminate called" err && { cat err >&2; fail "$c/$prog: crash report"; }
    [ ! -e out.bam ] || ! samtools view -H out.bam 2>/dev/null | grep -q "LN:4294967196" || fail "$c/$prog: wrapped length"
  done
done <<LIST
block-size-max|record too long
ref-count-max|while processing @SQ records
ref-length-negative|Invalid reference length -100
LIST
bgzip -c ref-id-outside.raw >ref-id-outside.bam
expect_run 255 "reference id outside" "$B/tesksort" -m 64M -o out.bam ref-id-outside.bam
grep -qx "tesksort: Error: Reference id outside the file's reference list in record 'farref' of 'ref-id-outside.bam'." err \
  || { cat err >&2; fail "reference id outside: message"; }
echo ok
