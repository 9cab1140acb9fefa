# With several threads the @SQ lines' MD5 sums are computed while the first
# reads align, and the records wait behind them: the report is the same bytes
# as with one thread (to a file and to a pipe), the M5 tags are the MD5 sums
# of the sequences, and a run that fails on a bad read early, while the sums
# may still be running, still writes its whole header before anything else.
source "$TESK_TESTS/cli/lib.sh"
cd "$TMP"
B=${TESK_BIN:?}

# A reference large enough that its MD5 sums take longer than the first reads.
python3 - <<'PY'
import hashlib, random
rnd = random.Random(31)
seqs = [("big", 2500000), ("p1", 40000), ("p2", 30000)]
refs = {}
with open("ref.fa", "w") as f, open("m5.txt", "w") as m:
    for n, L in seqs:
        s = "".join(rnd.choice("ACGT") for _ in range(L))
        refs[n] = s
        f.write(">%s plasmid or chromosome\n" % n)
        for i in range(0, L, 70): f.write(s[i:i + 70] + "\n")
        m.write("%s\t%s\n" % (n, hashlib.md5(s.encode()).hexdigest()))
with open("reads.fq", "w") as f:
    for i in range(3001):
        n = rnd.choice(["big", "big", "p1", "p2"])
        p = rnd.randint(0, len(refs[n]) - 100)
        q = "".join(rnd.choice("#5?I") for _ in range(100))
        f.write("@r%d\n%s\n+\n%s\n" % (i, refs[n][p:p + 100], q))
PY
"$B/teskindex" ref.kdx ref.fa > /dev/null 2>&1 || fail "teskindex"
(head -8 reads.fq; printf '@bad\nACGTACGT\n+\nIII\n'; tail -n +9 reads.fq) > bad.fq

# The report without the line that names the command.
report() { grep -v '^@PG' "$1"; }

"$B/teskalign" -d ref.kdx -f reads.fq -o SAM -o Sync -c 1 > c1.sam 2> c1.err || fail "1 thread: $(cat c1.err)"
[ "$(samtools view -c c1.sam)" = 3001 ] || bad "1 thread: $(samtools view -c c1.sam) records, expected 3001"
got=$(samtools view -H c1.sam | sed -n 's/^@SQ\tSN:\([^\t]*\)\t.*M5:\([0-9a-f]*\).*/\1\t\2/p')
[ "$got" = "$(cat m5.txt)" ] || bad "M5 tags: $got, expected $(cat m5.txt)"

for round in 1 2 3; do
  "$B/teskalign" -d ref.kdx -f reads.fq -o SAM -o Sync -c 4 > c4.sam 2> c4.err || bad "4 threads: $(cat c4.err)"
  cmp -s <(report c1.sam) <(report c4.sam) || bad "round $round, 4 threads to a file: $(diff <(report c1.sam) <(report c4.sam) | head -4)"
  "$B/teskalign" -d ref.kdx -f reads.fq -o SAM -o Sync -c 4 2> p4.err | cat > p4.sam
  cmp -s <(report c1.sam) <(report p4.sam) || bad "round $round, 4 threads to a pipe: $(diff <(report c1.sam) <(report p4.sam) | head -4)"

  # The third read is broken: the run fails, with the header first and whole.
  expect_status 255 "bad read, 4 threads" "$B/teskalign" -d ref.kdx -f bad.fq -o SAM -c 4 > b4.sam 2> b4.err
  grep -q '^Error: End of quality string reached before end of read sequence' b4.err ||
    bad "round $round, bad read: message missing: $(tail -3 b4.err)"
  cmp -s <(grep '^@' c1.sam | grep -v '^@PG') <(grep '^@' b4.sam | grep -v '^@PG') ||
    bad "round $round, bad read: header differs: $(diff <(grep '^@' c1.sam) <(grep '^@' b4.sam) | head -4)"
  awk '!/^@/ { rec = 1 } /^@/ && rec { exit 1 }' b4.sam || bad "round $round, bad read: a record before a header line"
done
end_checks
echo ok
