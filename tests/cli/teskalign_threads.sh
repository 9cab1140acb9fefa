# The thread count changes nothing in teskalign's report: with -o Sync the
# records and the run summary (its counts are gathered per job and added up at
# the job's end) of 1 and 5 threads are the same bytes, for every
# read source (FASTQ, FASTA, gzip, two files, interleaved, tab-separated,
# unaligned BAM), with reads the base caller's filter failed (skipped, reported
# or aligned), a read limit and sub-sampling. With several threads the jobs take
# their reads a few at a time, so the read counts are chosen not to divide evenly.
source "$TESK_TESTS/cli/lib.sh"
cd "$TMP"
B=${TESK_BIN:?}

python3 - <<'PY'
import random
rnd = random.Random(19)
ref = "".join(rnd.choice("ACGT") for _ in range(30000))
open("ref.fa", "w").write(">chrA\n%s\n" % ref)
comp = {"A": "T", "C": "G", "G": "C", "T": "A"}
rc = lambda s: "".join(comp[c] for c in reversed(s))
def read(i, side):
    p = rnd.randint(0, len(ref) - 400)
    s = ref[p:p + 90] if side == 1 else rc(ref[p + 250:p + 340])
    s = "".join(c if rnd.random() > 0.02 else rnd.choice("ACGT") for c in s)
    if i % 11 == 0: s = "".join(rnd.choice("ACGT") for _ in s)   # from nowhere
    q = "".join(rnd.choice("5?I#") for _ in s)
    return s, q
n = 437
sides = {1: [], 2: []}
for i in range(n):
    flag = "Y" if i % 7 == 3 else "N"
    for side in (1, 2):
        s, q = read(i, side)
        sides[side].append(("M1:1:FC:1:%d:%d:%d %d:%s:0:1" % (1 + i % 3, i, 2 * i, side, flag), s, q))
fq = lambda f, rs: open(f, "w").write("".join("@%s\n%s\n+\n%s\n" % r for r in rs))
fq("r1.fq", sides[1])
fq("r2.fq", sides[2])
open("r1.fa", "w").write("".join(">%s\n%s\n" % (nm, s) for nm, s, _ in sides[1]))
open("inter.fq", "w").write("".join("@%s\n%s\n+\n%s\n@%s\n%s\n+\n%s\n" % (a + b) for a, b in zip(sides[1], sides[2])))
# tab-separated: every third line a single read
with open("reads.tsv", "w") as f:
    for i, (a, b) in enumerate(zip(sides[1], sides[2])):
        f.write("t%d\t%s\t%s" % (i, a[1], a[2]) + ("" if i % 3 == 0 else "\t%s\t%s" % (b[1], b[2])) + "\n")
PY
gzip -c r1.fq > r1.fq.gz
samtools import -0 r1.fq -o se.bam 2>/dev/null || fail "samtools import (single)"
samtools import -1 r1.fq -2 r2.fq -o pe.bam 2>/dev/null || fail "samtools import (pair)"
"$B/teskindex" ref.kdx ref.fa > /dev/null 2>&1 || fail "teskindex"

# name|reads and options|reads in the summary (a pair counts 2)
cases='fastq|-f r1.fq|437
casava skipped|-F ILM1.8 -f r1.fq|437
casava reported|-F ILM1.8 --ILQ_QC -f r1.fq|437
casava aligned|-F ILM1.8 --ILQ_USE -f r1.fq|437
fasta|-f r1.fa|437
gzip|-f r1.fq.gz|437
read limit|-f r1.fq -# 250|250
sub-sampled|-f r1.fq -# 3:2|217
pairs|-f r1.fq r2.fq -i 400,30|874
casava pairs skipped|-F ILM1.8 -f r1.fq r2.fq -i 400,30|874
pairs learnt|-f r1.fq r2.fq|874
interleaved|-f inter.fq --interleaved -i 400,30|874
tsv|-F TSV -f reads.tsv -i 400,30|728
bam single|-F BAMSE -f se.bam|437
bam pairs|-F BAMPE -f pe.bam -i 400,30|874'

# The report without the lines that name the command, the build or the time.
report() { grep -vE '^@PG|^# +teskalign|^# (Starting|Done) at|Time:' "$1"; }

while IFS='|' read -r name opts nreads; do
  for t in 1 5; do
    # shellcheck disable=SC2086
    "$B/teskalign" -d ref.kdx $opts -o SAM -o Sync -r Random -c $t > "c$t.sam" 2> "c$t.err" ||
      { bad "$name, $t threads: $(cat c$t.err)"; continue 2; }
  done
  [ "$(grep -vc '^[@#]' c1.sam)" -gt 100 ] || bad "$name: only $(grep -vc '^[@#]' c1.sam) records"
  cmp -s <(report c1.sam) <(report c5.sam) || bad "$name: 1 and 5 threads differ: $(diff <(report c1.sam) <(report c5.sam) | head -4)"
  got=$(sed -n 's/^# *Read Sequences: *//p' c5.err)
  [ "$got" = "$nreads" ] || bad "$name: $got reads in the summary, expected $nreads"
  cmp -s <(report c1.err) <(report c5.err) || bad "$name: summaries differ: $(diff <(report c1.err) <(report c5.err) | head -4)"
done <<< "$cases"
end_checks
echo ok
