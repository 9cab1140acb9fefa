# A full disk is waited for: teskutil bgzf and tesksort retry a write that
# fails with ENOSPC (the final flush and close included) and lose nothing;
# a disk that stays full fails the run with status 255, and tesksort then
# leaves no BAM file or index that looks like a result. The full disk is
# played by a preloaded stand-in for write(2) (tests/shim/fulldisk.cpp).
. "$TESK_TESTS/cli/lib.sh"
B=$TESK_BIN
SHIM=$TESK_PROBES/fulldisk.so
[ -f "$SHIM" ] || fail "no $SHIM"
# A sanitizer build wants its runtime first; the stand-in does not mind.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
cd "$TMP"
full() { LD_PRELOAD=$SHIM "$@"; }

head -c 400000 /dev/urandom | base64 >text
TESK_FULL_COUNT=3 full "$B/teskutil" bgzf <text >t.gz 2>err || { cat err >&2; fail "bgzf: status after a short full disk"; }
zcat t.gz | cmp -s - text || fail "bgzf: output differs after a short full disk"
expect_run 255 "bgzf on a disk that stays full" env TESK_FULL_COUNT=-1 TESK_FULL_CLOCK=1 LD_PRELOAD=$SHIM "$B/teskutil" bgzf <text
grep -qx "Error writing BAM file 'stdout' : No space left on device, aborting!" err || { cat err >&2; fail "bgzf: message"; }

python3 - <<'PY'
import random
rng = random.Random(9)
out = ["@HD\tVN:1.6\tSO:unsorted", "@SQ\tSN:c1\tLN:1000000"]
for i in range(30000):
    out.append("r%d\t0\tc1\t%d\t60\t50M\t*\t0\t0\t%s\t%s" % (i, rng.randrange(1, 999000),
               "".join(rng.choice("ACGT") for _ in range(50)), "I" * 50))
open("in.sam", "w").write("\n".join(out) + "\n")
PY
samtools view -b -o in.bam in.sam || fail "samtools"
"$B/tesksort" -m 64M -i -o want.bam in.bam 2>log || { cat log >&2; fail "tesksort"; }
TESK_FULL_COUNT=4 full "$B/tesksort" -m 64M -i -o got.bam in.bam 2>log || { cat log >&2; fail "tesksort: status after a short full disk"; }
cmp -s got.bam want.bam || fail "tesksort: output differs after a short full disk"
cmp -s got.bam.bai want.bam.bai || fail "tesksort: index differs after a short full disk"
samtools quickcheck got.bam || fail "tesksort: samtools quickcheck"
[ "$(samtools view -c got.bam c1:1000-200000)" = "$(samtools view -c want.bam c1:1000-200000)" ] || fail "tesksort: region"

expect_run 255 "tesksort on a disk that stays full" env TESK_FULL_COUNT=-1 TESK_FULL_CLOCK=1 LD_PRELOAD=$SHIM \
  "$B/tesksort" -m 64M -i -o bad.bam in.bam
grep -q "Error writing BAM file 'bad.bam' : No space left on device" err || { cat err >&2; fail "tesksort: message"; }
[ -z "$(ls bad.bam* 2>/dev/null)" ] || fail "tesksort left $(ls bad.bam*)"

# An interrupted sort leaves nothing either: it waits on a FIFO that is held open.
mkfifo fifo
"$B/tesksort" -m 64M -i -o int.bam fifo 2>/dev/null &
pid=$!
exec 3>fifo
for _ in $(seq 500); do [ -n "$(ls int.bam.tmp* 2>/dev/null)" ] && break; sleep 0.01; done
[ -n "$(ls int.bam.tmp* 2>/dev/null)" ] || fail "SIGTERM: no partial output to start with"
kill -TERM $pid
wait $pid && fail "SIGTERM: tesksort ended normally"
exec 3>&-
[ -z "$(ls int.bam* 2>/dev/null)" ] || fail "SIGTERM: tesksort left $(ls int.bam*)"
echo ok
