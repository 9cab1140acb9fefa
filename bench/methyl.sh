#!/usr/bin/env bash
# Benchmark of teskmethyl against the samtools mpileup run that writes its input.
# Run by hand:
#   bench/methyl.sh [LINES...]        (default: 10000000 40000000)
# For each size, directional bisulphite alignments (DEPTH reads per strand,
# default 10, 100 bp, most CpG methylated) are simulated on copies of the
# Klebsiella pneumoniae HS11286 chromosome (Debian kleborate-examples) enough
# to give LINES pileup lines, written as a CT-strand and a GA-strand BAM; then
# samtools mpileup -B -Q 0 -d 0 writes the pileup and teskmethyl (diploid, BED)
# reads it. Prints per size the seconds and peak memory of both and the ratio;
# the goals are teskmethyl time linear in the lines, its memory flat, and
# teskmethyl at least twice as fast as samtools mpileup.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
METHYL=${TESKMETHYL:-$here/build/bin/teskmethyl}
DEPTH=${DEPTH:-10}
KLEB=/usr/share/doc/kleborate/examples/data/Klebs_HS11286.fna.xz
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000000 40000000)
[ -x "$METHYL" ] || { echo "build teskmethyl first ($METHYL)" >&2; exit 1; }
[ -r "$KLEB" ] || { echo "$KLEB missing: apt-get install kleborate-examples" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
xz -dc "$KLEB" | awk '/^>/ { n++ } n == 1' > chrom.fa

# run COMMAND... (output to the file in $out): prints "wall_seconds cpu_seconds maxRSS_MB".
run() {
  /usr/bin/time -o time.txt -f "%e %U %S %M" "$@" > "$out" 2> /dev/null || echo "# failed: $*" >&2
  awk '{printf "%.2f %.2f %.0f\n", $1, $2 + $3, $4 / 1024}' time.txt
}

# Per size: pileup lines, wall and CPU seconds of both, peak memory of both,
# the ratios mpileup / teskmethyl (wall, CPU), teskmethyl lines per CPU second.
printf "%-10s %-10s %9s %9s %9s %9s %6s %6s %7s %7s %10s\n" lines pileup mp_wall tm_wall mp_cpu tm_cpu mp_MB tm_MB r_wall \
  r_cpu tm_lines/s
for lines in "${sizes[@]}"; do
  echo "# simulating $lines positions" >&2
  python3 - "$lines" "$DEPTH" <<'PY'
import random, subprocess, sys
lines, depth = int(sys.argv[1]), int(sys.argv[2])
chrom = "".join(l.strip() for l in open("chrom.fa") if not l.startswith(">")).upper()
rnd = random.Random(5)
# methylation state per cytosine, decided once: CpG 80%, CHG 10%, CHH 2%
def converted(seq, c, t, nxt):
    out = list(seq)
    i = seq.find(c)
    while i >= 0:
        ctx = nxt(i)
        p = 0.8 if ctx == 0 else 0.1 if ctx == 1 else 0.02
        if rnd.random() >= p:
            out[i] = t
        i = seq.find(c, i + 1)
    return "".join(out)
n = len(chrom)
ct = converted(chrom, "C", "T", lambda i: 0 if chrom[i + 1:i + 2] == "G" else 1 if chrom[i + 2:i + 3] == "G" else 2)
ga = converted(chrom, "G", "A", lambda i: 0 if i > 0 and chrom[i - 1] == "C" else 1 if i > 1 and chrom[i - 2] == "C" else 2)
copies = []
left = lines
while left > 0:
    copies.append(min(left, n))
    left -= copies[-1]
with open("ref.fa", "w") as f:
    for k, length in enumerate(copies):
        f.write(">copy%d\n" % (k + 1))
        for i in range(0, length, 80):
            f.write(chrom[i:min(i + 80, length)] + "\n")
qpool = "".join(chr(33 + rnd.randrange(20, 41)) for _ in range(100000))
header = "@HD\tVN:1.6\tSO:coordinate\n" + "".join("@SQ\tSN:copy%d\tLN:%d\n" % (k + 1, l) for k, l in enumerate(copies))
for strand, seq, flag in (("CT", ct, 0), ("GA", ga, 16)):
    view = subprocess.Popen(["samtools", "view", "-@", "4", "-b", "-o", strand + ".bam", "-"], stdin=subprocess.PIPE)
    out = view.stdin
    out.write(header.encode())
    r = 0
    for k, length in enumerate(copies):
        reads = length * depth // 100
        starts = sorted(rnd.randrange(0, max(1, length - 100)) for _ in range(reads))
        buf = []
        for p in starts:
            j = rnd.randrange(99900)
            r += 1
            buf.append("r%d\t%d\tcopy%d\t%d\t60\t100M\t*\t0\t0\t%s\t%s\tZB:Z:%s\n"
                       % (r, flag, k + 1, p + 1, seq[p:p + 100], qpool[j:j + 100], strand))
            if len(buf) == 20000:
                out.write("".join(buf).encode())
                buf = []
        out.write("".join(buf).encode())
    out.close()
    if view.wait() != 0:
        sys.exit("samtools view failed")
PY
  samtools faidx ref.fa
  out=pile.txt
  m=$(run samtools mpileup -B -Q 0 -d 0 -f ref.fa CT.bam GA.bam)
  n=$(wc -l < pile.txt)
  out=calls.bed
  t=$(run "$METHYL" pile.txt)
  read -r mw mc mm <<< "$m"
  read -r tw tc tm <<< "$t"
  awk -v l="$lines" -v n="$n" -v mw="$mw" -v tw="$tw" -v mc="$mc" -v tc="$tc" -v mm="$mm" -v tm="$tm" 'BEGIN {
    printf "%-10d %-10d %9.2f %9.2f %9.2f %9.2f %6d %6d %7.2f %7.2f %10.0f\n", l, n, mw, tw, mc, tc, mm, tm,
      mw / tw, mc / tc, n / tc }'
  rm -f pile.txt calls.bed CT.bam GA.bam ref.fa ref.fa.fai
done
