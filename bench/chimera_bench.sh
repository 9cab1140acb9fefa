#!/usr/bin/env bash
# Chimeric read pairs: split mates (--pechimera) and structural-variant pairs
# (-v) side by side with bwa mem. Translocations between sequences and
# inversions are planted in copies of the Klebsiella pneumoniae HS11286 genome
# (Debian kleborate-examples) and the Plasmodium falciparum genome of
# smalt-examples, as junction contigs whose two halves come from two places
# (bench/chimera_eval.py plant); art_illumina -p simulates 2 x 100 bp pairs
# (fragment 350 +- 35) from the contigs, and both aligners align them to the
# original genomes in the same run (teskalign with its default -r None, which
# reports a repeat without alignments, and with -r Random, which places it at
# random as bwa mem does with MAPQ 0). Figures per aligner: reads spanning a
# junction (at least 20 bases on each side) with a supplementary record at the
# true place of one of their pieces; supplementary records at no true place
# (all, and with MAPQ >= 20); pairs straddling a junction (each read wholly on
# one side) with both primary records at their true places. Then the cost of
# "--pechimera -v ..." on ordinary pairs of the Klebsiella genome (CPU
# seconds, the fastest of ROUNDS runs).
# Run by hand from a built tree:  bash bench/chimera_bench.sh [events] [threads]
# KEEP=dir keeps the work files there (else a folder removed at the end).
# Needs: kleborate-examples smalt-examples art-nextgen-simulation-tools bwa python3.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
bin=${TESK_BIN:-$root/build/bin}
events=${1:-25}
threads=${2:-4}
svopts=(--pechimera -v 40 40 70 '^(>)')  # every sequence in one group
# shellcheck source=engine_lib.sh
source "$here/engine_lib.sh"
enter_workdir
# The CPU seconds of a "wall cpu peak" line of timed.
cpu() { printf '%.1f' "$(cut -d' ' -f2 <<< "$1")"; }

fmt='%-11s %-20s %8s %8s %6s %6s %9s %10s %8s %6s\n'
printf "$fmt" genome aligner spanning "with SA" supp wrong "wrong q20" straddling "both ok" "CPU s"
for genome in klebsiella plasmodium; do
    mkdir -p "$genome" && cd "$genome"
    genome_fasta "$genome" ref.fa
    python3 "$here/chimera_eval.py" plant ref.fa "$events" junc.fa junc.map
    art_illumina -ss HS25 -p -l 100 -f 30 -m 350 -s 35 -na -sam -rs 7 -i junc.fa -o sim > /dev/null 2>&1
    "$bin/teskindex" ref.kdx ref.fa > /dev/null 2>&1
    bwa index ref.fa > /dev/null 2>&1
    row() {  # name sam-file "wall cpu"
        read -r n ok supp wrong w20 strad both <<< "$(python3 "$here/chimera_eval.py" score sim.sam junc.map "$2")"
        printf "$fmt" "$genome" "$1" "$n" "$ok" "$supp" "$wrong" "$w20" "$strad" "$both" "$(cpu "$3")"
    }
    row "teskalign" tesk.sam "$(timed tesk.sam "$bin/teskalign" -d ref.kdx -f sim1.fq sim2.fq -i 350,35 -o SAM -c "$threads" "${svopts[@]}")"
    row "teskalign -r Random" teskr.sam "$(timed teskr.sam "$bin/teskalign" -d ref.kdx -f sim1.fq sim2.fq -i 350,35 -o SAM -c "$threads" -r Random "${svopts[@]}")"
    row "bwa mem" bwa.sam "$(timed bwa.sam bwa mem -t "$threads" ref.fa sim1.fq sim2.fq)"
    cd ..
done

# The cost on ordinary pairs: 100,000 pairs of the Klebsiella genome.
cd klebsiella
art_illumina -ss HS25 -p -l 100 -f 3.5 -m 350 -s 35 -na -rs 11 -i ref.fa -o plain > /dev/null 2>&1
best0="" best1=""
for ((round = 0; round < ${ROUNDS:-3}; round++)); do
    best0=$(fastest "$best0" "$(timed plain0.sam "$bin/teskalign" -d ref.kdx -f plain1.fq plain2.fq -i 350,35 -o SAM -c "$threads")")
    best1=$(fastest "$best1" "$(timed plain1.sam "$bin/teskalign" -d ref.kdx -f plain1.fq plain2.fq -i 350,35 -o SAM -c "$threads" "${svopts[@]}")")
done
pairs=$(($(wc -l < plain1.fq) / 4))
python3 -c "import sys; a, b, n = map(float, sys.argv[1:]); print('ordinary pairs: %d; CPU s %.1f plain, %.1f with --pechimera -v (%+.1f%%)' % (n, a, b, 100 * (b - a) / a))" "$(cpu "$best0")" "$(cpu "$best1")" "$pairs"
