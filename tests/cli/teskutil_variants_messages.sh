#!/bin/bash
# Messages and exit statuses of teskutil's manifest, VCF and gene-junction
# sub-commands, one row per case: arguments | exit status | text expected on
# standard output or error. Inputs are made here; the rows run in $TMP.
set -uo pipefail
U="$TESK_BIN/teskutil"
. "$TESK_TESTS/cli/lib.sh"
cd "$TMP" || fail "cd"

P=$'[Probes]\nTarget ID\tChromosome\tStart Position\tEnd Position\tULSO Sequence\tDLSO Sequence\nA1\tchr1\t1001\t1200\tAAA\tCC\n'
T=$'[Targets]\nTargetA\tChromosome\tStart Position\tEnd Position\tProbe Strand\n'
printf '[Header]\nx\n' >noprobes.txt
printf '%s' "${P/DLSO Sequence/DLSO}" >nodlso.txt
printf '%s' "$P" >notargets.txt
printf '%s[Targets]' "$P" >targetslast.txt
printf '%s%s' "$P" "${T/Probe Strand/Strand}" >nostrand.txt
printf '%s%sB9\tchr1\t1001\t1200\t+\n' "$P" "$T" >noamp.txt
printf '%s%sA1\tchr1\t1001\t1200\t+\n' "$P" "$T" >dir.txt
mkdir dir.amplicons.bed

while IFS='|' read -r args want text; do
  [ -z "$args" ] && continue
  eval "set -- $args"
  "$U" "$@" > out 2>&1 < /dev/null
  rc=$?
  [ "$rc" = "$want" ] || bad "'$args': status $rc, expected $want"
  grep -qF -- "$text" out || bad "'$args': expected '$text' in: $(head -5 out)"
done <<'CASES'
man2bed|255|Usage:   teskutil man2bed manifestfilename
man2bed --help|0|    '.regions.bed'.
man2bed a.txt b.txt|255|Usage:   teskutil man2bed manifestfilename
man2bed missing.txt|255|Error: Open manifest file 'missing.txt' failed.
man2bed noprobes.txt|255|Error: [Probes] section not present in Manifest 'noprobes.txt'
man2bed nodlso.txt|255|Error: [Probes] section missing required column 'DLSO Sequence'
man2bed notargets.txt|255|Error: [Targets] section not present in Manifest 'notargets.txt'
man2bed targetslast.txt|255|Error: [Targets] section not present in Manifest 'targetslast.txt'
man2bed nostrand.txt|255|Error: [Targets] section missing required column 'Probe Strand'
man2bed noamp.txt|255|Error: No Amplicons were created.
man2bed dir.txt|255|Failed to open BED file 'dir.amplicons.bed'
CASES
[ ! -e noamp.amplicons.bed ] || bad "a file was written without amplicons"
end_checks
echo "teskutil_variants_messages: ok"
