# The read-ahead readers and the line reader against cat, zcat and bzcat:
# plain, gzip (concatenated members), bzip2 (several streams), standard input,
# lines longer than a buffer, and the error cases.
. "$TESK_TESTS/cli/lib.sh"
R=$TESK_PROBES/readlines
cd "$TMP"

# Text with empty lines, CR, a 600000-byte line (longer than two buffers), a
# line of exactly one buffer and enough lines to cross many buffers.
{
  printf 'first\n\nthird\r\n'
  head -c 600000 /dev/zero | tr '\0' 'A'; printf '\n'
  head -c 262144 /dev/zero | tr '\0' 'B'; printf '\n'
  seq 1 300000 | awk '{print "line " $1 " " ($1 % 7 ? "x" : "")}'
  printf 'last line without newline'
} >text
# What the line reader's lines look like printed one per line: the bytes,
# with a newline added when the last line has none.
as_lines() { cat; [ -z "$(tail -c1 "$1")" ] || printf '\n'; }
as_lines text <text >want

check() {  # check NAME EXPECTED COMMAND...
  local name=$1 exp=$2; shift 2
  "$@" >got 2>err || { cat err >&2; fail "$name: status $?"; }
  cmp -s got "$exp" || fail "$name: output differs from $exp"
  [ ! -s err ] || { cat err >&2; fail "$name: unexpected messages"; }
}

check plain want "$R" lines text
check plain-stdin want sh -c "\"$R\" lines - <text"

gzip -c text >t.gz
{ seq 1 1000; } >small; gzip -c small >s.gz
cat t.gz s.gz t.gz >multi.gz
check gzip want "$R" lines t.gz
# zcat joins the members byte for byte; the last line of the first member has
# no newline, so it runs on into the second member, exactly as in zcat.
zcat multi.gz >multi.txt; as_lines multi.txt <multi.txt >multi.lines
check gzip-members multi.lines "$R" lines multi.gz
check gzip-stdin multi.lines sh -c "\"$R\" lines - <multi.gz"

bzip2 -c text >t.bz2
bzip2 -c small >s.bz2
cat t.bz2 s.bz2 s.bz2 >multi.bz2
bzcat multi.bz2 >multib.txt; as_lines multib.txt <multib.txt >multib.lines
check bzip2 want "$R" lines t.bz2
check bzip2-streams multib.lines "$R" lines multi.bz2
check bzip2-stdin multib.lines sh -c "\"$R\" lines - <multi.bz2"

# Line numbers and the compressed flag; an empty file gives nothing at all.
"$R" numbered s.gz >got || fail "numbered: status"
[ "$(tail -n1 got)" = compressed=1 ] || fail "compressed flag of a gzip file"
[ "$(sed -n 1000p got)" = "$(printf '1000\t1000')" ] || fail "line numbers"
"$R" numbered small | tail -n1 | grep -qx compressed=0 || fail "compressed flag of a plain file"
: >empty
"$R" numbered empty >got || fail "empty: status"
[ "$(cat got)" = compressed=0 ] || fail "empty file gave lines"
# Five bytes that begin like gzip are plain text.
printf '\037\213ab\n' >fake.gz
check short-magic fake.gz "$R" lines fake.gz

# Closing before the end must neither hang nor crash, for every kind of reader.
for f in text t.gz t.bz2; do
  "$R" head 3 "$f" >got || fail "early close of $f"
  [ "$(wc -l <got)" = 3 ] || fail "early close of $f: lines"
done

# The big-block reader: whole file by name, and from an offset on a descriptor.
check raw text "$R" raw text
tail -c +12346 text >tail.want
check raw-offset tail.want "$R" raw text 12345
check raw-stdin t.gz sh -c "\"$R\" raw - <t.gz"

# Errors: a missing file, a read error (a directory), truncated compressed data,
# corrupt compressed data.
expect_status 1 missing "$R" lines nonexistent 2>err
grep -q "^Error opening file 'nonexistent': No such file or directory. $" err || fail "missing: message"
mkdir dir
expect_status 255 read-error "$R" lines dir 2>err
grep -q "Error: Cannot read file 'dir': Is a directory." err || fail "read error: message"
expect_status 255 raw-read-error "$R" raw dir 2>err
grep -q "'dir'" err || fail "raw read error: message"
head -c $(( $(stat -c %s t.gz) - 100 )) t.gz >cut.gz
expect_status 255 truncated-gzip "$R" lines cut.gz >/dev/null 2>err
grep -q "^Error while unzipping cut.gz : Possible truncated File. $" err || fail "truncated gzip: message"
head -c $(( $(stat -c %s multi.gz) - 10 )) multi.gz >cutm.gz
expect_status 255 truncated-gzip-member "$R" lines cutm.gz >/dev/null 2>/dev/null
head -c $(( $(stat -c %s t.bz2) - 100 )) t.bz2 >cut.bz2
expect_status 255 truncated-bzip2 "$R" lines cut.bz2 >/dev/null 2>err
grep -q "cut.bz2" err || fail "truncated bzip2: message"
# Cut exactly between two streams plus a few bytes of the next stream's header.
head -c $(( $(stat -c %s t.bz2) + 6 )) multi.bz2 >cut2.bz2
expect_status 255 truncated-second-stream "$R" lines cut2.bz2 >/dev/null 2>/dev/null
cp t.gz bad.gz; printf 'XXXXXXXXXXXX' | dd of=bad.gz bs=1 seek=5000 conv=notrunc 2>/dev/null
expect_status 255 corrupt-gzip "$R" lines bad.gz >/dev/null 2>err
grep -q "^Error in unzip bad.gz : " err || fail "corrupt gzip: message"
cp t.bz2 bad.bz2; printf 'XXXXXXXXXXXX' | dd of=bad.bz2 bs=1 seek=5000 conv=notrunc 2>/dev/null
expect_status 255 corrupt-bzip2 "$R" lines bad.bz2 >/dev/null 2>err
grep -q "^Error in bunzip bad.bz2 : DATA_ERROR" err || fail "corrupt bzip2: message"
echo ok
