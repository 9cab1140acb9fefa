# Every program that opens an index runs the aligner's loader checks: a flipped
# byte in the sequence table or in the bases is refused with the loader's
# message, never a crash or silently wrong output.
. "$TESK_TESTS/cli/lib.sh"
B=$TESK_BIN
cd "$TMP"
python3 - <<'PY'
import random
rng = random.Random(5)
with open("ref.fa", "w") as f:
    for name in ("chr1", "chr2"):
        s = "".join(rng.choice("ACGT") for _ in range(3000))
        f.write(">%s\n%s\n" % (name, s))
PY
"$B/teskindex" -k 8 -s 1 ref.kdx ref.fa >/dev/null 2>&1 || fail "teskindex"
"$B/teskutil" tag ref.kdx CCGG 2>/dev/null | sort -k 1,1 -k2,2n >sites
# flip NAME OFFSET-EXPRESSION: a copy of the index with one byte inverted.
python3 - <<'PY'
import sys
sys.path.insert(0, __import__("os").environ["TESK_TESTS"])
import kdxdump
k = kdxdump.Kdx("ref.kdx")
for name, off in (("length", k.seq_off + 4), ("lengthhigh", k.seq_off + 7), ("start", k.seq_off + 16),
                  ("base", k.bases_off + 100)):
    d = bytearray(k.data)
    d[off] ^= 0x80 if name != "base" else 0x11
    open(name + ".kdx", "wb").write(d)
PY
for damage in length lengthhigh start base; do
  while IFS='|' read -r what cmd; do
    got=0
    sh -c "$cmd" <sites >out 2>err || got=$?
    [ $got = 255 ] || { cat err >&2; fail "$damage/$what: status $got"; }
    grep -q "does not appear to be a valid teskindex" err || { cat err >&2; fail "$damage/$what: message"; }
  done <<LIST
sequence|"$B/teskutil" sequence $damage.kdx
region|"$B/teskutil" sequence $damage.kdx chr2 10 20
headers|"$B/teskutil" headers $damage.kdx
tag|"$B/teskutil" tag $damage.kdx CCGG
kmers|"$B/teskutil" kmers $damage.kdx 2
cutmask|"$B/teskcutmask" $damage.kdx 150
LIST
done

# A last sequence moved into the zero padding after the genome would let a
# window read past the image: refused (code 23). A real 10-base reference
# keeps its padding and aligns.
python3 - <<'PY'
import struct, sys
sys.path.insert(0, __import__("os").environ["TESK_TESTS"])
import kdxdump
k = kdxdump.Kdx("ref.kdx")
d = bytearray(k.data)
last = k.seq_off + 16 * (k.nseq - 1)
struct.pack_into("<QI", d, last, k.seqlength - 3, 3)
struct.pack_into("<H", d, 20, 0)  # no checksum: the record check alone must refuse it
open("padding.kdx", "wb").write(d)
PY
printf '@r1\nACGTTGCAAC\n+\nIIIIIIIIII\n' >tiny.fq
expect_run 255 "record in the end padding" "$B/teskalign" -d padding.kdx -f tiny.fq -F STDFQ
grep -q "padding.kdx does not appear to be a valid teskindex. Code 23" err || { cat err >&2; fail "end padding: message"; }
printf '>tiny\nACGTTGCAAC\n' >tiny.fa
"$B/teskindex" tiny.kdx tiny.fa >/dev/null 2>&1 || fail "teskindex of a 10-base reference"
expect_run 0 "10-base reference" "$B/teskalign" -d tiny.kdx -f tiny.fq -F STDFQ -o SAM
grep -q "^r1	0	tiny	1	.*	10M	" out || { cat out >&2; fail "10-base reference: the read did not align"; }

# A colour-space index has no base-4 table: tag refuses it as it refuses a bisulphite one.
"$B/teskindex" -c -k 8 -s 1 col.kdx ref.fa >/dev/null 2>&1 || fail "teskindex -c"
expect_run 255 "tag on a colour index" "$B/teskutil" tag col.kdx CCGG
grep -q "tag search needs a nucleotide index" err || fail "tag on a colour index: message"
[ ! -s out ] || fail "tag on a colour index printed sites"
echo ok
