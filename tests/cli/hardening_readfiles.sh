# Read files that cannot give valid SAM: a FASTQ cut after a header line is an
# error like any truncated record; CRLF line ends are not part of the name; a
# name or qualities SAM cannot carry give a clear error with status 255, never
# invalid SAM with status 0.
. "$TESK_TESTS/cli/lib.sh"
B=$TESK_BIN
cd "$TMP"
python3 - <<'PY'
import random
rng = random.Random(13)
s = "".join(rng.choice("ACGT") for _ in range(5000))
open("ref.fa", "w").write(">chr1\n%s\n" % s)
r = s[1000:1100]
q = "I" * 100
def rec(name, seq=r, qual=q):
    return b"@" + name + b"\n" + seq.encode() + b"\n+\n" + qual + b"\n"
good = rec(b"good", qual=q.encode())
cases = {
    "lone-header": good + b"@last\n",
    "lone-header-nonl": good + b"@last",
    "empty-name": rec(b"", qual=q.encode()),
    "blank-name": rec(b" desc", qual=q.encode()),
    "control-name": rec(b"a\x01b", qual=q.encode()),
    "long-name": rec(b"n" * 255, qual=q.encode()),
    "at-name": rec(b"@at", qual=q.encode()),
    "qual-80": rec(b"hq", qual=(q[:50] + "\x80" + q[51:]).encode("latin-1")),
    "qual-ff": rec(b"hq", qual=(q[:50] + "\xff" + q[51:]).encode("latin-1")),
    "qual-7f": rec(b"hq", qual=(q[:50] + "\x7f" + q[51:]).encode("latin-1")),
}
for name, data in cases.items():
    open(name + ".fq", "wb").write(data)
open("crlf.fq", "wb").write(good.replace(b"\n", b"\r\n") + rec(b"second x", qual=q.encode()).replace(b"\n", b"\r\n"))
open("crlf.fa", "wb").write(b">good\r\n" + r.encode() + b"\r\n>second x\r\n" + r.encode() + b"\r\n")
open("long254.fq", "wb").write(rec(b"n" * 254, qual=q.encode()))
PY
"$B/teskindex" -k 10 -s 1 ref.kdx ref.fa >/dev/null 2>&1 || fail "teskindex"
align() { "$B/teskalign" -d ref.kdx -F STDFQ -o SAM -f "$@"; }

# case|message (fixed string)
while IFS='|' read -r c msg; do
  got=0
  align $c.fq >out.sam 2>err || got=$?
  [ $got = 255 ] || { cat err >&2; fail "$c: status $got, expected 255"; }
  grep -qF "$msg" err || { cat err >&2; fail "$c: message"; }
done <<LIST
lone-header|File lone-header.fq : Unexpected eof at line 5.
lone-header-nonl|File lone-header-nonl.fq : Unexpected eof at line 5.
empty-name|cannot be written as a SAM read name
blank-name|cannot be written as a SAM read name
control-name|cannot be written as a SAM read name
long-name|cannot be written as a SAM read name
at-name|cannot be written as a SAM read name
qual-80|Error: Base quality out of range for file format.
qual-ff|Error: Base quality out of range for file format.
qual-7f|Error: Base quality out of range for file format.
LIST

# CRLF files: the names carry no carriage return and the SAM is valid.
for f in crlf.fq crlf.fa; do
  fmt=STDFQ
  [ $f = crlf.fa ] && fmt=FASTA
  "$B/teskalign" -d ref.kdx -F $fmt -o SAM -f $f >out.sam 2>err || { cat err >&2; fail "$f: status"; }
  [ "$(grep -v '^@' out.sam | cut -f1 | tr '\r' '~' | sort | paste -sd,)" = "good,second" ] || fail "$f: read names"
  grep -q $'\r' out.sam && fail "$f: carriage return in the SAM"
  samtools view out.sam >/dev/null || fail "$f: samtools rejects the SAM"
done
# The longest name SAM allows still aligns.
align long254.fq >out.sam 2>err || { cat err >&2; fail "254-character name"; }
samtools view out.sam >/dev/null || fail "254-character name: samtools"
echo ok
