#!/usr/bin/env bash
# Accuracy and speed of single-end alignment, side by side with bwa mem,
# bowtie2, minimap2 (-ax sr) and snap-aligner, on 100 and 150 base reads
# simulated (art_illumina HS25) from the Klebsiella pneumoniae HS11286 genome
# (klebs, Debian kleborate-examples) and the Plasmodium falciparum genome of
# smalt-examples (pfal), after planting SNPs and small indels.
# Run by hand from a built tree:  bash bench/engine_bench.sh [reads] [thread counts]
# e.g.  ROUNDS=3 bash bench/engine_bench.sh 20000 "1 8"
# GENOME=klebsiella, plasmodium or both (the default) picks the genomes; the
# thread counts (also THREADS="...") default to one and all cores. Every
# aligner runs on the same reads at each thread count ROUNDS times (3),
# interleaved; the fastest run counts, for wall and for CPU time apart.
# Repeats are placed at random (-r Random), as the peers do with MAPQ 0.
# Each aligner reads an index built beforehand, untimed. Its start-up (index
# loading and set-up) is measured as a run on the first read alone, at the same
# thread count and in the same rounds; it has its own columns and is taken off
# the run's times, so reads per CPU second (user + system time of the aligner,
# the fairer figure on a shared machine) and per wall second are those of the
# reads alone. snap-aligner runs with -b- (its threads not bound to cores, as
# no other aligner's are).
# BASE_BIN=another teskalign build adds it as "teskalign@base", on the same
# index (it must read ref.kdx made by $bin/teskindex) in the same rounds, so
# that before/after ratios come from one run. USE_PROBE=1 runs the engine
# through the test probe build/tests/alignprobe instead of teskalign.
# KEEP=dir keeps the work files there, a folder per genome (dir/klebs,
# dir/pfal) with ref.kdx, reads100.fq and reads150.fq, as
# bench/engine_samdiff.sh wants them. PEERS=0 runs teskalign alone (a peer that
# is not installed is left out, saying so). PIN=n runs every one-thread run on
# CPU n (taskset): on a virtual machine whose cores differ in memory speed, a
# one-thread run otherwise lands on a fast or a slow core at random and the
# one-thread figures wander by a third from round to round.
# Output: a line per genome, read length, thread count and aligner, then a
# summary table with teskalign's ratios to each peer and to the base build and
# its wall-clock speed-up over the fewest threads.
# A row per genome, thread count and aligner goes to the single-read table of
# bench/RESULTS.md (RESULTS=file writes there instead, RESULTS=- only prints);
# NOTE=text goes in the last column, after the core count and the load average
# at the start and at the end.
# Needs: kleborate-examples smalt-examples art-nextgen-simulation-tools python3
# (bwa bowtie2 minimap2 snap-aligner).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
bin=$(realpath "${TESK_BIN:-$root/build/bin}")
probes=$(realpath "${TESK_PROBES:-$root/build/tests}")
nreads=${1:-100000}
read -ra counts <<< "${2:-${THREADS:-1 $(nproc)}}"
rounds=${ROUNDS:-3}
results=${RESULTS:-$here/RESULTS.md}
for n in "$nreads" "$rounds" "${counts[@]}"; do
    [[ $n =~ ^[1-9][0-9]*$ ]] || { echo "reads, rounds and thread counts must be positive whole numbers, not '$n'" >&2; exit 2; }
done
[[ ${PIN:-0} =~ ^[0-9]+$ ]] || { echo "PIN must be a CPU number, not '$PIN'" >&2; exit 2; }
case ${GENOME:-both} in
both) genomes=(klebs pfal) ;;
klebs | klebsiella) genomes=(klebs) ;;
pfal | plasmodium) genomes=(pfal) ;;
*) echo "GENOME must be klebsiella, plasmodium or both, not '$GENOME'" >&2; exit 2 ;;
esac
# shellcheck source=engine_lib.sh
source "$here/engine_lib.sh"
commit=$(build_commit "$bin")
aligners=(teskalign)
base_bin="" base_name=""
if [ -n "${BASE_BIN:-}" ]; then
    if [ ! -f "$BASE_BIN" ] || [ ! -x "$BASE_BIN" ]; then echo "BASE_BIN: $BASE_BIN is not an executable file" >&2; exit 2; fi
    base_bin=$(realpath "$BASE_BIN")
    base_name=$(build_commit "$(dirname "$base_bin")")
    [ "$base_name" != unknown ] || base_name=$(basename "$base_bin")
    aligners+=(teskalign@base)
fi
find_peers bwa bowtie2 minimap2 snap-aligner
aligners+=("${peers[@]}")
fmt=sam
[ "${USE_PROBE:-0}" != 1 ] || fmt=probe
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
enter_workdir

# Sets run to the command of an aligner at a thread count on a reads file.
command_of() {  # aligner threads reads.fq
    case $1 in
    teskalign)
        if [ "$fmt" = probe ]; then
            run=("$probes/alignprobe" -d ref.kdx -f "$3" -r Random -c "$2")
        else
            run=("$bin/teskalign" -d ref.kdx -f "$3" -o SAM -r Random -c "$2")
        fi ;;
    teskalign@base) run=("$base_bin" -d ref.kdx -f "$3" -o SAM -r Random -c "$2") ;;
    bwa) run=(bwa mem -t "$2" ref.fa "$3") ;;
    bowtie2) run=(bowtie2 -p "$2" -x ref -U "$3") ;;
    minimap2) run=(minimap2 -ax sr -t "$2" ref.mmi "$3") ;;
    snap-aligner) run=(snap-aligner single snap "$3" -o -sam - -t "$2" -b-) ;;
    esac
}

# times.txt: "genome aligner threads what wall cpu peak" per run (what: the read
# length, or start for the one-read run); scores.txt: "genome aligner threads
# length" and the figures of engine_accuracy.py score, from the last round.
: > times.txt
: > scores.txt
: > sizes.txt
for g in "${genomes[@]}"; do
    mkdir -p "$g"
    cd "$g"
    genome_fasta "$g" ref.fa
    size=$(fasta_size ref.fa)
    echo "$g $size" >> ../sizes.txt
    python3 "$here/engine_accuracy.py" plant ref.fa mut.fa mut.map
    build_indexes "$bin"
    for len in 100 150; do
        # about nreads reads over the whole genome (its size rounded up to
        # 100 kbp: the Klebsiella reads are those of the earlier runs)
        cov=$(python3 -c "import math; print($nreads * $len / (math.ceil($size / 1e5) * 1e5))")
        art_illumina -ss HS25 -i mut.fa -l "$len" -f "$cov" -o sim -sam -na -rs 7 > /dev/null 2>&1
        mv sim.sam "truth$len.sam"
        first_reads "$nreads" sim.fq "reads$len.fq"
        rm -f sim.fq
    done
    first_reads 1 reads100.fq one.fq
    if [ -n "$base_bin" ] && ! "$base_bin" -d ref.kdx -f one.fq -o SAM -c 1 > /dev/null 2>&1; then
        echo "BASE_BIN: $base_bin cannot align with the index $bin/teskindex builds" >&2
        exit 1
    fi
    for ((round = 0; round < rounds; round++)); do
        for t in "${counts[@]}"; do
            pin=()
            if [ -n "${PIN:-}" ] && [ "$t" = 1 ]; then pin=(taskset -c "$PIN"); fi
            for a in "${aligners[@]}"; do
                command_of "$a" "$t" one.fq
                echo "$g $a $t start $(timed out.sam "${pin[@]}" "${run[@]}")" >> ../times.txt
                for len in 100 150; do
                    command_of "$a" "$t" "reads$len.fq"
                    echo "$g $a $t $len $(timed out.sam "${pin[@]}" "${run[@]}")" >> ../times.txt
                    if ((round == rounds - 1)); then
                        f=sam
                        [ "$a" != teskalign ] || f=$fmt
                        echo "$g $a $t $len $(python3 "$here/engine_accuracy.py" score "truth$len.sam" mut.map "$f" out.sam)" >> ../scores.txt
                    fi
                done
            done
        done
    done
    rm -f out.sam
    cd ..
done

python3 - "$commit" "$base_name" "$fmt" "$rounds" "$nreads" \
    "$(nproc) cores, load $load_start at start, $(cut -d' ' -f1-3 /proc/loadavg) at end" "${NOTE:-}" <<'PY'
import collections, sys, time
commit, base_name, via, rounds, nreads, load, note = sys.argv[1:]
names = {"teskalign@base": "teskalign@base (%s)" % base_name, "bwa": "bwa mem", "minimap2": "minimap2 -ax sr"}
if via == "probe":
    names["teskalign"] = "teskalign (alignprobe)"
sizes = dict(l.split() for l in open("sizes.txt"))
wall, cpu, peak = {}, {}, collections.defaultdict(float)
for line in open("times.txt"):  # fastest of the rounds, wall and CPU apart
    g, a, t, what, w, c, p = line.split()
    k = (g, a, int(t), what)
    wall[k] = min(wall.get(k, 1e30), float(w))
    cpu[k] = min(cpu.get(k, 1e30), float(c))
    peak[k[:3]] = max(peak[k[:3]], float(p))
scores = {}
for line in open("scores.txt"):
    g, a, t, length, n, correct, frac, wrong20, unplaced = line.split()
    scores[(g, a, int(t), length)] = (int(n), int(correct), float(frac), int(wrong20), int(unplaced))

def rate(times, k):
    """Reads per second with the start-up taken off (None when the run was
    not measurably longer than the start-up)."""
    extra = times[k] - times[k[:3] + ("start",)]
    return (scores[k][0] - 1) / extra if extra > 0.005 else None

def fmt(r, ratio=False):
    return "-" if r is None else ("x%.2f" % r if ratio else "%.0f" % r)

genomes = list(dict.fromkeys(k[0] for k in wall))
aligners = list(dict.fromkeys(k[1] for k in wall))
counts = sorted(set(k[2] for k in wall))
today = time.strftime("%Y-%m-%d", time.gmtime())
rows = []
for g in genomes:
    for t in counts:
        for a in aligners:
            cells = []
            for length in ("100", "150"):
                k = (g, a, t, length)
                n, correct, frac, wrong20, unplaced = scores[k]
                rc, rw = rate(cpu, k), rate(wall, k)
                print("%-5s %s bp  %2d thr  %-26s reads %7d  correct %7d (%.2f%%)  wrong MAPQ>=20 %5d  unplaced %6d"
                      "  start-up %5.2f s, %5.2f CPU-s  %8s reads/s  %8s reads/CPU-s"
                      % (g, length, t, names.get(a, a), n, correct, 100 * frac, wrong20, unplaced,
                         wall[k[:3] + ("start",)], cpu[k[:3] + ("start",)], fmt(rw), fmt(rc)))
                cells += [fmt(rc), fmt(rw), "%.2f%%" % (100 * frac), str(wrong20)]
            s = (g, a, t, "start")
            rows.append("| %s | %s | %s (%d kbp) | %s | %d | %s | %s | %.2f | %.2f | %s | %.0f | %s%s |"
                        % (today, commit, g, int(sizes[g]) // 1000, nreads, t, rounds, names.get(a, a),
                           wall[s], cpu[s], " | ".join(cells), peak[(g, a, t)], load, "; " + note if note else ""))

print("\nSummary: reads per CPU second / per wall second, start-up taken off; the ratios are teskalign's"
      " figures over the other aligner's (CPU / wall); speed-up: teskalign's reads per wall second over"
      " those at the fewest threads")
others = [a for a in ("teskalign@base", "bwa", "bowtie2", "minimap2", "snap-aligner") if a in aligners]
ratio_to = [a for a in ("minimap2", "snap-aligner", "bwa", "teskalign@base") if a in aligners]
print("| genome | length | threads | " + " | ".join(names.get(a, a) for a in ["teskalign"] + others)
      + "".join(" | teskalign / %s" % {"teskalign@base": "base", "snap-aligner": "snap"}.get(a, a) for a in ratio_to)
      + " | speed-up |")
print("| --- | ---: | ---: |" + " ---: |" * (2 + len(others) + len(ratio_to)))
for g in genomes:
    for length in ("100", "150"):
        for t in counts:
            r = {a: (rate(cpu, (g, a, t, length)), rate(wall, (g, a, t, length))) for a in aligners}
            line = "| %s | %s | %d | " % (g, length, t)
            line += " | ".join("%s / %s" % (fmt(r[a][0]), fmt(r[a][1])) for a in ["teskalign"] + others)
            for a in ratio_to:
                q = [None if r["teskalign"][i] is None or r[a][i] is None else r["teskalign"][i] / r[a][i] for i in (0, 1)]
                line += " | %s / %s" % (fmt(q[0], True), fmt(q[1], True))
            w1 = rate(wall, (g, "teskalign", counts[0], length))
            print(line + " | %s |" % fmt(None if w1 is None or r["teskalign"][1] is None else r["teskalign"][1] / w1, True))
print()
with open("rows.txt", "w") as f:
    f.write("\n".join(rows) + "\n")
print("\n".join(rows))
PY
if [ "$results" != - ]; then add_rows "$results" "| date | commit | genome | reads | threads | rounds | aligner |" rows.txt; fi
