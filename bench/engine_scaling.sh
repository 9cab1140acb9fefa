#!/usr/bin/env bash
# Thread scaling and peak memory of single-end alignment, teskalign beside
# bwa mem and minimap2 (-ax sr), on 150-base reads simulated (art_illumina
# HS25) from the Klebsiella pneumoniae HS11286 genome (klebs, Debian
# kleborate-examples) and the Plasmodium falciparum genome of smalt-examples
# (pfal) after planting SNPs and small indels.
# Run by hand from a built tree:  bash bench/engine_scaling.sh [reads] [thread counts]
# e.g.  bash bench/engine_scaling.sh 200000 "1 2 4 8"
# GENOMES="klebs pfal" picks the genomes; ROUNDS=n runs every aligner and
# thread count n times, interleaved, and keeps the fastest run (by wall time);
# LEN=n sets the read length (150). Each run is timed by /usr/bin/time -v:
# wall seconds, CPU seconds (user + system) and the peak resident set. Every
# aligner reads an index built beforehand; its start-up (index loading) is
# measured apart with 100 reads at the same thread count and given beside the
# run, so the scaling can be read with or without it.
# Rows go to the "Thread scaling and memory" table of bench/RESULTS.md
# (RESULTS=file writes them there instead, RESULTS=- only prints them);
# NOTE=text goes in the last column.
# Needs: kleborate-examples smalt-examples art-nextgen-simulation-tools python3
# time bwa minimap2.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
bin=${TESK_BIN:-$root/build/bin}
nreads=${1:-200000}
counts=${2:-1 2 4 8}
len=${LEN:-150}
results=${RESULTS:-$here/RESULTS.md}
# shellcheck source=engine_lib.sh
source "$here/engine_lib.sh"
commit=$(build_commit "$bin")
find_peers bwa minimap2
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)"; exit 1; }
enter_workdir

# Prints "wall cpu peak-MiB" of one run, its output in a file.
timev() {  # out-file command...
    local out=$1
    shift
    /usr/bin/time -v -o time.txt "$@" > "$out" 2> /dev/null
    python3 - <<'PY'
t = {}
for line in open("time.txt"):
    k, _, v = line.strip().rpartition(": ")
    t[k] = v
w = 0.0
for part in t["Elapsed (wall clock) time (h:mm:ss or m:ss)"].split(":"):
    w = w * 60 + float(part)
cpu = float(t["User time (seconds)"]) + float(t["System time (seconds)"])
print(w, cpu, int(t["Maximum resident set size (kbytes)"]) / 1024.0)
PY
}
# The faster of two "wall cpu peak" lines by wall time; the first may be empty.
fastest_wall() {
    if [ -z "$1" ]; then echo "$2"; else
        python3 -c 'import sys; a, b = sys.argv[1:]; print(min(a, b, key=lambda t: float(t.split()[0])))' "$1" "$2"
    fi
}

aligners=(teskalign)
for p in "${peers[@]}"; do aligners+=("$p"); done
cmd() {  # aligner threads reads-file
    case $1 in
        teskalign) echo "$bin/teskalign -d ref.kdx -f $3 -o SAM -r Random -c $2" ;;
        bwa) echo "bwa mem -t $2 ref.fa $3" ;;
        minimap2) echo "minimap2 -ax sr -t $2 ref.mmi $3" ;;
    esac
}
label() { case $1 in bwa) echo "bwa mem" ;; minimap2) echo "minimap2 -ax sr" ;; *) echo "$1" ;; esac; }

rm -f rows.txt
for genome in ${GENOMES:-klebs}; do
    genome_fasta "$genome" ref.fa
    size=$(fasta_size ref.fa)
    python3 "$here/engine_accuracy.py" plant ref.fa mut.fa mut.map
    build_indexes "$bin"
    cov=$(python3 -c "print(1.2 * $nreads * $len / $size)")
    art_illumina -ss HS25 -i mut.fa -l "$len" -f "$cov" -o sim -na -rs 7 > /dev/null 2>&1
    first_reads "$nreads" sim.fq reads.fq
    head -n 400 reads.fq > few.fq
    got=$(($(wc -l < reads.fq) / 4))
    declare -A best=() start=()
    for ((round = 0; round < ${ROUNDS:-1}; round++)); do
        for t in $counts; do
            for a in "${aligners[@]}"; do
                read -ra c <<< "$(cmd "$a" "$t" reads.fq)"
                best[$a.$t]=$(fastest_wall "${best[$a.$t]:-}" "$(timev out.sam "${c[@]}")")
                read -ra c <<< "$(cmd "$a" "$t" few.fq)"
                start[$a.$t]=$(fastest_wall "${start[$a.$t]:-}" "$(timev out.sam "${c[@]}")")
            done
        done
    done
    for a in "${aligners[@]}"; do
        one="${best[$a.1]:-} ${start[$a.1]:-}"
        for t in $counts; do
            python3 - "$genome" "$((size / 1000))" "$(label "$a")" "$t" "$got" "${best[$a.$t]}" "${start[$a.$t]}" "$one" \
                "$commit" "${ROUNDS:-1}" "$len" "$(cut -d' ' -f1-3 /proc/loadavg)" "${NOTE:-}" >> rows.txt <<'PY'
import sys, time
g, kbp, name, t, n, run, st, one, commit, rounds, length, load, note = sys.argv[1:]
w, cpu, peak = map(float, run.split())
sw = float(st.split()[0])
t, n = int(t), int(n)
speed = speed_net = "-"
if len(one.split()) == 6:  # the one-thread run and its start-up
    w1, sw1 = float(one.split()[0]), float(one.split()[3])
    speed = "%.2f" % (w1 / w)
    speed_net = "%.2f" % ((w1 - sw1) / max(w - sw, 1e-3))
print("| %s | %s | %s (%s kbp) | %s | %d | %s | %s | %d | %.2f | %.2f | %.0f | %.0f | %s | %s | %.2f | %.0f | load %s%s |"
      % (time.strftime("%Y-%m-%d", time.gmtime()), commit, g, kbp, name, n, length, rounds, t, w, cpu,
         n / w, n / cpu, speed, speed_net, sw, peak, load, "; " + note if note else ""))
PY
        done
    done
    unset best start
done
cat rows.txt
if [ "$results" != - ]; then add_rows "$results" "| date | commit | genome | aligner | reads | len |" rows.txt; fi
