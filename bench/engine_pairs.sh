#!/usr/bin/env bash
# Accuracy and speed of read-pair alignment, side by side with bwa mem and
# bowtie2, on pairs simulated with art_illumina -p (fragments of 400 +- 50)
# from the Klebsiella pneumoniae HS11286 genome (Debian kleborate-examples) and
# the repeat-rich Plasmodium falciparum genome (Debian smalt-examples), after
# planting SNPs and small indels.
# Run by hand from a built tree:  bash bench/engine_pairs.sh [pairs] [threads]
# teskalign and bwa mem learn the fragment lengths themselves (teskalign from
# its default prior); bowtie2 gets -X 1000. All three get the same reads and
# threads in the same run; repeats are placed at random (-r Random), as the
# peers do with MAPQ 0. Per genome and read length, for each aligner: pairs
# with both reads within 20 bases of their origin, pairs marked proper, reads
# placed wrongly with MAPQ >= 20, pairs per second per thread (wall clock) and
# per CPU second (user + system time), peak resident memory; then teskalign's
# ratios to each peer. ROUNDS=n runs every aligner n times, interleaved, and
# keeps the fastest run of each. GENOMES="klebs pfal" picks the genomes.
# KEEP=dir keeps the work files there; PERF=1 also records a profile of
# teskalign on each genome's 150 bp pairs (linux-perf) and prints its top
# symbols. Each aligner's figures are added as rows to the pairs table of
# bench/RESULTS.md (RESULTS=file writes them there, RESULTS=- only prints
# them); NOTE=text goes in the last column.
# Needs: kleborate-examples smalt-examples art-nextgen-simulation-tools python3
# (bwa bowtie2 linux-perf).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
bin=${TESK_BIN:-$root/build/bin}
npairs=${1:-50000}
threads=${2:-4}
results=${RESULTS:-$here/RESULTS.md}
# shellcheck source=engine_lib.sh
source "$here/engine_lib.sh"
commit=$(build_commit "$bin")
find_peers bwa bowtie2
enter_workdir
rows=$work/rows.txt
: > "$rows"

# Prints one aligner's line and appends its row; keeps "pairs/CPU-s both-correct
# wrong20" in $1.figures for the ratios.
report() {  # name genome len "wall cpu peak" result-file
    local line
    line=$(python3 "$here/engine_accuracy.py" pairs sim.sam mut.map "$5")
    python3 - "$@" "$threads" "$line" "$rows" "$commit" "${NOTE:-}" <<'PY'
import datetime, sys
name, genome, length, times, _, threads, line, rows, commit, note = sys.argv[1:]
wall, cpu, peak = map(float, times.split())
n, both, frac, proper, wrong20, unplaced = line.split("\t")
n = int(n)
print("%-10s %-5s %3s bp  pairs %6d  both correct %6s (%.2f%%)  proper %.2f%%  wrong MAPQ>=20 %5s  unplaced %5s"
      "  %6.0f pairs/s/thread  %6.0f pairs/CPU-s  %5.0f MiB"
      % (name, genome, length, n, both, 100 * float(frac), 100 * float(proper), wrong20, unplaced,
         n / wall / int(threads), n / cpu, peak))
with open(name.split()[0] + ".figures", "w") as f:
    f.write("%f %s %s\n" % (n / cpu, both, wrong20))
with open(rows, "a") as f:
    f.write("| %s | %s | %s | %s bp | %d | %s | %s | %.0f | %.0f | %.2f%% | %.2f%% | %s | %.0f | %s |\n"
            % (datetime.date.today().isoformat(), commit, genome, length, n, threads, name,
               n / cpu, n / wall / int(threads), 100 * float(frac), 100 * float(proper), wrong20, peak, note))
PY
}
ratios() {
    local p
    read -r tspeed tboth twrong < teskalign.figures
    for p in bwa bowtie2; do
        [ -f "$p.figures" ] || continue
        read -r pspeed pboth pwrong < "$p.figures"
        python3 -c 'import sys; ts, tb, tw, ps, pb, pw, p = sys.argv[1:]
print("  teskalign / %-8s pairs/CPU-s x%.2f, both correct %+d, wrong MAPQ>=20 %+d" % (p, float(ts) / float(ps), int(tb) - int(pb), int(tw) - int(pw)))' \
            "$tspeed" "$tboth" "$twrong" "$pspeed" "$pboth" "$pwrong" "$p"
    done
}

for genome in ${GENOMES:-klebs pfal}; do
    genome_fasta "$genome" ref.fa
    size=$(fasta_size ref.fa)
    python3 "$here/engine_accuracy.py" plant ref.fa mut.fa mut.map
    build_indexes "$bin"
    for len in 100 150; do
        # a little more than npairs, spread over the whole genome; the first npairs are kept
        cov=$(python3 -c "print(1.05 * $npairs * 2 * $len / $size)")
        art_illumina -ss HS25 -p -m 400 -s 50 -i mut.fa -l "$len" -f "$cov" -o sim -sam -na -rs 7 > /dev/null 2>&1
        head -n $((4 * npairs)) sim1.fq | sed 's/^\(@[^ ]*\) .*/\1/' > r1.fq
        head -n $((4 * npairs)) sim2.fq | sed 's/^\(@[^ ]*\) .*/\1/' > r2.fq
        cp r1.fq "$genome${len}_1.fq"
        cp r2.fq "$genome${len}_2.fq"
        rm -f ./*.figures
        tesk=("$bin/teskalign" -d ref.kdx -f r1.fq r2.fq -o SAM -r Random -c "$threads")
        best_tesk="" best_bwa="" best_bt2=""
        for ((round = 0; round < ${ROUNDS:-1}; round++)); do
            best_tesk=$(fastest "$best_tesk" "$(timed tesk.sam "${tesk[@]}")")
            if has_peer bwa; then best_bwa=$(fastest "$best_bwa" "$(timed bwa.sam bwa mem -t "$threads" ref.fa r1.fq r2.fq)"); fi
            if has_peer bowtie2; then
                best_bt2=$(fastest "$best_bt2" "$(timed bt2.sam bowtie2 -p "$threads" -X 1000 -x ref -1 r1.fq -2 r2.fq)")
            fi
        done
        report teskalign "$genome" "$len" "$best_tesk" tesk.sam
        if has_peer bwa; then report "bwa mem" "$genome" "$len" "$best_bwa" bwa.sam; fi
        if has_peer bowtie2; then report bowtie2 "$genome" "$len" "$best_bt2" bt2.sam; fi
        ratios
        if [ "${PERF:-0}" = 1 ] && [ "$len" = 150 ]; then
            perf record -q -g -o "perf.$genome.data" -- "${tesk[@]}" > /dev/null 2>&1
            echo "  where teskalign's time goes ($genome, 150 bp pairs; self time):"
            # (awk reads to the end: perf report must not die of a closed pipe)
            perf report -i "perf.$genome.data" --no-children --sort symbol --stdio 2> /dev/null |
                awk '/^ +[0-9.]+%/ && n++ < 15 { sub(/[ -]+$/, ""); print }'
        fi
    done
done

echo
cat "$rows"
if [ "$results" != - ]; then add_rows "$results" "| date | commit | genome |" "$rows"; fi
