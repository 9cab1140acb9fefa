#!/usr/bin/env bash
# run.sh BUILD_DIR SECONDS [TARGET...]: fuzzes each harness of BUILD_DIR/fuzz with
# AFL++ for SECONDS, starting from tests/fuzz/seeds/<name>. Crashes and hangs are
# copied to BUILD_DIR/findings/<name>/; the exit status is 1 when there are any,
# unless FUZZ_STRICT=0 (CI's short smoke run: findings are printed, and only a
# harness that does not build or cannot start fails it).
set -u
build=$1; secs=$2; shift 2
here=$(cd "$(dirname "$0")" && pwd)
export AFL_NO_UI=1 AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 \
       AFL_NO_AFFINITY=1 AFL_QUIET=1 AFL_SKIP_BIN_CHECK=0
targets=("$@")
if [ ${#targets[@]} = 0 ]; then
  for h in "$build"/fuzz/fuzz_*; do targets+=("$(basename "$h" | sed 's/^fuzz_//')"); done
fi
found=0
printf '%-12s %8s %10s %8s %6s %6s\n' target seconds execs paths crashes hangs
for t in "${targets[@]}"; do
  h="$build/fuzz/fuzz_$t"
  seeds="$here/seeds/$t"
  [ -x "$h" ] || { echo "no harness $h"; found=1; continue; }
  [ -d "$seeds" ] || { echo "no seeds for $t"; found=1; continue; }
  out="$build/afl/$t"
  rm -rf "$out" "$build/findings/$t"; mkdir -p "$out"
  afl-fuzz -i "$seeds" -o "$out" -m none -t 5000 -V "$secs" -- "$h" @@ >"$out.log" 2>&1
  st="$out/default/fuzzer_stats"
  if [ ! -f "$st" ]; then echo "$t: afl-fuzz did not run, see $out.log"; tail -15 "$out.log"; found=1; continue; fi
  get() { awk -F' *: *' -v k="$1" '$1==k {print $2}' "$st"; }
  crashes=$(find "$out/default/crashes" -name 'id:*' 2>/dev/null | wc -l)
  hangs=$(find "$out/default/hangs" -name 'id:*' 2>/dev/null | wc -l)
  printf '%-12s %8s %10s %8s %6s %6s\n' "$t" "$(get run_time)" "$(get execs_done)" "$(get corpus_count)" "$crashes" "$hangs"
  if [ "$crashes" != 0 ] || [ "$hangs" != 0 ]; then
    mkdir -p "$build/findings/$t"
    cp "$out"/default/crashes/id:* "$out"/default/hangs/id:* "$build/findings/$t/" 2>/dev/null
    found=1
  fi
done
broken=0
for t in "${targets[@]}"; do [ -f "$build/afl/$t/default/fuzzer_stats" ] || broken=1; done
if [ -d "$build/findings" ]; then
  echo "findings in $build/findings (replay one with: $build/fuzz/fuzz_<target> FILE):"
  find "$build/findings" -type f | head -20
fi
[ "$broken" = 0 ] || exit 1
[ "${FUZZ_STRICT:-1}" = 0 ] && exit 0
exit $found
