#!/bin/bash
# teskutil entry: version, banner, general usage, unique case-insensitive
# prefix selection of the sub-command.
set -uo pipefail
U="$TESK_BIN/teskutil"
. "$TESK_TESTS/cli/lib.sh"
T=$TMP

[ "$("$U" --version 2>"$T/err")" = V3.09.04 ] || fail "--version"
[ ! -s "$T/err" ] || fail "--version wrote on standard error"
"$U" > /dev/null 2>"$T/err"
[ $? = 1 ] || fail "no argument: status"
grep -q '^teskutil: Missing options.$' "$T/err" || fail "no argument: message"
grep -q '^# teskutil  (V3.09.04) - Build ' "$T/err" || fail "banner with empty word"

"$U" --help > "$T/usage" 2>/dev/null || fail "--help status"
[ "$(grep -c $'^\t' "$T/usage")" = 18 ] || fail "general usage should list 18 sub-commands"

# word | status | text expected on standard output or error
while IFS='|' read -r args want text; do
  "$U" $args > "$T/out" 2>&1 < /dev/null
  rc=$?
  [ "$rc" = "$want" ] || fail "'$args': status $rc, expected $want"
  grep -qF -- "$text" "$T/out" || fail "'$args': expected '$text' in: $(head -5 "$T/out")"
done <<'CASES'
version extra|1|Utility codes
e|1|Utility codes
ex|1|Utility codes
zzz|1|Utility codes
HEAD|255|Insufficient arguments for header function
h|255|Insufficient arguments for header function
SEQ|255|Insufficient arguments for sequence function
BGZ --help|0|Multi-threaded gzip, BAM & Tabix compatible file compressor.
bgzf -x|255|Usage:   teskutil bgzf
KMER --help|0|Prints all k-mers of specified length k
ind --help|0|Gives a simple report on status of a teskindex file.
t --help|0|Prints all locii of specified k-mer.
CASES

# The empty word matches every name: ambiguous.
"$U" "" > "$T/out" 2>&1
[ $? = 1 ] || fail "empty word: status"
echo "teskutil: ok"
