# teskindex refuses what no reader would accept and leaves nothing behind:
# a NUL byte in a FASTA header is an error, only a regular file at the target
# path is replaced, and an interrupted build removes its temporary file.
# teskcutmask takes the site lists teskutil tag prints, repeats included, also
# for an index built with -5.
. "$TESK_TESTS/cli/lib.sh"
B=$TESK_BIN
cd "$TMP"
python3 - <<'PY'
import random
rng = random.Random(17)
s = "".join(rng.choice("ACGT") for _ in range(4000))
# N and IUB codes right after CCGG sites make tag list those sites twice.
s = s[:500] + "CCGGN" + s[505:1000] + "CCGGRY" + s[1006:]
open("ref.fa", "w").write(">chrA desc here\n%s\n>chrB\n%s\n" % (s, s[::-1]))
open("nul.fa", "wb").write(b">chr\0one\nACGTACGTACGTACGTAAACCCGGGTTT\n")
PY
expect_run 255 "NUL in a header" "$B/teskindex" -k 8 -s 1 nul.kdx nul.fa
grep -q "NUL" err || { cat err >&2; fail "NUL in a header: message"; }
[ -z "$(ls nul.kdx* 2>/dev/null)" ] || fail "NUL in a header: a file was left"

if mknod dev c 1 3 2>/dev/null; then
  expect_run 255 "device at the target" "$B/teskindex" -k 8 -s 1 dev ref.fa
  [ -c dev ] || fail "teskindex replaced a device node"
  grep -q "not a regular file" err || { cat err >&2; fail "device at the target: message"; }
  [ -z "$(ls dev.tmp* 2>/dev/null)" ] || fail "device at the target: temporary file left"
fi
mkdir adir
expect_run 255 "folder at the target" "$B/teskindex" -k 8 -s 1 adir ref.fa
[ -d adir ] || fail "teskindex replaced a folder"

# An interrupted build: a reference big enough to be caught in the middle.
python3 -c "
import random
r = random.Random(2)
s = ''.join(r.choice('ACGT') for _ in range(4000000))
open('big.fa', 'w').write('>big\n' + '\n'.join(s[i:i + 80] for i in range(0, len(s), 80)) + '\n')
"
for sig in INT TERM; do
  "$B/teskindex" -k 12 -s 1 big.kdx big.fa >/dev/null 2>err &
  pid=$!
  for _ in $(seq 100); do [ -n "$(ls big.kdx.tmp* 2>/dev/null)" ] && break; sleep 0.05; done
  kill -$sig $pid
  wait $pid && fail "SIG$sig: build not interrupted"
  [ -z "$(ls big.kdx* 2>/dev/null)" ] || fail "SIG$sig: files left: $(ls big.kdx*)"
done

# teskcutmask on tag's own lists, with the sort its usage prints.
for opt in "" -5; do
  "$B/teskindex" -k 8 -s 1 $opt ref$opt.kdx ref.fa >/dev/null 2>&1 || fail "teskindex $opt"
  "$B/teskutil" tag ref$opt.kdx CCGG 2>/dev/null | sort -k 1,1 -k2,2n >sites
  [ -n "$(uniq -d sites)" ] || fail "tag $opt: no site listed twice (fixture)"
  "$B/teskcutmask" ref$opt.kdx 150 <sites >masked.fa 2>err || { cat err >&2; fail "teskcutmask $opt: status"; }
  [ "$(grep -c '^>' masked.fa)" = 2 ] || fail "teskcutmask $opt: sequences"
  uniq sites | "$B/teskcutmask" ref$opt.kdx 150 | cmp -s - masked.fa || fail "teskcutmask $opt: repeats change the output"
done
printf 'chrA 600\nchrA 500\n' >down
expect_run 255 "descending sites" "$B/teskcutmask" ref.kdx 150 <down
grep -q "is not above the previous site" err || fail "descending sites: message"
echo ok
