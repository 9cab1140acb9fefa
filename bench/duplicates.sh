#!/usr/bin/env bash
# Duplicate marking end to end: from one name-grouped BAM (as an aligner
# writes it) to a coordinate-sorted BAM with duplicates marked, at one thread
# count and one memory limit, in one run:
#   tesksort --md
#   samtools fixmate -m | sort | markdup -d 100
#   picard SortSam + MarkDuplicates (java -Xmx at the memory limit)
# and the marking step of each peer alone. Run by hand from a built tree:
#   bench/duplicates.sh [PAIRS] [THREADS] [MEMORY_MB]
# (default 4 million pairs, 8 threads, 4096 MB). About 15% of the pairs are
# planted copies (a quarter of them optical, next to their original on its
# tile). Prints seconds and peak memory per step and the duplicate counts of
# the three tools side by side. Needs: samtools, picard-tools, python3, time.
set -euo pipefail
export LC_ALL=C
here=$(cd "$(dirname "$0")/.." && pwd)
SORT=${TESKSORT:-$here/build/bin/tesksort}
pairs=${1:-4000000}
T=${2:-8}
mem=${3:-4096}
[ -x "$SORT" ] || { echo "build tesksort first ($SORT)" >&2; exit 1; }
for p in samtools java /usr/bin/time; do
  command -v "$p" > /dev/null || { echo "$p is not installed" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/dupbench.XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
cd "$work"
mkdir tmp

echo "# making $pairs pairs" >&2
python3 - "$pairs" <<'PY' | samtools view -@ 4 -b -o in.bam -
import random, sys
n = int(sys.argv[1])
rnd = random.Random(5)
refs = [(f"chr{i}", 250_000_000 - i * 9_000_000) for i in range(1, 23)]
out = sys.stdout
out.write("@HD\tVN:1.6\tSO:unsorted\n")
for r, l in refs:
    out.write(f"@SQ\tSN:{r}\tLN:{l}\n")
out.write("@RG\tID:bench\tSM:bench\tLB:lib1\n")
pool = "".join(rnd.choice("ACGT") for _ in range(200_000))
qpool = "".join(chr(33 + rnd.randrange(20, 41)) for _ in range(200_000))
lines = []
prev = None
names = set()  # (tile, X, Y) of every read, packed: no two reads share a name
for i in range(n):
    if prev and rnd.random() < 0.15:
        ref, pos, mpos, tile0, x0, y0 = prev
        optical = rnd.random() < 0.25
        while True:
            if optical:  # within 30 pixels of the original on its tile
                tile, x, y = tile0, x0 + rnd.randrange(-30, 31), y0 + rnd.randrange(-30, 31)
            else:
                tile, x, y = rnd.randrange(1101, 2500), rnd.randrange(30000), rnd.randrange(30000)
            if x >= 0 and y >= 0 and (tile << 32 | x << 16 | y) not in names:
                break
    else:
        ref, length = refs[rnd.randrange(22)]
        pos = rnd.randrange(1, length - 1000)
        mpos = pos + rnd.randrange(100, 500)
        tile, x = 1101 + i % 1399, i // 1399 % 30000
        y = rnd.randrange(30000)
        while (tile << 32 | x << 16 | y) in names:
            y = rnd.randrange(30000)
        prev = (ref, pos, mpos, tile, x, y)
    names.add(tile << 32 | x << 16 | y)
    name = f"A00123:8:H7ABC:1:{tile}:{x}:{y}"
    j, k = rnd.randrange(190_000), rnd.randrange(190_000)
    tl = mpos + 150 - pos
    lines.append(f"{name}\t99\t{ref}\t{pos}\t60\t150M\t=\t{mpos}\t{tl}\t{pool[j:j + 150]}\t{qpool[j:j + 150]}\tRG:Z:bench\n"
                 f"{name}\t147\t{ref}\t{mpos}\t60\t150M\t=\t{pos}\t{-tl}\t{pool[k:k + 150]}\t{qpool[k:k + 150]}\tRG:Z:bench\n")
    if len(lines) == 10000:
        out.write("".join(lines))
        lines = []
out.write("".join(lines))
PY
ls -l in.bam >&2

# step NAME COMMAND...: runs the command, records "seconds peakMB" under NAME.
declare -A secs mb
step() {
  local name=$1; shift
  /usr/bin/time -o time.txt -f "%e %M" "$@" > /dev/null 2> "$name.log" || { echo "# $name failed: $(tail -3 "$name.log")" >&2; exit 1; }
  read -r s m < time.txt
  secs[$name]=$s
  mb[$name]=$((m / 1024))
}
export TMPDIR="$work/tmp"
per=$((mem / T))
xmx=$((mem * 3 / 4))  # heap; the JVM adds its own beyond it
picard=(java -Xmx${xmx}m -jar /usr/share/java/picard.jar)

step tesksort "$SORT" --md -c "$T" -m "${mem}M" -o t.bam in.bam
step fixmate samtools fixmate -@ "$T" -m in.bam fm.bam
step sort samtools sort -@ "$T" -m "${per}M" -T tmp/st -o fs.bam fm.bam
step markdup samtools markdup -@ "$T" -d 100 -f stats.txt fs.bam sm.bam
step SortSam "${picard[@]}" SortSam I=in.bam O=ps.bam SORT_ORDER=coordinate TMP_DIR="$work/tmp"
step MarkDuplicates "${picard[@]}" MarkDuplicates I=ps.bam O=pm.bam M=pm.txt OPTICAL_DUPLICATE_PIXEL_DISTANCE=100 \
  TMP_DIR="$work/tmp"

total() { awk -v a="$1" -v b="${2:-0}" -v c="${3:-0}" 'BEGIN { printf "%.1f", a + b + c }'; }
peak() { printf '%s\n' "$@" | sort -n | tail -1; }
printf "%-34s %10s %10s\n" pipeline seconds peak_MB
printf "%-34s %10s %10s\n" "tesksort --md" "${secs[tesksort]}" "${mb[tesksort]}"
printf "%-34s %10s %10s\n" "samtools fixmate+sort+markdup" "$(total "${secs[fixmate]}" "${secs[sort]}" "${secs[markdup]}")" \
  "$(peak "${mb[fixmate]}" "${mb[sort]}" "${mb[markdup]}")"
printf "%-34s %10s %10s\n" "  samtools markdup alone" "${secs[markdup]}" "${mb[markdup]}"
printf "%-34s %10s %10s\n" "picard SortSam+MarkDuplicates" "$(total "${secs[SortSam]}" "${secs[MarkDuplicates]}")" \
  "$(peak "${mb[SortSam]}" "${mb[MarkDuplicates]}")"
printf "%-34s %10s %10s\n" "  picard MarkDuplicates alone" "${secs[MarkDuplicates]}" "${mb[MarkDuplicates]}"

ours_pairs=$(($(samtools view -@ 4 -c -f 1025 -F 2316 t.bam) / 2))
ours_opt=$(awk '/Primary Alignments/ { p = 1 } p && /Proper Pairs/ { gsub(",", ""); print $7; exit }' tesksort.log)
st_pairs=$(($(awk -F': ' '$1 == "DUPLICATE PAIR" { print $2 }' stats.txt) / 2))
st_opt=$(($(awk -F': ' '$1 == "DUPLICATE PAIR OPTICAL" { print $2 }' stats.txt) / 2))
pc_pairs=$(awk -F'\t' '/^LIBRARY/ { for (i = 1; i <= NF; i++) c[$i] = i; getline; print $c["READ_PAIR_DUPLICATES"] }' pm.txt)
pc_opt=$(awk -F'\t' '/^LIBRARY/ { for (i = 1; i <= NF; i++) c[$i] = i; getline; print $c["READ_PAIR_OPTICAL_DUPLICATES"] }' pm.txt)
printf "\n%-12s %16s %16s\n" tool duplicate_pairs optical_pairs
printf "%-12s %16s %16s\n" tesksort "$ours_pairs" "$ours_opt" samtools "$st_pairs" "$st_opt" picard "$pc_pairs" "$pc_opt"
