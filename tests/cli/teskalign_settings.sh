#!/usr/bin/env bash
# Settings derived from teskalign command lines, as the parameter probe prints
# them after parsing: defaults that depend on several options, keyword rules,
# the fragment-length distributions and the quality tables.
set -u
P="$TESK_PROBES/paramprobe"
D="$TESK_TESTS/cli/settings"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
bad() { echo "FAIL: $*"; failures=$((failures + 1)); }

n=0
while IFS= read -r line; do
    case "$line" in '#'*|'') continue ;; esac
    n=$((n + 1))
    IFS=$'\t' read -r -a cols <<<"$line"
    read -r -a argv <<<"${cols[0]}"
    "$P" "${argv[@]}" >"$tmp/out" 2>"$tmp/err" || { bad "[${cols[0]}] failed: $(cat "$tmp/err")"; continue; }
    for want in "${cols[@]:1}"; do
        grep -qxF -- "$want" "$tmp/out" || bad "[${cols[0]}] expected '$want', got '$(grep -F -- "${want%%=*}=" "$tmp/out" | head -1)'"
    done
done <"$D/derived.tsv"

# -r All without a limit warns (once) and defaults to 999.
"$P" -d x -r All >"$tmp/out" 2>"$tmp/err"
grep -qxF "Warning: A reporting limit ( -r All limit )should be set with the -r All option. Defaulting to 999." "$tmp/err" ||
    bad "no -r All warning: $(cat "$tmp/err")"

if [ "$failures" -ne 0 ]; then echo "$failures failure(s)"; exit 1; fi
echo "teskalign_settings: $n command lines passed"
