# Bisulphite alignment end to end: reads converted in silico from both strands
# of a small reference (and, for non-directional libraries, their reverse
# complements) are aligned against a bisulphite index with -b 2 and -b 4;
# placements, strands and index conversions are checked, the SAM passes
# samtools (quickcheck, BAM conversion, calmd's MD/NM against the reference),
# and 1 and 4 threads give the same records.
source "$TESK_TESTS/cli/lib.sh"
B=$TESK_BIN
cd "$TMP"

python3 - <<'PY'
import random
rnd = random.Random(13)
seqs = {"chrA": "".join(rnd.choice("ACGT") for _ in range(5000)),
        "chrB": "".join(rnd.choice("ACGT") for _ in range(3000))}
with open("ref.fa", "w") as f:
    for n, s in seqs.items():
        f.write(">%s\n%s\n" % (n, "\n".join(s[i:i + 60] for i in range(0, len(s), 60))))
comp = str.maketrans("ACGT", "TGCA")
def rc(s):
    return s.translate(comp)[::-1]
def convert(s):
    # every C not followed by G reads as T (CpG methylated)
    return "".join("T" if c == "C" and s[i + 1:i + 2] != "G" else c for i, c in enumerate(s))
# name: library strand, reference, 1-based position, SAM flag, conversion
reads = []
for n, s in seqs.items():
    for j in range(4):
        for kind in ("ot", "ob", "ctot", "ctob"):
            p = rnd.randrange(0, len(s) - 110)
            w = s[p:p + 100]
            r = {"ot": convert(w),                  # C->T on the forward strand
                 "ob": convert(rc(w)),              # the reverse strand converted: G->A seen forward
                 "ctot": rc(convert(w)),
                 "ctob": rc(convert(rc(w)))}[kind]
            reads.append(("%s_%s_%d" % (kind, n, p + 1), r))
with open("reads.fq", "w") as f:
    for i, (n, r) in enumerate(reads):
        # a few qualities below the top so that the format is told apart
        q = "".join("I" if (i + k) % 7 else "5" for k in range(len(r)))
        f.write("@%s\n%s\n+\n%s\n" % (n, r, q))
PY

"$B/teskindex" -b ref.kdx ref.fa > index.log 2>&1 || { cat index.log; fail "teskindex -b"; }
expect_status 1 "isteskindex on the bisulphite index" "$B/isteskindex" ref.kdx

# Each record: name flag reference position ZB. Expected flag and conversion per library strand.
check() {  # check SAM MODE: placements of the library strands that MODE aligns
  local sam=$1 mode=$2
  samtools quickcheck "$sam" || fail "-b $mode: samtools quickcheck"
  samtools view -b -o out.bam "$sam" 2> view.err || { cat view.err; fail "-b $mode: samtools view"; }
  [ "$(samtools view -c out.bam)" = 32 ] || fail "-b $mode: $(samtools view -c out.bam) records, expected 32"
  samtools calmd "$sam" ref.fa > /dev/null 2> calmd.err || fail "-b $mode: samtools calmd"
  ! grep -q "different" calmd.err || fail "-b $mode: MD/NM differ from the reference: $(head -3 calmd.err)"
  samtools view "$sam" | awk -v mode="$mode" '
    {
      split($1, f, "_"); zb = ""
      for (i = 12; i <= NF; i++) if ($i ~ /^ZB:Z:/) zb = substr($i, 6)
      want = f[1] == "ot" ? "0 CT" : f[1] == "ob" ? "16 GA" : f[1] == "ctot" ? "16 CT" : "0 GA"
      directional = f[1] == "ot" || f[1] == "ob"
      if (mode == 4 || directional) {
        if ($3 != f[2] || $4 != f[3] || ($2 " " zb) != want || $5 < 60 || $6 != "100M")
          { print "misplaced: " $0; bad = 1 }
      } else if (int($2 / 4) % 2 == 0) {
        # -b 2 does not look for the complementary strands: no perfect placement
        for (i = 12; i <= NF; i++) if ($i == "AS:i:0") { print "complement placed: " $0; bad = 1 }
      }
    }
    END { exit bad }' || fail "-b $mode: placements"
}

for mode in 2 4; do
  "$B/teskalign" -d ref.kdx -f reads.fq -b $mode -o SAM > b$mode.sam 2> b$mode.err || { cat b$mode.err; fail "teskalign -b $mode"; }
  check b$mode.sam $mode
  grep -q "BiSeq Strands" b$mode.err || fail "-b $mode: no strand summary"
  "$B/teskalign" -d ref.kdx -f reads.fq -b $mode -o SAM -c 4 > c4.sam 2> /dev/null || fail "teskalign -b $mode -c 4"
  # without -o Sync the threads write in their own order
  cmp -s <(grep -v '^@PG' b$mode.sam | sort) <(grep -v '^@PG' c4.sam | sort) || fail "-b $mode: 1 and 4 threads differ"
done
# the index alone turns bisulphite mode on, with all four strands
"$B/teskalign" -d ref.kdx -f reads.fq -o SAM > auto.sam 2> /dev/null || fail "teskalign without -b"
check auto.sam 4

# Native and Pairwise name the conversion
"$B/teskalign" -d ref.kdx -f reads.fq -b 4 > native.txt 2> /dev/null || fail "teskalign Native"
grep -q "^@ot_chrA_[0-9]*	.*	CT .*C#T" native.txt ||
  fail "Native: no CT conversions listed"
"$B/teskalign" -d ref.kdx -f reads.fq -b 4 -o Pairwise > pw.txt 2> /dev/null || fail "teskalign Pairwise"
[ "$(grep -c 'IndexMode=GA' pw.txt)" = 16 ] || fail "Pairwise: $(grep -c 'IndexMode=GA' pw.txt) GA alignments, expected 16"

# bisulphite mode needs a bisulphite index
"$B/teskindex" plain.kdx ref.fa > /dev/null 2>&1 || fail "teskindex"
rc=0
"$B/teskalign" -d plain.kdx -f reads.fq -b 2 > /dev/null 2> err.txt || rc=$?
[ "$rc" = 255 ] && grep -q "needs a bisulphite index" err.txt || fail "-b with a nucleotide index: status $rc, $(cat err.txt)"
echo OK
