#!/bin/bash
# BAM index collected while writing: the BAI must answer idxstats and region
# queries exactly as one made by `samtools index` on the same file, also when
# poorly compressible buffers are split into several BGZF blocks.
set -euo pipefail
PROBE="$TESK_PROBES/bai_writer_probe"
. "$TESK_TESTS/cli/lib.sh"
T=$TMP

# Sorted SAM: reads on chr1 and chr2 (none on chr3), spliced reads spanning
# several 16 KiB windows, unmapped reads placed at their mate, unplaced reads
# at the end. A run of reads on chr2 carries 40-150 KB of random bytes each:
# buffers holding them do not compress into one block and are split, and
# reads begin after the split points.
python3 - "$T/in.sam" <<'PY'
import random, sys
random.seed(7)
refs = [("chr1", 300000), ("chr2", 120000), ("chr3", 50000)]
out = open(sys.argv[1], "w")
out.write("@HD\tVN:1.6\tSO:coordinate\n")
for n, l in refs:
    out.write("@SQ\tSN:%s\tLN:%d\n" % (n, l))
k = 0
def rec(ref, pos, flag, cigar, seq, extra=""):
    global k
    k += 1
    qual = "".join(chr(33 + random.randint(2, 40)) for _ in seq)
    out.write("r%d\t%d\t%s\t%d\t%d\t%s\t*\t0\t0\t%s\t%s%s\n" % (k, flag, ref, pos, 60 if cigar != "*" else 0, cigar, seq, qual, extra))
for ref, length in refs[:2]:
    pos = 1
    while True:
        pos += random.randint(0, 300)
        if pos > length - 30000:
            break
        seq = "".join(random.choice("ACGT") for _ in range(100))
        extra = ""
        if ref == "chr2" and 40000 <= pos < 55000:
            extra = "\tXB:B:C," + ",".join(map(str, random.randbytes(random.randint(40000, 150000))))
        r = random.random()
        if r < 0.02:
            rec(ref, pos, 0, "50M20000N50M", seq, extra)
        elif r < 0.05:
            rec(ref, pos, 4, "*", seq, extra)
        else:
            rec(ref, pos, 16 if r < 0.5 else 0, "100M", seq, extra)
for i in range(50):
    rec("*", 0, 4, "*", "".join(random.choice("ACGT") for _ in range(100)))
PY
samtools view -b -o "$T/in.bam" "$T/in.sam"

# A reference without records, nothing else, must give an index too.
printf '@SQ\tSN:chrE\tLN:1000\n' | samtools view -b -o "$T/empty_in.bam" -

for setting in "6 4" "1 1"; do
  read -r lvl thr <<< "$setting"
  out="$T/out.$lvl.$thr.bam"
  "$PROBE" "$T/in.bam" "$out" "$lvl" "$thr" 2>/dev/null
  samtools quickcheck "$out" || fail "quickcheck level $lvl threads $thr"
  cmp <(samtools view "$T/in.bam") <(samtools view "$out") || fail "records differ (level $lvl threads $thr)"
  cp "$out" "$T/ref.bam"
  samtools index "$T/ref.bam"
  cmp <(samtools idxstats "$out") <(samtools idxstats "$T/ref.bam") || fail "idxstats differ (level $lvl threads $thr)"
  for region in chr1 chr2 chr3 chr1:1-1 chr1:16000-16500 chr1:20000-40000 chr1:100001-100200 \
                chr1:150000-260000 chr2:1-5000 chr2:40000-41000 chr2:45000-45100 chr2:47000-53000 chr2:60000-60001 chr2:89000-120000 chr1:269000-300000; do
    a=$(samtools view "$out" "$region" | md5sum) || fail "region $region unreadable with our index (level $lvl threads $thr)"
    b=$(samtools view "$T/ref.bam" "$region" | md5sum) || fail "region $region unreadable with samtools' index"
    [ "$a" = "$b" ] || fail "region $region differs (level $lvl threads $thr)"
  done
  # Unplaced reads are reachable through the index as well.
  [ "$(samtools view -c "$out" '*')" = 50 ] || fail "unplaced reads not found through the index"
done

# The random tags must really have split buffers into several blocks: more
# BGZF blocks than 64 KiB pieces of uncompressed data.
python3 - "$T/out.6.4.bam" <<'PY' || fail "no buffer was split into several blocks"
import struct, sys
d = open(sys.argv[1], "rb").read()
i = blocks = total = 0
while i < len(d):
    bsize = struct.unpack_from("<H", d, i + 16)[0] + 1
    total += struct.unpack_from("<I", d, i + bsize - 4)[0]
    blocks += 1
    i += bsize
sys.exit(0 if blocks > total // 65536 + 3 else 1)
PY

"$PROBE" "$T/empty_in.bam" "$T/empty.bam" 2>/dev/null
samtools quickcheck "$T/empty.bam" || fail "empty BAM"
cmp <(samtools idxstats "$T/empty.bam") <(printf 'chrE\t1000\t0\t0\n*\t0\t0\t0\n') || fail "empty idxstats"
# magic, n_ref 1, n_bin 0, n_intv 0, n_no_coor 0
cmp <(xxd -p "$T/empty.bam.bai" | tr -d '\n') <(printf '42414901010000000000000000000000''0000000000000000') \
  || fail "empty index layout"
echo "bgzf_bai: ok"
