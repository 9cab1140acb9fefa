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
fafilt|255|Usage:   teskutil fafilt [-l 99] fastafiles...
fafilt -x a.fa|255|Usage:   teskutil fafilt [-l 99] fastafiles...
fafilt --help|0|Remove short contigs from an Abyss contig/scaffold fa file
fafilt nope.fa|255|Error opening fasta file 'nope.fa'
addns|255|Usage:   teskutil addns [-n 99] fastafiles...
addns --help|0|-n  99      Number of Ns to add. default 50.
addns nope.fa|255|Error opening fasta file 'nope.fa'
exreads -f|255|Problem processing command line arguments: Expecting int for -f option. at '-f'
exreads -h|255|Problem processing command line arguments: Expecting filename for -h option. at '-h'
exreads -r|255|Problem processing command line arguments: Expecting chromosome name for -r option. at '-r'
exreads -t|255|Problem processing command line arguments: Expecting float for -t option. at '-t'
exreads -r chr1 5|255|Problem processing command line arguments: Expecting from to range for -r option. at '-r'
exreads -t 1x|255|Problem processing command line arguments: Expecting float value for threshold. at '-t'
exreads -f 12x|255|exreads -f 12x 
exreads -z|255|    TeskSV options
exreads --help|255| -f 999              Sets maximum fragment length
exreads nope.txt|255|nope.txt
exreads -h nope.tab|255|Error opening chromosome header translation stream - nope.tab
CASES
end_checks
echo "teskutil_messages: ok"
