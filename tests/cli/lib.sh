# Shared helpers of the command-line tests, sourced by every script: a scratch
# folder removed on exit, failure reporting and status checks.
set -u
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# expect_status WANT DESCRIPTION COMMAND...: runs the command, checks its exit status.
expect_status() {
  local want=$1 what=$2; shift 2
  local got=0
  "$@" || got=$?
  [ "$got" = "$want" ] || fail "$what: exit status $got, expected $want"
}
# Checks that let the script go on: bad MESSAGE reports one and counts it;
# end_checks ends the script with status 1 when any was reported.
failures=0
bad() { echo "FAIL: $*"; failures=$((failures + 1)); }
end_checks() {
  if [ "$failures" -ne 0 ]; then echo "$failures failure(s)"; exit 1; fi
}
# expect_run WANT DESCRIPTION COMMAND...: runs the command with its standard
# output in ./out and its standard error in ./err and checks its exit status;
# a wrong status shows err with the failure.
expect_run() {
  local want=$1 what=$2 got=0; shift 2
  "$@" >out 2>err || got=$?
  [ "$got" = "$want" ] || { cat err >&2; fail "$what: exit status $got, expected $want"; }
}
# check_sam SAM REFERENCE.fa: samtools calmd finds the MD and NM fields right
# and picard ValidateSamFile accepts the file (warnings and read groups aside);
# a finding is reported with bad.
check_sam() {
  samtools calmd "$1" "$2" > /dev/null 2> calmd.err || bad "samtools calmd: $(head -3 calmd.err)"
  ! grep -q 'different' calmd.err || bad "calmd: $(head -3 calmd.err)"
  PicardCommandLine ValidateSamFile I="$1" MODE=SUMMARY IGNORE_WARNINGS=true IGNORE=MISSING_READ_GROUP \
    > picard.out 2>&1 || bad "picard ValidateSamFile: $(grep -E 'ERROR' picard.out | head -5)"
}
