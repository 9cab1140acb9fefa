# Structural-variant pairs (-v): mates 7 kbp apart on one sequence pair with
# two -v values whose within-sequence penalty is the smaller (FLAG 0x2,
# Extended pair column 1, TLEN the span), and stay single ends without -v or
# with equal penalties; mates on two sequences pair only with the three-value
# form whose expression puts both in one group. A bad expression ends the run.
source "$TESK_TESTS/cli/lib.sh"
cd "$TMP"
B=${TESK_BIN:?}

python3 "$TESK_TESTS/cli/chimera_fixture.py" sv
"$B/teskindex" ref.kdx ref.fa > /dev/null 2>&1 || fail "teskindex"
run() { "$B/teskalign" -d ref.kdx -f r_1.fq r_2.fq -F STDFQ -i 300,30 -c 1 "$@"; }
# want holds "FLAG RNEXT PNEXT TLEN|" of both records of a read pair in SAM,
# and its Extended pair column (twice) and the first line's mate columns
check() {  # check NAME WHAT SAM EXTENDED OPTIONS...
  local name=$1 what=$2 sam=$3 ext=$4; shift 4
  expect_run 0 "$what SAM" run -o SAM "$@"
  got=$(awk -v n="$name" '$1 == n { printf "%s %s %s %s|", $2, $7, $8, $9 }' out)
  [ "$got" = "$sam" ] || bad "$what $name SAM: got '$got', want '$sam'"
  cp out "$name.sam"
  expect_run 0 "$what Extended" run -o Extended "$@"
  got=$(awk -F'\t' -v n="@$name/1" -v m="@$name/2" '$1 == n { printf "%s %s %s %s|", $10, $14, $15, $16 } $1 == m { printf "%s", $10 }' out)
  [ "$got" = "$ext" ] || bad "$what $name Extended: got '$got', want '$ext'"
}
check far "-v 40 500" "99 = 10001 7100|147 = 3001 -7100|" "1 . 10001 R|1" -v 40 500
check far "no -v" "97 = 10001 7100|145 = 3001 -7100|" "0 . 10001 R|0"
check far "-v 500 500" "97 = 10001 7100|145 = 3001 -7100|" "0 . 10001 R|0" -v 500 500
check cross "-v 40 500" "97 chr2 4001 0|145 chr1 12001 0|" "0 >chr2 4001 R|0" -v 40 500
check cross "-v 40 40 500 one group" "99 chr2 4001 0|147 chr1 12001 0|" "1 >chr2 4001 R|1" -v 40 40 500 '^>(chr)'
check cross "-v 40 40 500 two groups" "97 chr2 4001 0|145 chr1 12001 0|" "0 >chr2 4001 R|0" -v 40 40 500 '^>(chr[0-9])'
PicardCommandLine ValidateSamFile I=cross.sam MODE=SUMMARY IGNORE_WARNINGS=true IGNORE=MISSING_READ_GROUP \
  > picard.out 2>&1 || bad "picard ValidateSamFile: $(grep -E 'ERROR' picard.out | head -5)"
samtools flagstat cross.sam > /dev/null 2>&1 || bad "samtools flagstat"

expect_run 255 "bad expression" run -v 40 40 500 '('
grep -q "Error: Regular expression '(' parsing error" err || bad "bad expression: $(cat err)"
end_checks
