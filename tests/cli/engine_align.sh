# Single-end alignment through the engine probe: reads cut from a reference
# fixture (built with teskindex) align to their origin with the exact score and
# transcript; a planted repeat is reported per repeat mode; results are the
# same with 1 and 4 threads. Reverse complements come from seqtk.
source "$TESK_TESTS/cli/lib.sh"
probe="$TESK_PROBES/alignprobe"
[ -x "$probe" ] || fail "alignprobe not built"
cd "$TMP"

python3 - <<'PY'
import random
rnd = random.Random(5)
s1 = "".join(rnd.choice("ACGT") for _ in range(6000))
s2 = "".join(rnd.choice("ACGT") for _ in range(4000))
rep = s1[3000:3120]
s2 = s2[:1500] + rep + s2[1620:]           # the same 120 bases in both sequences
with open("ref.fa", "w") as f:
    f.write(">chrA\n%s\n>chrB\n%s\n" % (s1, s2))
def fq(name, seq):
    return "@%s\n%s\n+\n%s\n" % (name, seq, "I" * len(seq))
# an indel at a base that differs from both neighbours has only one place
j = 450
while s1[j] == s1[j - 1] or s1[j] == s1[j + 1]:
    j += 1
extra = next(b for b in "ACGT" if b != s1[j - 1] and b != s1[j])
mism = list(s1[1000:1100]); mism[30] = "A" if mism[30] != "A" else "C"
reads = [
    ("exact", s1[200:300]),
    ("mismatch", "".join(mism)),
    ("insertion", s1[400:j] + extra + s1[j:500]),
    ("deletion", s1[400:j] + s1[j + 1:501]),
    ("chrB", s2[2500:2600]),
    ("repeat", rep[10:110]),
    ("noise", "".join(rnd.choice("ACGT") for _ in range(100))),
]
with open("reads.fq", "w") as f:
    for n, s in reads:
        f.write(fq(n, s))
with open("expect.txt", "w") as f:
    k = j - 400
    f.write("exact\tchrA:201:+:0:\t" + "|" * 100 + "\n")
    f.write("mismatch\tchrA:1001:+:-30:\t" + "|" * 30 + " " + "|" * 69 + "\n")
    f.write("insertion\tchrA:401:+:-46:\t" + "|" * k + "+" + "|" * (100 - k) + "\n")
    f.write("deletion\tchrA:401:+:-46:\t" + "|" * k + "-" + "|" * (100 - k) + "\n")
    f.write("chrB\tchrB:2501:+:0:\t" + "|" * 100 + "\n")
PY
"$TESK_BIN/teskindex" ref.kdx ref.fa > index.log 2>&1 || { cat index.log; fail "teskindex"; }

"$probe" -d ref.kdx -f reads.fq -r All 3 -c 1 > all1.txt 2> err.txt || { cat err.txt; fail "probe -r All"; }
# one line per read, in input order
[ "$(cut -f1 all1.txt | tr '\n' ' ')" = "exact mismatch insertion deletion chrB repeat noise " ] || fail "read order: $(cut -f1 all1.txt)"
while IFS=$'\t' read -r name loc trans; do
  line=$(grep "^$name	" all1.txt)
  [ "$(echo "$line" | cut -f2,3)" = "$(printf '0\t1')" ] || fail "$name: status/count: $line"
  got=$(echo "$line" | cut -f4)
  case "$got" in
    "$loc"70:"$trans") ;;
    *) fail "$name: got $got, expected ${loc}70:$trans" ;;
  esac
done < expect.txt

# the repeat: two alignments with quality 3 (a two-way tie), both with score 0
rep=$(grep '^repeat	' all1.txt)
[ "$(echo "$rep" | cut -f3)" = 2 ] || fail "repeat under -r All: $rep"
for k in 4 5; do
  case "$(echo "$rep" | cut -f$k)" in
    chrA:3011:+:0:3:*|chrB:1511:+:0:3:*) ;;
    *) fail "repeat alignment $k: $rep" ;;
  esac
done
[ "$(grep '^noise	' all1.txt | cut -f2,3)" = "$(printf '0\t0')" ] || fail "noise read aligned"

"$probe" -d ref.kdx -f reads.fq -r None -c 1 > none.txt 2>/dev/null || fail "probe -r None"
[ "$(grep '^repeat	' none.txt | cut -f2,3)" = "$(printf '4\t0')" ] || fail "-r None repeat: $(grep '^repeat' none.txt)"
"$probe" -d ref.kdx -f reads.fq -r Random -c 1 > random.txt 2>/dev/null || fail "probe -r Random"
case "$(grep '^repeat	' random.txt | cut -f2-4)" in
  0$'\t'1$'\t'chr?:*:+:0:3:*) ;;
  *) fail "-r Random repeat: $(grep '^repeat' random.txt)" ;;
esac

# reverse-complemented reads align to the same places on the other strand
seqtk seq -r reads.fq > rc.fq
"$probe" -d ref.kdx -f rc.fq -r All 3 -c 1 > rc.txt 2>/dev/null || fail "probe on reverse complements"
[ "$(grep '^exact	' rc.txt | cut -f4)" = "chrA:201:-:0:70:$(printf '|%.0s' $(seq 100))" ] || fail "reverse: $(grep '^exact' rc.txt)"
[ "$(grep '^mismatch	' rc.txt | cut -f4 | cut -d: -f1-4)" = "chrA:1001:-:-30" ] || fail "reverse mismatch: $(grep '^mismatch' rc.txt)"

# the thread count changes nothing
for i in 1 2 3; do cat reads.fq rc.fq; done > many.fq
"$probe" -d ref.kdx -f many.fq -r Random -c 1 > t1.txt 2>/dev/null || fail "1 thread"
"$probe" -d ref.kdx -f many.fq -r Random -c 4 > t4.txt 2>/dev/null || fail "4 threads"
cmp -s t1.txt t4.txt || fail "results differ between 1 and 4 threads"
echo ok
