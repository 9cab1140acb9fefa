#!/bin/bash
# isteskindex on things that are not indexes: usage, -p without a name, a short
# file, a missing file. Kinds of real indexes are checked in teskindex.sh.
source "$TESK_TESTS/cli/lib.sh"
B="$TESK_BIN"
T=$TMP

out=$("$B/isteskindex"); rc=$?
[ $rc -eq 255 ] || fail "no argument: status $rc"
echo "$out" | grep -q '^Usage:   isteskindex filename$' || fail "no argument: usage missing"

out=$("$B/isteskindex" -p); rc=$?
[ $rc -eq 255 ] || fail "-p alone: status $rc"
echo "$out" | grep -q '^Usage:' || fail "-p alone: usage missing"

head -c 100 /dev/zero > "$T/short"
out=$("$B/isteskindex" -p "$T/short"); rc=$?
[ $rc -eq 255 ] && [ "$out" = "-20" ] || fail "100-byte file: status $rc output '$out'"
: > "$T/empty"
out=$("$B/isteskindex" -p "$T/empty"); rc=$?
[ $rc -eq 255 ] && [ "$out" = "-20" ] || fail "empty file: status $rc output '$out'"

"$B/isteskindex" "$T/missing.kdx" 2> "$T/err"; rc=$?
[ $rc -eq 255 ] || fail "missing file: status $rc"
grep -q "Error opening file $T/missing.kdx" "$T/err" || fail "missing file: message"
echo ok
