#!/usr/bin/env bash
# Accuracy and speed of single-end alignment, side by side with bwa mem and
# bowtie2, on reads simulated from the Klebsiella pneumoniae HS11286 genome
# (Debian kleborate-examples) after planting SNPs and small indels.
# Run by hand from a built tree:  bash bench/engine_bench.sh [reads] [threads]
# Repeats are placed at random (-r Random), as the peers do with MAPQ 0.
# The engine runs through the test probe build/tests/alignprobe (USE_TESKALIGN=1: through teskalign).
# Needs: kleborate-examples art-nextgen-simulation-tools bwa bowtie2 python3.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
bin=${TESK_BIN:-$root/build/bin}
probes=${TESK_PROBES:-$root/build/tests}
nreads=${1:-100000}
threads=${2:-4}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

xz -dc /usr/share/doc/kleborate/examples/data/Klebs_HS11286.fna.xz > ref.fa
python3 "$here/engine_accuracy.py" plant ref.fa mut.fa mut.map
"$bin/teskindex" ref.kdx ref.fa > index.log 2>&1 || { cat index.log; exit 1; }
bwa index ref.fa > /dev/null 2>&1
bowtie2-build --threads "$threads" ref.fa ref > /dev/null 2>&1

seconds() { python3 -c 'import sys,time; print(time.time())'; }
report() {  # name len seconds result-file format
    local line
    line=$(python3 "$here/engine_accuracy.py" score sim.sam mut.map "$5" "$4")
    python3 - "$1" "$2" "$3" "$threads" "$line" <<'PY'
import sys
name, length, secs, threads, line = sys.argv[1:]
n, correct, frac, wrong20, unplaced = line.split("\t")
rate = int(n) / float(secs) / int(threads)
print("%-10s %4s bp  reads %7s  correct %7s (%.2f%%)  wrong MAPQ>=20 %6s  unplaced %6s  %8.0f reads/s/thread"
      % (name, length, n, correct, 100 * float(frac), wrong20, unplaced, rate))
PY
}

for len in 100 150; do
    cov=$(python3 -c "print($nreads * $len / 5700000.0)")
    art_illumina -ss HS25 -i mut.fa -l "$len" -f "$cov" -o sim -sam -na -rs 7 > /dev/null 2>&1
    grep -v '^@' sim.sam | head -n "$nreads" | cut -f1 > names.txt
    python3 - "$nreads" <<'PY'
import sys
n = int(sys.argv[1])
with open("sim.fq") as f, open("reads.fq", "w") as o:
    for i, line in enumerate(f):
        if i >= 4 * n:
            break
        o.write(line.split()[0].lstrip("@").join(["@", "\n"]) if i % 4 == 0 else line)
PY
    t0=$(seconds)
    if [ "${USE_TESKALIGN:-0}" = 1 ]; then  # once the aligner driver is complete
        "$bin/teskalign" -d ref.kdx -f reads.fq -o SAM -r Random -c "$threads" > tesk.out 2> tesk.log
        fmt=sam
    else
        "$probes/alignprobe" -d ref.kdx -f reads.fq -r Random -c "$threads" > tesk.out 2> tesk.log
        fmt=probe
    fi
    t1=$(seconds)
    report teskalign "$len" "$(python3 -c "print($t1 - $t0)")" tesk.out "$fmt"
    t0=$(seconds)
    bwa mem -t "$threads" ref.fa reads.fq > bwa.sam 2> /dev/null
    t1=$(seconds)
    report "bwa mem" "$len" "$(python3 -c "print($t1 - $t0)")" bwa.sam sam
    t0=$(seconds)
    bowtie2 -p "$threads" -x ref -U reads.fq > bt2.sam 2> /dev/null
    t1=$(seconds)
    report bowtie2 "$len" "$(python3 -c "print($t1 - $t0)")" bt2.sam sam
done
