#!/usr/bin/env bash
# teskalign's command line: version, usage and help texts, and every option's
# error report (message, position, --help pointer, status 255, nothing on stdout).
set -u
B="$TESK_BIN/teskalign"
D="$TESK_TESTS/cli/settings"
. "$TESK_TESTS/cli/lib.sh"
tmp=$TMP

# Version query, only as the single argument.
for v in version -version --version; do
    out=$("$B" "$v"); rc=$?
    [ "$rc" = 0 ] && [ "$out" = "V3.09.04" ] || bad "$v gave status $rc and '$out'"
done

# Usage (no arguments) and help: banner line, then the exact texts, status 0.
check_text() {  # name expected-file args...
    local name=$1 exp=$2; shift 2
    "$B" "$@" >"$tmp/out" 2>"$tmp/err"; local rc=$?
    [ "$rc" = 0 ] || bad "$name: status $rc"
    [ -s "$tmp/err" ] && bad "$name: wrote to stderr: $(cat "$tmp/err")"
    head -n 1 "$tmp/out" | grep -Eq '^Teskalign V3\.09\.04 - Build .+ @ [0-9:]+$' || bad "$name: banner '$(head -n 1 "$tmp/out")'"
    tail -n +2 "$tmp/out" | cmp -s - "$exp" || { bad "$name: text differs"; tail -n +2 "$tmp/out" | diff - "$exp" | head -20; }
}
check_text usage "$D/usage.txt"
check_text help "$D/help.txt" --help
check_text help-late "$D/help.txt" -d x --HELP

# Error reports of the program itself (the whole table runs in the unit tests):
# message with the position, the --help pointer naming the program as typed,
# status 255 and nothing on standard output. A bad value read from the
# following argument is reported at that argument's index.
n=0
while IFS=$'\t' read -r args expected; do
    case "$args" in '#'*|'') continue ;; esac
    case "$args" in "-d"|"-d x -t -60"|"-d x -o SAM @RG\tSM:x"|"-d x -o Säm"|"-d x -r Ex -t 60"|"-d x -i 250,0") ;; *) continue ;; esac
    n=$((n + 1))
    read -r -a argv <<<"$args"
    "$B" "${argv[@]}" >"$tmp/out" 2>"$tmp/err"; rc=$?
    [ "$rc" = 255 ] || bad "[$args] status $rc"
    [ -s "$tmp/out" ] && bad "[$args] wrote to stdout"
    last=$(tail -n 1 "$tmp/err")
    [ "$last" = "For full list of options enter $B --help" ] || bad "[$args] last line '$last'"
    got=$(head -n -1 "$tmp/err")
    want=$(printf '%b' "${expected//\\\\/\\\\\\\\}" | sed 's/\\\\/\\/g')
    [ "$got" = "$want" ] || bad "[$args] stderr:
$got
expected:
$want"
done <"$D/arg_errors.tsv"
[ "$n" = 6 ] || bad "expected 6 sample cases, ran $n"

# A valid command line gets through parsing to the read files and the index load.
printf '@r\nACGT\n+\nIIII\n' >"$tmp/a.fq"
"$B" -d "$tmp/none.kdx" -f "$tmp/a.fq" -F STDFQ >"$tmp/out" 2>"$tmp/err"; rc=$?
[ "$rc" = 255 ] || bad "missing index: status $rc"
grep -q "Error opening file $tmp/none.kdx" "$tmp/err" || bad "missing index: $(cat "$tmp/err")"

end_checks
echo "teskalign_args: passed"
