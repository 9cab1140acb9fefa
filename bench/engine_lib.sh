# shellcheck shell=bash
# Shared parts of the engine benchmarks, sourced by engine_bench.sh (single
# reads), engine_scaling.sh (thread scaling), engine_pairs.sh (read pairs) and
# matepair_bench.sh (mate pairs): the peers that are installed, the commit of
# the build, the work folder, the genomes and their indexes, timing of one
# aligner run and the choice of the fastest of several rounds.

# The commit of the checkout the build in $1 lives in, "-dirty" with changes
# to it (bench/RESULTS.md aside).
build_commit() {
    local c
    c=$(git -C "$1" rev-parse --short=7 HEAD 2> /dev/null || echo unknown)
    if [ "$c" != unknown ] && ! git -C "$1" diff --quiet HEAD -- ':(top)' ':(top,exclude)bench/RESULTS.md'; then
        c+=-dirty
    fi
    echo "$c"
}

# Moves to the work folder: KEEP when set (kept), else a new one removed at exit.
enter_workdir() {
    if [ -n "${KEEP:-}" ]; then
        work=$KEEP
        mkdir -p "$work"
    else
        work=$(mktemp -d)
        trap 'rm -rf "$work"' EXIT
    fi
    cd "$work" || exit 1
    echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
}

# Fills the array peers with those of the named peers that are installed
# (none with PEERS=0).
find_peers() {  # peer...
    peers=()
    if [ "${PEERS:-1}" != 0 ]; then
        for p in "$@"; do
            if command -v "$p" > /dev/null; then peers+=("$p"); else echo "$p is not installed: left out"; fi
        done
    fi
}
has_peer() { [[ " ${peers[*]} " == *" $1 "* ]]; }

# Writes a benchmark genome as FASTA: klebs (or klebsiella), the Klebsiella
# pneumoniae HS11286 genome of kleborate-examples; pfal (or plasmodium), the
# Plasmodium falciparum genome of smalt-examples.
genome_fasta() {  # genome out.fa
    case $1 in
    klebs | klebsiella) xz -dc /usr/share/doc/kleborate/examples/data/Klebs_HS11286.fna.xz > "$2" ;;
    pfal | plasmodium) gzip -dc /usr/share/doc/smalt/test/data/genome_1.fa.gz > "$2" ;;
    *) echo "unknown genome $1 (klebs or pfal)" >&2; exit 2 ;;
    esac
}
# The number of bases of a FASTA file.
fasta_size() { grep -v '^>' "$1" | tr -d '\n' | wc -c; }

# Builds, untimed, from ref.fa in the current folder the index of teskalign
# (ref.kdx, by the teskindex in the given folder) and those of the peers in
# use: bwa (ref.fa.*), bowtie2 (ref.*.bt2), minimap2 (ref.mmi) and
# snap-aligner (folder snap).
build_indexes() {  # folder-of-teskindex
    "$1/teskindex" ref.kdx ref.fa > index.log 2>&1 || { cat index.log; exit 1; }
    if has_peer bwa; then bwa index ref.fa > /dev/null 2>&1; fi
    if has_peer bowtie2; then bowtie2-build --threads "$(nproc)" ref.fa ref > /dev/null 2>&1; fi
    if has_peer minimap2; then minimap2 -x sr -d ref.mmi ref.fa > /dev/null 2>&1; fi
    if has_peer snap-aligner; then rm -rf snap && snap-aligner index ref.fa snap > /dev/null 2>&1; fi
}

# Copies the first n reads of a FASTQ file, each name cut at its first blank.
first_reads() {  # n in.fq out.fq
    head -n $((4 * $1)) "$2" | awk 'NR % 4 == 1 { print $1; next } { print }' > "$3"
}

# Runs a command with its output in a file; prints "wall cpu peak" (seconds,
# seconds of user + system time, peak resident memory in MiB).
timed() {  # out-file command...
    python3 - "$@" <<'PY'
import resource, subprocess, sys, time
out = open(sys.argv[1], "w")
t0 = time.time()
subprocess.run(sys.argv[2:], stdout=out, stderr=subprocess.DEVNULL, check=True)
wall = time.time() - t0
ru = resource.getrusage(resource.RUSAGE_CHILDREN)
print(wall, ru.ru_utime + ru.ru_stime, ru.ru_maxrss / 1024.0)
PY
}

# The faster of two "wall cpu peak" lines (by CPU time); the first may be empty.
fastest() {
    if [ -z "$1" ]; then
        echo "$2"
    else
        python3 -c 'import sys; a, b = sys.argv[1:]; print(min(a, b, key=lambda t: float(t.split()[1])))' "$1" "$2"
    fi
}

# Adds rows to the end of the table of a results file whose header line
# starts with the given text (the file's other tables stay as they are).
add_rows() {  # results-file header-start rows-file
    python3 - "$@" <<'PY'
import sys
path, start, rowsfile = sys.argv[1:]
lines = open(path).read().split("\n")
rows = [r for r in open(rowsfile).read().split("\n") if r]
at = next(i for i, l in enumerate(lines) if l.startswith(start))
while at < len(lines) and lines[at].startswith("|"):
    at += 1
lines[at:at] = rows
open(path, "w").write("\n".join(lines))
PY
}
