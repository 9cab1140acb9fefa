#!/usr/bin/env bash
# Accuracy and speed of mate-pair alignment, side by side with bwa mem and
# bowtie2: 2x100 reads of a mate-pair library simulated with art_illumina -mp
# (fragments about 3000 +- 300, mates facing outward), mixed with 20% pairs of
# short fragments (art_illumina -p, 300 +- 30, facing inward), on the
# Klebsiella pneumoniae HS11286 genome (Debian kleborate-examples) and the
# Plasmodium falciparum genome (Debian smalt-examples).
# Run by hand from a built tree:  bash bench/matepair_bench.sh [pairs] [threads]
# teskalign runs with both distributions (-i MP 3000,300 300,30) and, to show
# what the second window costs, with the long one alone (-i MP 3000,300);
# bwa mem infers the orientations itself; bowtie2 runs with --rf -X 5000.
# Repeats are placed at random (teskalign -r Random), as the peers do with MAPQ 0.
# Figures per aligner: pairs with both reads placed within 20 bases of where
# they were cut, reads placed elsewhere with MAPQ >= 20, and pairs per second
# per thread (wall clock) and per CPU second. Every aligner runs on the same
# reads in the same run, ROUNDS=n times interleaved (the fastest run counts).
# KEEP=dir keeps the work files; PEERS=0 leaves bwa and bowtie2 out (so does a
# machine without them, saying so); GENOMES="klebs pfal" picks the genomes.
# Each run adds one line per genome at the end of the mate-pair table of
# bench/RESULTS.md (RESULTS=file writes there instead, RESULTS=- only prints): per aligner the share of pairs placed, the reads wrong at MAPQ >= 20
# and pairs per CPU second (user + system time, the fairer figure on a shared
# machine). NOTE=text goes in the last column.
# Needs: kleborate-examples smalt-examples art-nextgen-simulation-tools python3 (bwa bowtie2).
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

# Simulated pairs: 80% mate pairs, 20% short-fragment pairs, renamed mp<i> and
# pe<i>; truth.txt holds each read's sequence and leftmost position.
simulate() {  # reference.fa genome-length
    local mp=$((npairs * 4 / 5)) pe=$((npairs - npairs * 4 / 5))
    art_illumina -ss HS25 -mp -i "$1" -l 100 -m 3000 -s 300 -f "$(python3 -c "print($mp * 250 / $2)")" \
        -o mp -sam -na -rs 7 > /dev/null 2>&1
    art_illumina -ss HS25 -p -i "$1" -l 100 -m 300 -s 30 -f "$(python3 -c "print($pe * 250 / $2)")" \
        -o pe -sam -na -rs 8 > /dev/null 2>&1
    python3 - "$mp" "$pe" <<'PY'
import sys
want = {"mp": int(sys.argv[1]), "pe": int(sys.argv[2])}
truth = open("truth.txt", "w")
r1, r2 = open("reads_1.fq", "w"), open("reads_2.fq", "w")
for kind, n in want.items():
    names = {}
    for line in open(kind + ".sam"):
        if line.startswith("@"):
            continue
        f = line.split("\t")
        if f[0] not in names:
            if len(names) == n:
                break
            names[f[0]] = "%s%d" % (kind, len(names))
        truth.write("%s %d %s %d\n" % (names[f[0]], 1 if int(f[1]) & 64 else 2, f[2], int(f[3]) - 1))
    for mate, out in ((1, r1), (2, r2)):
        with open("%s%d.fq" % (kind, mate)) as f:
            while True:
                rec = [f.readline() for _ in range(4)]
                if not rec[0]:
                    break
                name = rec[0][1:].split("/")[0].split()[0]
                if name in names:
                    out.write("@%s/%d\n%s+\n%s" % (names[name], mate, rec[1], rec[3]))
PY
}

# Pairs, pairs with both reads where they were cut, reads elsewhere at MAPQ >= 20.
score() {  # sam
    python3 "$here/engine_accuracy.py" pairs-table truth.txt "$1" | cut -f1,2,5
}

rows=()
for genome in ${GENOMES:-klebs pfal}; do
    genome_fasta "$genome" ref.fa
    glen=$(fasta_size ref.fa)
    build_indexes "$bin"
    simulate ref.fa "$glen"
    tesk=("$bin/teskalign" -d ref.kdx -f reads_1.fq reads_2.fq -F STDFQ -o SAM -r Random -c "$threads")
    best2="" best1="" bestbwa="" bestbt2=""
    for ((round = 0; round < ${ROUNDS:-1}; round++)); do
        best2=$(fastest "$best2" "$(timed tesk2.sam "${tesk[@]}" -i MP 3000,300 300,30)")
        best1=$(fastest "$best1" "$(timed tesk1.sam "${tesk[@]}" -i MP 3000,300)")
        if has_peer bwa; then bestbwa=$(fastest "$bestbwa" "$(timed bwa.sam bwa mem -t "$threads" ref.fa reads_1.fq reads_2.fq)"); fi
        if has_peer bowtie2; then
            bestbt2=$(fastest "$bestbt2" "$(timed bt2.sam bowtie2 -p "$threads" --rf -X 5000 -x ref -1 reads_1.fq -2 reads_2.fq)")
        fi
    done
    cells="| $genome ($((glen / 1000)) kbp) "
    line() {  # name times sam
        read -r n both wrong < <(score "$3")
        read -r wall cpu _ <<< "$2"
        python3 -c 'import sys
name, n, both, wrong, wall, cpu, t = sys.argv[1:]
n, both, wall, cpu = int(n), int(both), float(wall), float(cpu)
print("%-26s pairs %6d  both placed %6d (%.2f%%)  wrong MAPQ>=20 %5s  %7.0f pairs/s/thread (wall)  %7.0f pairs/CPU-s"
      % (name, n, both, 100.0 * both / n, wrong, n / wall / int(t), n / cpu))' "$1" "$n" "$both" "$wrong" "$wall" "$cpu" "$threads"
        cells+=$(python3 -c 'import sys; n, b, w, cpu = sys.argv[1:]; print("| %.2f%% | %s | %.0f " % (100.0 * int(b) / int(n), w, int(n) / float(cpu)))' "$n" "$both" "$wrong" "$cpu")
    }
    echo "== $genome: $npairs pairs, $threads threads"
    line "teskalign -i MP a,b c,d" "$best2" tesk2.sam
    line "teskalign -i MP a,b" "$best1" tesk1.sam
    if has_peer bwa; then line "bwa mem" "$bestbwa" bwa.sam; else cells+="| - | - | - "; fi
    if has_peer bowtie2; then line "bowtie2 --rf -X 5000" "$bestbt2" bt2.sam; else cells+="| - | - | - "; fi
    rows+=("| $(date -u +%Y-%m-%d) | $commit | $npairs | $threads | ${ROUNDS:-1} $cells| ${NOTE:-} |")
done
printf '%s\n' "${rows[@]}" | tee "$work/rows.txt"
if [ "$results" != - ]; then add_rows "$results" "| date | commit | pairs | threads | rounds | genome |" "$work/rows.txt"; fi
