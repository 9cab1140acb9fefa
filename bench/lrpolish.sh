#!/usr/bin/env bash
# tesklrpolish against racon on the same reads, alignments and draft. The
# truth is the Klebsiella pneumoniae MGH78578 chromosome (Debian's
# kleborate-examples); the draft is the truth with planted errors (by
# default 4000 substitutions, 500 insertions and 500 deletions of 1 to 3
# bases, at least 100 bases apart); art_illumina simulates 40x of 2 x 150 bp
# pairs (400 bp fragments) from the truth; bwa mem (4 threads) aligns them to
# the draft and tesksort sorts and indexes the BAM. Then, timed:
#   tesklrpolish -in aln.bam -fasta draft.fa -out polished.fa
#   racon -t 1 short.fq aln.sam draft.fa     (pairs renamed _1 and _2 for racon)
# and what is left in each output against the truth (minimap2 -cx asm5 --cs):
# substitutions, indel events and indel bases, and how many of the planted
# substitutions are gone.
# Run by hand from a built tree:  bash bench/lrpolish.sh [errors]  (default 5000);
# KEEP=1 keeps the run's files.
# Needs (Debian): kleborate-examples art-nextgen-simulation-tools bwa samtools
# racon minimap2 python3 xz-utils time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${TESK_BIN:-$here/../build/bin}" && pwd)
errors=${1:-5000}
for t in art_illumina bwa samtools racon minimap2 python3 xz /usr/bin/time; do
    command -v "$t" > /dev/null || { echo "$t is not installed" >&2; exit 1; }
done
src=/usr/share/doc/kleborate/examples/data/MGH78578.fna.xz
[ -f "$src" ] || { echo "$src is missing (Debian package kleborate-examples)" >&2; exit 1; }
W=$(mktemp -d "${TMPDIR:-/tmp}/lrpolishbench.XXXXXX")
# KEEP=1 keeps the files of the run (their folder is named at the end)
if [ -n "${KEEP:-}" ]; then trap 'echo "files kept in $W"' EXIT; else trap 'rm -rf "$W"' EXIT; fi
cd "$W"

# the truth: the longest record; the draft with the planted errors, and the
# draft positions of the planted substitutions
xz -dc "$src" | python3 -c '
import random, sys
recs, name, seq = [], None, []
for line in sys.stdin:
    if line.startswith(">"):
        if name: recs.append((name, "".join(seq)))
        name, seq = line[1:].split()[0], []
    else:
        seq.append(line.strip().upper())
recs.append((name, "".join(seq)))
name, s = max(recs, key=lambda r: len(r[1]))
open("truth.fa", "w").write(">chromosome\n" + s + "\n")
n = int(sys.argv[1])
rng = random.Random(25)
places = sorted(rng.sample(range(200, len(s) - 200, 100), n))
kinds = ["sub"] * (n * 8 // 10) + ["ins"] * (n // 10)
kinds += ["del"] * (n - len(kinds))
rng.shuffle(kinds)
d, at = [], 0
with open("planted.txt", "w") as log:
    for p, k in zip(places, kinds):
        d.append(s[at:p])
        if k == "sub":
            d.append(rng.choice([c for c in "ACGT" if c != s[p]]))
            at = p + 1
        elif k == "ins":
            d.append(s[p] + "".join(rng.choice("ACGT") for _ in range(rng.randint(1, 3))))
            at = p + 1
        else:
            at = p + rng.randint(1, 3)
        log.write(k + "\n")
    d.append(s[at:])
draft = "".join(d)
with open("draft.fa", "w") as f:
    f.write(">chromosome\n")
    for i in range(0, len(draft), 60):
        f.write(draft[i:i + 60] + "\n")
' "$errors"

art_illumina -ss HS25 -i truth.fa -p -l 150 -f 40 -m 400 -s 30 -rs 25 -na -q -o sr > art.log
bwa index draft.fa 2> bwa.log
bwa mem -t 4 draft.fa sr1.fq sr2.fq 2>> bwa.log > aln.sam
samtools view -b -o unsorted.bam aln.sam
"$bin/tesksort" -i -o aln.bam unsorted.bam > sort.log 2>&1
# racon wants one read file with a unique name per read: the mates get _1 and
# _2, in the reads and in the same alignments
awk 'NR % 4 == 1 { sub(/\/1$/, ""); $1 = $1 "_1" } { print }' sr1.fq > short.fq
awk 'NR % 4 == 1 { sub(/\/2$/, ""); $1 = $1 "_2" } { print }' sr2.fq >> short.fq
awk 'BEGIN { OFS = "\t" } /^@/ { print; next } { $1 = $1 (int($2 / 64) % 2 ? "_1" : "_2"); print }' aln.sam > racon.sam

left() {  # substitutions, indel events, indel bases, aligned bases against the truth
    minimap2 -cx asm5 --cs -t 4 truth.fa "$1" 2> /dev/null | python3 -c '
import re, sys
subs = events = bases = aligned = 0
for line in sys.stdin:
    f = line.rstrip("\n").split("\t")
    if "tp:A:P" not in f: continue
    aligned += int(f[10])
    cs = [x for x in f[12:] if x.startswith("cs:Z:")][0][5:]
    for op, text in re.findall(r"([:*+-])([0-9]+|[a-z]+)", cs):
        if op == "*": subs += 1
        elif op in "+-": events += 1; bases += len(text)
print(subs, events, bases, aligned)'
}
timed() {  # timed NAME COMMAND...: wall seconds, peak KiB, user and system seconds in NAME.time
    local name=$1; shift
    /usr/bin/time -f "%e %M %U %S" -o "$name.time" "$@"
}
timed polish "$bin/tesklrpolish" -in aln.bam -fasta draft.fa -out polished.fa 2> polish.log
timed racon racon -t 1 short.fq racon.sam draft.fa > racon.fa 2> racon.log

planted=$(grep -c sub planted.txt)
printf 'truth %d bp; planted %d substitutions, %d insertions, %d deletions; short pairs %d\n' \
    "$(grep -v '>' truth.fa | tr -d '\n' | wc -c)" "$planted" "$(grep -c ins planted.txt)" \
    "$(grep -c del planted.txt)" "$(($(wc -l < sr1.fq) / 4))"
row='%-14s %8s %7s %9s %6s %11s %13s %12s %11s\n'
printf "$row" program "wall s" "CPU s" "peak MiB" "subs" "subs fixed" "indel events" "indel bases" "aligned bp"
read -r s0 e0 b0 n0 <<< "$(left draft.fa)"
printf "$row" draft - - - "$s0" - "$e0" "$b0" "$n0"
for p in polish racon; do
    read -r wall kib user sys < "$p.time"
    out=$([ "$p" = polish ] && echo polished.fa || echo racon.fa)
    read -r s e b n <<< "$(left "$out")"
    fixed=$(awk -v p="$planted" -v s0="$s0" -v s="$s" 'BEGIN { printf "%.1f%%", 100 * (s0 - s) / p }')
    printf "$row" "$([ "$p" = polish ] && echo tesklrpolish || echo 'racon -t 1')" "$wall" \
        "$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')" $((kib / 1024)) "$s" "$fixed" "$e" "$b" "$n"
done
grep '^# Bases Corrected\|^# Contigs' polish.log
