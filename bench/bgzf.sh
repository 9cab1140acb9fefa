#!/bin/bash
# Compares `teskutil bgzf` with `bgzip` on a generated FASTQ (default 1.2 GB)
# at the same compression level and thread count, in the same run.
# Usage: bench/bgzf.sh [teskutil binary] [size in MB] [thread counts...]
# Prints wall time, CPU time (user+system), output size and the ratios
# teskutil/bgzip (below 1 is better). On a busy machine the CPU ratio is the
# steadier figure.
set -euo pipefail
U=${1:-build/bin/teskutil}
MB=${2:-1200}
shift $(( $# > 2 ? 2 : $# ))
THREADS=("$@")
[ ${#THREADS[@]} -gt 0 ] || THREADS=(1 2 4 8)
LEVEL=${LEVEL:-6}
W=$(mktemp -d "${TMPDIR:-/tmp}/bgzfbench.XXXXXX")
trap 'rm -rf "$W"' EXIT

# 200 MB of distinct reads, repeated up to the size asked for (repeats lie far
# outside the 32 KiB deflate window, so they do not help either compressor).
python3 - "$W/part.fq" <<'PY'
import random, sys
random.seed(11)
out = open(sys.argv[1], "w")
size = 0
n = 0
quals = "".join(chr(33 + q) for q in range(2, 42))
while size < 200 * 1024 * 1024:
    n += 1
    seq = "".join(random.choices("ACGT", k=150))
    # qualities drift along the read as they do on real instruments
    q = []
    level = random.randint(30, 39)
    for i in range(150):
        level = max(2, min(41, level + random.randint(-3, 2)))
        q.append(chr(33 + level))
    rec = "@SIM:1:FC01:%d:%d:%d:%d 1:N:0:ACGTAC\n%s\n+\n%s\n" % (
        random.randint(1, 8), random.randint(1101, 2228), random.randint(1000, 30000), random.randint(1000, 30000), seq, "".join(q))
    out.write(rec)
    size += len(rec)
PY
: > "$W/in.fq"
while [ "$(stat -c %s "$W/in.fq")" -lt $((MB * 1024 * 1024)) ]; do cat "$W/part.fq" >> "$W/in.fq"; done
rm "$W/part.fq"
cat "$W/in.fq" > /dev/null   # into the page cache
printf 'input %d bytes, level %s\n' "$(stat -c %s "$W/in.fq")" "$LEVEL"
printf '%7s %9s %9s %9s %9s %12s %12s %7s %7s %7s\n' threads t_wall b_wall t_cpu b_cpu t_bytes b_bytes wall_r cpu_r size_r

# Runs a command with standard input and output redirected; prints "wall cpu".
measure() {
  local in=$1 out=$2
  shift 2
  /usr/bin/time -f '%e %U %S' -o "$W/time" "$@" < "$in" > "$out" 2>/dev/null
  awk '{ printf "%s %.2f", $1, $2 + $3 }' "$W/time"
}
for t in "${THREADS[@]}"; do
  read -r uw uc <<< "$(measure "$W/in.fq" "$W/u.gz" "$U" bgzf -"$LEVEL" -c "$t")"
  read -r bw bc <<< "$(measure "$W/in.fq" "$W/b.gz" bgzip -l "$LEVEL" -@ "$t" -c)"
  su=$(stat -c %s "$W/u.gz")
  sb=$(stat -c %s "$W/b.gz")
  printf '%7s %9s %9s %9s %9s %12s %12s %7.3f %7.3f %7.4f\n' "$t" "$uw" "$bw" "$uc" "$bc" "$su" "$sb" \
    "$(echo "$uw / $bw" | bc -l)" "$(echo "$uc / $bc" | bc -l)" "$(echo "$su / $sb" | bc -l)"
done
zcat "$W/u.gz" | cmp - "$W/in.fq" && echo "teskutil output decompresses to the input"
