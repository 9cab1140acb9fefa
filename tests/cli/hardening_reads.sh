# teskalign on reads with characters outside the IUB code set: each counts as
# N, in every report format and in miRNA mode, instead of ending the run.
. "$TESK_TESTS/cli/lib.sh"
B=$TESK_BIN
cd "$TMP"
python3 - <<'PY'
import random
rng = random.Random(11)
s = "".join(rng.choice("ACGT") for _ in range(6000))
open("ref.fa", "w").write(">chr1\n" + "\n".join(s[i:i + 60] for i in range(0, len(s), 60)) + "\n")
r = s[1000:1100]
qual = ("I" * 9 + "5") * 10
for name, c in (("rnaU", "U"), ("dash", "-"), ("star", "*"), ("digit", "7"), ("blank", " "), ("nul", "\0")):
    with open(name + ".fq", "w") as f:
        f.write("@%s\n%s%s%s\n+\n%s\n" % (name, r[:50], c, r[51:], qual))
open("want.seq", "w").write(r[:50] + "N" + r[51:] + "\n")
PY
"$B/teskindex" -k 10 -s 1 ref.kdx ref.fa >/dev/null 2>&1 || fail "teskindex"
for name in rnaU dash star digit blank nul; do
  for fmt in "-o SAM" "-o Native" "-o Pairwise" "-o Extended" "-o SAM -m 100"; do
    got=0
    "$B/teskalign" -d ref.kdx -F STDFQ -f $name.fq $fmt >out 2>err || got=$?
    [ $got = 0 ] || { cat err >&2; fail "$name $fmt: status $got"; }
    grep -q "Assertion" err && fail "$name $fmt: assertion"
    case "$fmt" in
    *SAM*)
      samtools view out >recs 2>err2 || { cat err2 >&2; fail "$name $fmt: samtools rejects the SAM"; }
      # samtools turns any letter it does not know into N: check our own text.
      grep -v '^@' out | cut -f10 | cmp -s - want.seq || fail "$name $fmt: SEQ is not the read with N";;
    esac
  done
done
echo ok
