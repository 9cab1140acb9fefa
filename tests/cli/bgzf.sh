#!/bin/bash
# `teskutil bgzf`: BGZF and gzip output checked with bgzip, gzip and zcat;
# block order with many threads; bad input and bad options end with status 255.
set -uo pipefail
U="$TESK_BIN/teskutil"
. "$TESK_TESTS/cli/lib.sh"
T=$TMP

# Prints "blocks maxsize eof" for a BGZF file: block count, largest block and
# whether the file ends with the 28-byte end-of-file block.
blockinfo() {
  python3 - "$1" <<'PY'
import struct, sys
d = open(sys.argv[1], "rb").read()
i = n = big = 0
while i < len(d):
    if d[i:i+4] != b"\x1f\x8b\x08\x04" or d[i+12:i+14] != b"BC":
        sys.exit("not BGZF at %d" % i)
    bsize = struct.unpack_from("<H", d, i + 16)[0] + 1
    n += 1; big = max(big, bsize); i += bsize
eof = bytes.fromhex("1f8b08040000000000ff0600424302001b0003000000000000000000")
print(n, big, int(d.endswith(eof)))
PY
}

seq 1 400000 | sed 's/$/\tACGTTGCA/' > "$T/text"
head -c 65536 "$T/text" > "$T/one"
head -c 1500000 /dev/urandom > "$T/rand"
: > "$T/empty"

# name | options | input
while IFS='|' read -r name opts input; do
  out="$T/$name.gz"
  "$U" bgzf $opts < "$T/$input" > "$out" 2>"$T/err" || fail "$name: status $? $(cat "$T/err")"
  bgzip -t "$out" || fail "$name: bgzip -t"
  gzip -t "$out" || fail "$name: gzip -t"
  zcat "$out" | cmp -s - "$T/$input" || fail "$name: zcat differs from input"
  read -r n big eof <<< "$(blockinfo "$out")"
  [ "$eof" = 1 ] || fail "$name: no end-of-file block"
  [ "$big" -le 65536 ] || fail "$name: block of $big bytes"
  case $name in
    one) [ "$n" = 2 ] || fail "one buffer should give one block and the end-of-file block, got $n" ;;
    rand*) [ "$n" -gt 24 ] || fail "$name: incompressible buffers should be split, got $n blocks" ;;
  esac
done <<'CASES'
text1|-c 1|text
text8|-c 8|text
text8l1|-1 -c 8|text
one|-c 2|one
rand4|-c 4|rand
rand9|-9 -t 3|rand
small16|-b 16 -c 3|text
CASES

# Empty input: exactly the end-of-file block.
"$U" bgzf < "$T/empty" 2>/dev/null | xxd -p | tr -d '\n' > "$T/eofhex"
[ "$(cat "$T/eofhex")" = 1f8b08040000000000ff0600424302001b0003000000000000000000 ] || fail "empty input: $(cat "$T/eofhex")"

# gzip members above 64 KiB: a valid multi-member gzip file without end-of-file block.
"$U" bgzf -b 128 -c 4 < "$T/text" > "$T/big.gz" 2>/dev/null || fail "-b 128 status"
gzip -t "$T/big.gz" || fail "-b 128: gzip -t"
zcat "$T/big.gz" | cmp -s - "$T/text" || fail "-b 128: zcat differs"
members=$(python3 -c "import sys; d=open(sys.argv[1],'rb').read(); print(d.count(b'\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff'))" "$T/big.gz")
[ "$members" -ge $(( $(stat -c %s "$T/text") / 131072 )) ] || fail "-b 128: $members members"
# An empty input gives the 28-byte end-of-file block in gzip mode too (hardening_sortn.sh).
[ "$("$U" bgzf -b 128 < "$T/empty" 2>/dev/null | wc -c)" = 28 ] || fail "-b 128 empty input should give the end-of-file block"

# gzip input is recompressed from its content.
gzip -c "$T/text" | "$U" bgzf -c 4 2>/dev/null | zcat | cmp -s - "$T/text" || fail "gzip input not recompressed"

# Truncated or corrupt gzip input is an error, never a short success.
gzip -c "$T/text" | head -c 300000 > "$T/trunc.gz"
gzip -c "$T/text" > "$T/corrupt.gz"
printf 'XXXXXXXXXXXXXXXX' | dd of="$T/corrupt.gz" bs=1 seek=200000 conv=notrunc 2>/dev/null
for bad in trunc corrupt; do
  "$U" bgzf -c 2 < "$T/$bad.gz" > /dev/null 2>"$T/err"
  rc=$?
  [ $rc = 255 ] || fail "$bad gzip input: status $rc"
  grep -q "corrupt or truncated" "$T/err" || fail "$bad gzip input: message $(cat "$T/err")"
done

# Options: refused values and unknown options give status 255 at once.
for opts in "-c 0" "-t 0" "-b 0" "-b -5" "-b 99999999999" "-c x" "-x"; do
  timeout 20 "$U" bgzf $opts < "$T/one" > /dev/null 2>"$T/err"
  rc=$?
  [ $rc = 255 ] || fail "bgzf $opts: status $rc"
done
"$U" bgzf --help > "$T/help" 2>/dev/null || fail "bgzf --help status"
grep -q "Multi-threaded gzip, BAM & Tabix compatible file compressor" "$T/help" || fail "bgzf --help text"
echo "bgzf: ok"
