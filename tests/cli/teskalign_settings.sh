#!/usr/bin/env bash
# Settings derived from teskalign command lines, as the parameter probe prints
# them after parsing: defaults that depend on several options, keyword rules,
# the fragment-length distributions and the quality tables.
set -u
P="$TESK_PROBES/paramprobe"
D="$TESK_TESTS/cli/settings"
. "$TESK_TESTS/cli/lib.sh"
tmp=$TMP
cd "$tmp" || exit 1  # runs with --hpstats write their file into the working folder

# The whole table runs through one probe process, one output block per line.
mapfile -t lines < <(grep -v -e '^#' -e '^$' "$D/derived.tsv")
for line in "${lines[@]}"; do printf '%s\n' "${line%%$'\t'*}"; done | "$P" --batch >"$tmp/all" 2>"$tmp/err" ||
    bad "probe failed: $(cat "$tmp/err")"
awk -v dir="$tmp" '/^@@ /{n++; next} {print > (dir "/" n ".out")}' "$tmp/all"
for i in "${!lines[@]}"; do
    IFS=$'\t' read -r -a cols <<<"${lines[$i]}"
    out="$tmp/$((i + 1)).out"
    got=$'\n'$(<"$out")$'\n'
    for want in "${cols[@]:1}"; do
        [[ "$got" == *$'\n'"$want"$'\n'* ]] ||
            bad "[${cols[0]}] expected '$want', got '$(grep -F -- "${want%%=*}=" "$out" 2>/dev/null | head -1)'"
    done
done
n=${#lines[@]}

# -r All without a limit warns (once) and defaults to 999.
"$P" -d x -r All >"$tmp/out" 2>"$tmp/err"
grep -qxF "Warning: A reporting limit ( -r All limit )should be set with the -r All option. Defaulting to 999." "$tmp/err" ||
    bad "no -r All warning: $(cat "$tmp/err")"

end_checks
echo "teskalign_settings: $n command lines passed"
