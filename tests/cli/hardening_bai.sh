# The BAM index of tesksort -i lists placed unmapped reads (flag 4 with a
# position) in the linear index as samtools index does: region queries on
# tesksort's output return exactly what they return with samtools' own index.
. "$TESK_TESTS/cli/lib.sh"
B=$TESK_BIN
cd "$TMP"
python3 - <<'PY'
import random
rng = random.Random(7)
L = 200000
out = ["@HD\tVN:1.6\tSO:unsorted", "@SQ\tSN:c1\tLN:%d" % L, "@SQ\tSN:c2\tLN:%d" % L]
seq, qual = "A" * 50, "I" * 50
recs = []
n = 0
for ref in ("c1", "c2"):
    for p in range(1, L - 200, 150):
        # Gaps around the 16 kbp window starts that placed unmapped reads open.
        if 40000 <= p <= 50000 or 98000 <= p <= 115000:
            continue
        n += 1
        recs.append("m%d\t0\t%s\t%d\t60\t50M\t*\t0\t0\t%s\t%s" % (n, ref, p, seq, qual))
    # Placed unmapped reads: alone in a window, first in a window before mapped
    # reads, one with a CIGAR left over, one whose mate is mapped there.
    for i, p in enumerate((45000, 49153 + 100, 98305, 114689, 1)):
        cigar = "50M" if i == 2 else "*"
        recs.append("u%s%d\t4\t%s\t%d\t0\t%s\t*\t0\t0\t%s\t%s" % (ref, i, ref, p, cigar, seq, qual))
recs.append("pair1\t73\tc1\t49160\t60\t50M\t=\t49160\t0\t%s\t%s" % (seq, qual))
recs.append("pair1\t133\tc1\t49160\t0\t*\t=\t49160\t0\t%s\t%s" % (seq, qual))
recs.append("none\t4\t*\t0\t0\t*\t*\t0\t0\t%s\t%s" % (seq, qual))
rng.shuffle(recs)
open("in.sam", "w").write("\n".join(out + recs) + "\n")
PY
samtools view -b -o in.bam in.sam || fail "samtools view -b"
"$B/tesksort" -i -o ours.bam in.bam 2>log || { cat log >&2; fail "tesksort -i"; }
cp ours.bam theirs.bam
samtools index theirs.bam || fail "samtools index"
for reg in c1 c2 c1:44000-46000 c1:49200-49300 c1:49150-49160 c2:98300-98400 c2:114600-114800 \
           c1:1-10 c2:1-1 c1:100000-200000 c1:16384-16385 c2:32768-65536; do
  a=$(samtools view ours.bam "$reg" | md5sum) || fail "$reg: samtools view (tesksort index)"
  b=$(samtools view theirs.bam "$reg" | md5sum)
  [ "$a" = "$b" ] || fail "$reg: region query differs from samtools index"
done
[ "$(samtools view -c ours.bam c1:49200-49300)" -ge 1 ] || fail "placed unmapped read missing"
[ "$(samtools idxstats ours.bam | awk '{ s += $3 + $4 } END { print s }')" = "$(samtools view -c ours.bam)" ] \
  || fail "idxstats counts"
echo ok
