#!/bin/bash
# Messages and exit statuses of teskutil's SAM, report, FASTA and assembly-report
# sub-commands, one row per case: arguments | exit status | text expected on
# standard output or error. Inputs are made here; the rows run in $TMP.
set -uo pipefail
U="$TESK_BIN/teskutil"
. "$TESK_TESTS/cli/lib.sh"
cd "$TMP" || fail "cd"

while IFS='|' read -r args want text; do
  [ -z "$args" ] && continue
  eval "set -- $args"
  "$U" "$@" > out 2>&1 < /dev/null
  rc=$?
  [ "$rc" = "$want" ] || bad "'$args': status $rc, expected $want"
  grep -qF -- "$text" out || bad "'$args': expected '$text' in: $(head -5 out)"
done <<'CASES'
qfilter|255|teskutil: Error: Insufficient arguments for qfilter function
qfilter --help|0|    teskutil qfilter threshold
extractsv --help|0|teskutil extractsv <samfile >svlocations.txt
biseqstrandfixer --help|0|teskutil biseqstrandfixer < input.sam   > output.sam
CASES
end_checks
echo "teskutil_messages: ok"
