#!/usr/bin/env bash
# Benchmark of tesksort against samtools sort, by coordinate and by name, at
# several thread counts with the same total memory. Run by hand:
#   bench/sort.sh [RECORDS] [MEMORY_MB] [THREADS...]
# The input BAM (RECORDS synthetic alignments, default 4 million) is made in a
# scratch folder at start. samtools sort -m is per thread, so it gets
# MEMORY_MB / threads each; tesksort -m is the total.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
SORT=${TESKSORT:-$here/build/bin/tesksort}
records=${1:-4000000}
mem=${2:-2048}
shift $(( $# > 2 ? 2 : $# ))
threads=("$@")
[ ${#threads[@]} -gt 0 ] || threads=(1 2 4 8)
[ -x "$SORT" ] || { echo "build tesksort first ($SORT)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir tmp

echo "# making $records records" >&2
python3 - "$records" <<'PY' | samtools view -@ 4 -b -o in.bam -
import random, sys
n = int(sys.argv[1])
rnd = random.Random(11)
refs = [(f"chr{i}", 250_000_000 - i * 9_000_000) for i in range(1, 23)]
out = sys.stdout
out.write("@HD\tVN:1.6\tSO:unsorted\n")
for r, l in refs:
    out.write(f"@SQ\tSN:{r}\tLN:{l}\n")
out.write("@RG\tID:bench\tSM:bench\n")
pool = "".join(rnd.choice("ACGT") for _ in range(200_000))
qpool = "".join(chr(33 + rnd.randrange(2, 41)) for _ in range(200_000))
lines = []
for i in range(n):
    j = rnd.randrange(190_000)
    ref, length = refs[rnd.randrange(22)]
    pos = rnd.randrange(1, length - 300)
    flag = (99, 147, 83, 163)[i & 3]
    name = f"A00123:8:H7ABC:{rnd.randrange(1, 5)}:{rnd.randrange(1101, 2500)}:{rnd.randrange(30000)}:{i >> 1}"
    lines.append(f"{name}\t{flag}\t{ref}\t{pos}\t60\t150M\t=\t{pos + 200}\t350\t{pool[j:j + 150]}\t"
                 f"{qpool[j:j + 150]}\tNM:i:{i % 4}\tAS:i:{150 - i % 7}\tRG:Z:bench\n")
    if len(lines) == 20000:
        out.write("".join(lines))
        lines = []
out.write("".join(lines))
PY
ls -l in.bam >&2

# run NAME COMMAND...: prints "seconds maxRSS_MB" of the command.
run() {
  /usr/bin/time -o time.txt -f "%e %M" "$@" > /dev/null 2> /dev/null || echo "# failed: $*" >&2
  awk '{printf "%.2f %.0f\n", $1, $2 / 1024}' time.txt
}

printf "%-6s %-8s %10s %10s %10s %10s %8s\n" order threads samtools_s tesksort_s samtools_MB tesksort_MB ratio
for order in coordinate name; do
  nflag=(); [ "$order" = name ] && nflag=(-n)
  for t in "${threads[@]}"; do
    per=$(( mem / t ))
    read -r ss sm <<< "$(run /usr/bin/env TMPDIR="$work/tmp" samtools sort "${nflag[@]}" -@ "$t" -m "${per}M" -T "$work/tmp/st" -o s.bam in.bam)"
    read -r ts tm <<< "$(run /usr/bin/env TMPDIR="$work/tmp" "$SORT" "${nflag[@]}" -c "$t" -m "${mem}M" -o t.bam in.bam)"
    printf "%-6s %-8s %10s %10s %10s %10s %8.2f\n" "$order" "$t" "$ss" "$ts" "$sm" "$tm" "$(awk -v a="$ss" -v b="$ts" 'BEGIN{print a/b}')"
    [ "$(samtools view -c t.bam)" = "$records" ] || echo "# tesksort output has the wrong record count" >&2
  done
done
echo "# ratio = samtools time / tesksort time (above 1: tesksort faster)"
