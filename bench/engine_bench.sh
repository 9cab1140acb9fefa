#!/usr/bin/env bash
# Accuracy and speed of single-end alignment, side by side with bwa mem,
# bowtie2 and minimap2 (-ax sr), on reads simulated from the Klebsiella
# pneumoniae HS11286 genome (Debian kleborate-examples) after planting SNPs and
# small indels.
# Run by hand from a built tree:  bash bench/engine_bench.sh [reads] [threads]
# Repeats are placed at random (-r Random), as the peers do with MAPQ 0.
# The engine runs through teskalign (SAM output; USE_PROBE=1: through the test
# probe build/tests/alignprobe). Speed is given per wall-clock second and per
# CPU second (user + system time of the aligner), the second being the fairer
# figure on a shared machine. ROUNDS=n runs every aligner n times, interleaved,
# and reports the fastest run of each (the least disturbed by other load).
# KEEP=dir keeps the work files there. PEERS=0 runs teskalign alone (a peer
# that is not installed is left out, saying so). Every aligner reads an index
# built beforehand (minimap2's too), so its time is the reads' alone plus the
# index loading.
# Each run adds one line to the single-read table of bench/RESULTS.md: date,
# the commit of the teskalign build, reads per CPU second and accuracy per read
# length (RESULTS=file writes it there instead, RESULTS=- only prints it).
# NOTE=text goes in the last column.
# Needs: kleborate-examples art-nextgen-simulation-tools python3 (bwa bowtie2 minimap2).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
bin=${TESK_BIN:-$root/build/bin}
probes=${TESK_PROBES:-$root/build/tests}
nreads=${1:-100000}
threads=${2:-4}
results=${RESULTS:-$here/RESULTS.md}
# shellcheck source=engine_lib.sh
source "$here/engine_lib.sh"
commit=$(build_commit "$bin")
find_peers bwa bowtie2 minimap2
enter_workdir

xz -dc /usr/share/doc/kleborate/examples/data/Klebs_HS11286.fna.xz > ref.fa
python3 "$here/engine_accuracy.py" plant ref.fa mut.fa mut.map
"$bin/teskindex" ref.kdx ref.fa > index.log 2>&1 || { cat index.log; exit 1; }
if has_peer bwa; then bwa index ref.fa > /dev/null 2>&1; fi
if has_peer bowtie2; then bowtie2-build --threads "$threads" ref.fa ref > /dev/null 2>&1; fi
if has_peer minimap2; then minimap2 -x sr -d ref.mmi ref.fa > /dev/null 2>&1; fi

report() {  # name len "wall cpu" result-file format
    local line
    line=$(python3 "$here/engine_accuracy.py" score sim.sam mut.map "$5" "$4")
    python3 - "$1" "$2" "$3" "$threads" "$line" <<'PY'
import sys
name, length, times, threads, line = sys.argv[1:]
wall, cpu = map(float, times.split()[:2])
n, correct, frac, wrong20, unplaced = line.split("\t")
print("%-10s %4s bp  reads %7s  correct %7s (%.2f%%)  wrong MAPQ>=20 %6s  unplaced %6s  %8.0f reads/s/thread (wall)  %8.0f reads/CPU-s"
      % (name, length, n, correct, 100 * float(frac), wrong20, unplaced, int(n) / wall / int(threads), int(n) / cpu))
if name == "teskalign":  # the cells of this length in the RESULTS.md line
    with open("results.cells", "a") as f:
        f.write("| %.0f | %.2f%% | %s " % (int(n) / cpu, 100 * float(frac), wrong20))
PY
}
rm -f results.cells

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
    cp reads.fq "reads$len.fq"  # kept for bench/engine_samdiff.sh
    if [ "${USE_PROBE:-0}" = 1 ]; then
        tesk=("$probes/alignprobe" -d ref.kdx -f reads.fq -r Random -c "$threads")
        fmt=probe
    else
        tesk=("$bin/teskalign" -d ref.kdx -f reads.fq -o SAM -r Random -c "$threads")
        fmt=sam
    fi
    best_tesk="" best_bwa="" best_bt2="" best_mm2=""
    for ((round = 0; round < ${ROUNDS:-1}; round++)); do
        best_tesk=$(fastest "$best_tesk" "$(timed tesk.out "${tesk[@]}")")
        if has_peer bwa; then best_bwa=$(fastest "$best_bwa" "$(timed bwa.sam bwa mem -t "$threads" ref.fa reads.fq)"); fi
        if has_peer bowtie2; then best_bt2=$(fastest "$best_bt2" "$(timed bt2.sam bowtie2 -p "$threads" -x ref -U reads.fq)"); fi
        if has_peer minimap2; then best_mm2=$(fastest "$best_mm2" "$(timed mm2.sam minimap2 -ax sr -t "$threads" ref.mmi reads.fq)"); fi
    done
    report teskalign "$len" "$best_tesk" tesk.out "$fmt"
    if has_peer bwa; then report "bwa mem" "$len" "$best_bwa" bwa.sam sam; fi
    if has_peer bowtie2; then report bowtie2 "$len" "$best_bt2" bt2.sam sam; fi
    if has_peer minimap2; then report minimap2 "$len" "$best_mm2" mm2.sam sam; fi
done

# One line of the results table (the columns are described in RESULTS.md).
via=teskalign
[ "${USE_PROBE:-0}" != 1 ] || via=alignprobe
row="| $(date -u +%Y-%m-%d) | $commit | $nreads | $threads | ${ROUNDS:-1} | $via $(cat results.cells)| ${NOTE:-} |"
echo "$row"
echo "$row" > row.txt
if [ "$results" != - ]; then add_rows "$results" "| date | commit | reads |" row.txt; fi
