#!/usr/bin/env bash
# Where the time of one read goes: per-read instructions by stage of the
# single-end aligner (reading, read preparation, seed planning, enumeration and
# index look-ups, candidate windows and kernels, hit scoring, detailed
# alignment, MAPQ, SAM output), work counters (windows, k-mers, positions,
# kernel calls by kernel, detailed DPs, neighbourhood walk nodes) and an
# estimate of microseconds per read, on 100 and 150 base reads simulated
# (art_illumina HS25, SNPs and small indels planted) from the Klebsiella
# pneumoniae HS11286 genome (klebs) and the Plasmodium falciparum genome of
# smalt-examples (pfal).
# Run by hand from a built tree (Release, `make build`):
#   bash bench/engine_profile.sh
# TESK_BIN=dir takes teskalign and teskindex from there (default build/bin);
# TESKALIGN=file names another teskalign (an older build), teskindex staying.
# Per set: callgrind over NCG reads (3000) and over the first read alone (start-
# up: index load, @SQ checksums), the difference divided by NCG - 1 is one
# read. Every function's own instructions go to one stage (bench/engine_profile.py
# says how). The microseconds are the instructions times the seconds per
# instruction of the same build's plain one-thread run over NTIME reads (30000,
# fastest of ROUNDS=3 by CPU time, the one-read run's CPU time subtracted), so a
# uniform-IPC estimate. minimap2 -ax sr runs alongside on the same reads (one
# thread, its index built beforehand, its one-read run subtracted): timed on the
# NTIME reads and under callgrind on the NCG reads.
# CACHE_SETS (default "klebs150 pfal150"; empty: none) are also run under
# callgrind's cache simulator (I1 32 KiB, D1 48 KiB, LL 32 MiB: CACHE overrides
# the options) for the last-level misses per read by stage. SETS picks sets (default "klebs100
# klebs150 pfal100 pfal150"); PAR=n callgrind runs at once (3). KEEP=dir keeps
# the work files (genomes, indexes, reads; reused when there).
# The tables go under "Per-read profile" in bench/RESULTS.md with the date,
# the build and the machine's load (RESULTS=file writes them there instead,
# RESULTS=- only prints them); NOTE=text is added to the heading line.
# Needs: valgrind kleborate-examples smalt-examples art-nextgen-simulation-tools
# python3 (minimap2).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
bin=$(readlink -f "${TESK_BIN:-$root/build/bin}")
tesk=$(readlink -f "${TESKALIGN:-$bin/teskalign}")
sets=${SETS:-klebs100 klebs150 pfal100 pfal150}
cachesets=${CACHE_SETS-klebs150 pfal150}
ncg=${NCG:-3000}
ntime=${NTIME:-30000}
par=${PAR:-3}
cacheopts=${CACHE:---I1=32768,8,64 --D1=49152,12,64 --LL=33554432,16,64}
results=${RESULTS:-$here/RESULTS.md}
# shellcheck source=engine_lib.sh
source "$here/engine_lib.sh"
command -v valgrind > /dev/null || { echo "needs valgrind"; exit 1; }
[ -x "$tesk" ] || { echo "no teskalign at $tesk: build first"; exit 1; }
# the build's commit when it lives in a checkout, else the file's name
commit=$(build_commit "$(dirname "$tesk")")
[ "$commit" != unknown ] || commit=$(basename "$tesk")
find_peers minimap2
enter_workdir
load0=$(cut -d' ' -f1-3 /proc/loadavg)

# The genome, its indexes and the reads of every length a set needs, in a
# folder named after the genome.
prepare() {  # genome
    local g=$1
    mkdir -p "$g"
    (
        cd "$g"
        if [ ! -s mut.fa ]; then
            genome_fasta "$g" ref.fa
            python3 "$here/engine_accuracy.py" plant ref.fa mut.fa mut.map
        fi
        build_indexes "$bin"
        local size len have cov
        size=$(fasta_size ref.fa)
        for len in 100 150; do
            [[ " $sets " == *" $g$len "* ]] || continue
            have=0
            [ ! -f "reads$len.fq" ] || have=$(($(wc -l < "reads$len.fq") / 4))
            if [ "$have" -lt "$ntime" ]; then
                cov=$(python3 -c "print(1.2 * $ntime * $len / $size)")
                art_illumina -ss HS25 -i mut.fa -l "$len" -f "$cov" -o sim -na -rs 7 > /dev/null 2>&1
                first_reads "$ntime" sim.fq "reads$len.fq"
                rm -f sim.fq
            fi
            head -n $((4 * ncg)) "reads$len.fq" > "cg$len.fq"
            head -n 4 "reads$len.fq" > "one$len.fq"
        done
    )
}
genomes=$(for s in $sets; do echo "${s%%[0-9]*}"; done | sort -u)
for g in $genomes; do prepare "$g"; done

# The walk's nodes are counted as executions of its row test, a line of the
# source: only for the build of this checkout (default TESK_BIN), when the
# source is not newer than the build.
nodeprobe=""
src=$root/src/align/kmerenum.cpp
if [ -z "${TESK_BIN:-}${TESKALIGN:-}" ] && [ -f "$src" ] && [ ! "$src" -nt "$tesk" ]; then
    at=$(grep -n 'if (!computerow<GG>(d))' "$src" | cut -d: -f1)
    [ "$(wc -w <<< "$at")" != 1 ] || nodeprobe=$src:$at
fi

# The callgrind runs, PAR at a time.
runs=()
for s in $sets; do
    g=${s%%[0-9]*} len=${s#"$g"}
    runs+=("$s full $g/cg$len.fq" "$s one $g/one$len.fq")
    if [[ " $cachesets " == *" $s "* ]]; then
        runs+=("$s cachefull $g/cg$len.fq" "$s cacheone $g/one$len.fq")
    fi
    if has_peer minimap2; then runs+=("$s mm2full $g/cg$len.fq" "$s mm2one $g/one$len.fq"); fi
done
callgrind() {  # set kind reads
    local g=${1%%[0-9]*} opts=()
    [[ $2 == cache* ]] && read -ra opts <<< "--cache-sim=yes $cacheopts"
    [[ $2 == full || $2 == one ]] && opts=(--dump-instr=yes)
    local cmd=("$tesk" -d "$g/ref.kdx" -f "$3" -o SAM -r Random -c 1)
    [[ $2 == mm2* ]] && cmd=(minimap2 -ax sr -t 1 "$g/ref.mmi" "$3")
    valgrind --tool=callgrind "${opts[@]}" --callgrind-out-file="$1.$2.cg" "${cmd[@]}" > /dev/null 2> "$1.$2.log" ||
        { echo "callgrind run $1 $2 failed:"; tail -n 5 "$1.$2.log"; return 1; }
}
pids=()
for r in "${runs[@]}"; do
    read -ra a <<< "$r"
    callgrind "${a[@]}" &
    pids+=($!)
    while [ "$(jobs -rp | wc -l)" -ge "$par" ]; do sleep 1; done
done
for p in "${pids[@]}"; do wait "$p"; done

# The plain runs: fastest of ROUNDS by CPU time, interleaved with minimap2.
for s in $sets; do
    g=${s%%[0-9]*} len=${s#"$g"}
    n=$(($(wc -l < "$g/reads$len.fq") / 4))
    bt="" b1="" bm="" bm1=""
    for ((round = 0; round < ${ROUNDS:-3}; round++)); do
        bt=$(fastest "$bt" "$(timed out.sam "$tesk" -d "$g/ref.kdx" -f "$g/reads$len.fq" -o SAM -r Random -c 1)")
        b1=$(fastest "$b1" "$(timed out.sam "$tesk" -d "$g/ref.kdx" -f "$g/one$len.fq" -o SAM -r Random -c 1)")
        if has_peer minimap2; then
            bm=$(fastest "$bm" "$(timed out.sam minimap2 -ax sr -t 1 "$g/ref.mmi" "$g/reads$len.fq")")
            bm1=$(fastest "$bm1" "$(timed out.sam minimap2 -ax sr -t 1 "$g/ref.mmi" "$g/one$len.fq")")
        fi
    done
    python3 "$here/engine_profile.py" stages "$s.full.cg" "$s.one.cg" "$ncg" $nodeprobe > "$s.prof.json"
    if [[ " $cachesets " == *" $s "* ]]; then
        python3 "$here/engine_profile.py" stages "$s.cachefull.cg" "$s.cacheone.cg" "$ncg" > "$s.cache.json"
    fi
    mm2ir=""
    if has_peer minimap2; then mm2ir=$(python3 "$here/engine_profile.py" total "$s.mm2full.cg" "$s.mm2one.cg" "$ncg"); fi
    python3 - "$s" "$n" "$bt" "$b1" "$bm" "$bm1" "$cacheopts" "$mm2ir" <<'PY'
import json, os, sys
name, n, bt, b1, bm, bm1, cacheopts, mm2ir = sys.argv[1:]
n = int(n)
prof = json.load(open(name + ".prof.json"))
per = lambda full, one: (float(full.split()[1]) - float(one.split()[1])) / (n - 1) * 1e6
out = {"name": name, "prof": prof, "timed_reads": n, "tesk_us": per(bt, b1)}
prof["sec_per_ir"] = out["tesk_us"] * 1e-6 / prof["total"]["Ir"]
if bm:
    out["mm2_us"] = per(bm, bm1)
if mm2ir:
    out["mm2_ir"] = float(mm2ir)
if os.path.exists(name + ".cache.json"):
    out["cache"] = json.load(open(name + ".cache.json"))
    out["cache_config"] = "callgrind " + cacheopts
json.dump(out, open(name + ".set.json", "w"))
PY
done

files=()
for s in $sets; do files+=("$s.set.json"); done
{
    echo "### $(date -u +%Y-%m-%d) $commit, load $load0 at start, $(cut -d' ' -f1-3 /proc/loadavg) at end${NOTE:+; $NOTE}"
    echo
    python3 "$here/engine_profile.py" table "${files[@]}"
} > profile.md
cat profile.md
if [ "$results" != - ]; then
    python3 - "$results" profile.md <<'PY'
import os, sys
path, block = sys.argv[1:]
lines = open(path).read().rstrip("\n").split("\n") if os.path.exists(path) else ["# Benchmark results"]
head = "## Per-read profile"
if head not in lines:
    lines += ["", head, "", "Tables of bench/engine_profile.sh, newest last."]
at = lines.index(head) + 1
while at < len(lines) and not lines[at].startswith(("# ", "## ")):
    at += 1
while lines[at - 1] == "":
    at -= 1
new = [""] + open(block).read().rstrip("\n").split("\n")
if at < len(lines) and lines[at] != "":
    new.append("")
lines[at:at] = new
open(path, "w").write("\n".join(lines) + "\n")
PY
fi
