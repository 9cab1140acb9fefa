# Result files that cannot be written end the run with status 255 after their
# message: teskutil's index queries on a full disk, and teskalign's -K,
# --hpstats and amplicon BED files. A failed BED file is removed only when it
# is a regular file (never a device node that stood at the path).
. "$TESK_TESTS/cli/lib.sh"
B=$TESK_BIN
cd "$TMP"
python3 - <<'PY'
import random
rng = random.Random(3)
s = "".join(rng.choice("ACGT") for _ in range(4000))
open("ref.fa", "w").write(">chr1 one\n%s\n>chr2\n%s\n" % (s[:2500], s[2500:]))
with open("reads.fq", "w") as f:
    for i in range(20):
        p = rng.randrange(0, 2300)
        f.write("@r%d\n%s\n+\n%s\n" % (i, s[p:p + 100], "I" * 100))
open("panel.bed", "w").write("chr1\t100\t600\tamp1\t0\t+\t120\t580\n")
PY
"$B/teskindex" -k 8 -s 1 ref.kdx ref.fa >/dev/null 2>&1 || fail "teskindex"
# A full disk of our own (the device of /dev/full) where the system lets us
# make one: the BED file case runs only on it, so that no run can harm /dev/full.
full=/dev/full
own=
mknod full c 1 7 2>/dev/null && full=$TMP/full && own=1

while IFS='|' read -r what args; do
  expect_run 255 "teskutil $what" sh -c "\"$B/teskutil\" $args >\"$full\""
  grep -q "Error" err || { cat err >&2; fail "teskutil $what: no message"; }
done <<LIST
sequence|sequence ref.kdx
region|sequence ref.kdx chr2 10 20
headers|headers ref.kdx
n2mhdrs|n2mhdrs ref.kdx
tag|tag ref.kdx ACGT
kmers|kmers ref.kdx 2
index|index ref.kdx
LIST

align() { "$B/teskalign" -d ref.kdx -F STDFQ -f reads.fq -o SAM "$@"; }
while IFS='|' read -r what msg; do
  set -- $what
  expect_run 255 "teskalign $what" align "$@"
  grep -qF "$msg" err || { cat err >&2; fail "teskalign $what: message"; }
done <<LIST
-K $full|Error: Writing Quality Calibration file
--hpstats $full|Error: Writing Indel Stats file
-K nodir/k.txt|Error: Cannot open Quality Calibration file
--hpstats nodir/h.txt|Error: Cannot open Indel Stats file
--amplicons panel.bed nodir/a.bed|Unable to open 'nodir/a.bed' for write.
LIST
if [ -n "$own" ]; then
  expect_run 255 "teskalign BED file on a full disk" align --amplicons panel.bed "$full"
  grep -qF "Error: Writing Amplicon BED file" err || { cat err >&2; fail "BED file on a full disk: message"; }
  [ -c "$full" ] || fail "the amplicon writer removed the device at its path"
fi
echo ok
