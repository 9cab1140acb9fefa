# Shared helpers of the command-line tests: a scratch folder removed on exit,
# failure reporting and status checks.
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
