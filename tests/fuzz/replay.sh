#!/usr/bin/env bash
# replay.sh HARNESS DIR...: runs the harness on every file in the folders (missing
# folders are skipped). Each run must end with status 0 or 255 within 20 seconds
# and print no sanitizer report.
set -u
harness=$1; shift
n=0; bad=0
err=$(mktemp); trap 'rm -f "$err"' EXIT
for dir in "$@"; do
  [ -d "$dir" ] || continue
  while IFS= read -r -d '' f; do
    n=$((n + 1))
    status=0
    timeout 20 "$harness" "$f" >/dev/null 2>"$err" </dev/null || status=$?
    if [ "$status" != 0 ] && [ "$status" != 255 ]; then
      echo "FAIL: $f: exit status $status"; tail -20 "$err"; bad=$((bad + 1))
    elif grep -qE 'ERROR: AddressSanitizer|runtime error:|ERROR: LeakSanitizer' "$err"; then
      echo "FAIL: $f: sanitizer report"; tail -40 "$err"; bad=$((bad + 1))
    fi
  done < <(find "$dir" -type f -print0 | sort -z)
done
echo "replayed $n inputs, $bad failed"
[ "$n" -gt 0 ] || { echo "FAIL: no inputs to replay"; exit 1; }
[ "$bad" = 0 ]
